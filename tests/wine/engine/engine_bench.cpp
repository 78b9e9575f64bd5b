// Figures, no verdicts: the windowless install of the packed reader against
// the reader's package run alone, and what the install engine's 80-ms
// progress polling costs in CPU time while a slow installer runs.
//
//   engine_bench.exe SILENT-PROBE READER-PACKAGE STANDIN-PROBE
//
// Run under Wine in a prefix of its own (scripts/wine-prefix DIR), for
// example with tests/wine/wine-run; it installs into and removes from
// C:\Program Files\Kestrune Reader there.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "wine_test.hpp"

namespace {

using namespace kestrune::wine_test;
namespace fs = std::filesystem;

const fs::path kFolder = L"C:\\Program Files\\Kestrune Reader";

double seconds_to_run(const fs::path& program, const std::wstring& arguments, std::int32_t expected = 0) {
  const auto start = std::chrono::steady_clock::now();
  const auto code = run_to_end(program, arguments);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (code != expected) std::fprintf(stderr, "%ls ended with %d\n", program.c_str(), code ? *code : -9999);
  return seconds;
}

void clean() {
  run_to_end(kFolder / L"uninstall.exe", L"/S _?=" + kFolder.wstring());
  remove_tree(kFolder);
  registry_delete_tree(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune Reader");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double to_seconds(FILETIME t) {
  ULARGE_INTEGER u;
  u.LowPart = t.dwLowDateTime;
  u.HighPart = t.dwHighDateTime;
  return static_cast<double>(u.QuadPart) / 1e7;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: engine_bench.exe SILENT-PROBE READER-PACKAGE STANDIN-PROBE\n");
    return 2;
  }
  const fs::path silent_probe = argv[1], package = argv[2], standin_probe = argv[3];

  std::vector<double> alone, windowless;
  clean();
  for (int round = 0; round < 5; ++round) {
    alone.push_back(seconds_to_run(package, L"/S /D=" + kFolder.wstring()));
    clean();
    windowless.push_back(seconds_to_run(silent_probe, L"fallback"));
    clean();
  }
  // What starting the setup costs before it does anything: under Wine a
  // process start alone is a good part of a second.
  std::vector<double> started;
  for (int round = 0; round < 5; ++round) started.push_back(seconds_to_run(silent_probe, L"nothing", 1));
  const double a = median(alone), w = median(windowless);
  std::printf("reader-setup.exe /S /D= alone: median %.3f s, fastest %.3f s over %zu runs\n", a,
              *std::min_element(alone.begin(), alone.end()), alone.size());
  std::printf("windowless install (package written out, then run): median %.3f s, fastest %.3f s\n", w,
              *std::min_element(windowless.begin(), windowless.end()));
  std::printf("ratio windowless / alone: %.3f\n", w / a);
  std::printf("the setup started and ended at once: median %.3f s; ratio less that start: %.3f\n",
              median(started), (w - median(started)) / a);

  // The same install with a package that ends at once and with one that
  // takes ten seconds to write the reader's program: the difference in the
  // engine's CPU time is what polling every 80 ms costs (file metadata and
  // one event text a tick; the events are not recorded).
  SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_LIST", L"Kestrune Reader|1.0.1");
  SetEnvironmentVariableW(L"KESTRUNE_EVENTS", nullptr);
  const auto install_cost = [&](const wchar_t* write) {
    SetEnvironmentVariableW(L"KESTRUNE_PACKAGE_READER_WRITE", write);
    std::wstring line = L"\"" + standin_probe.wstring() + L"\" install reader";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    const auto start = std::chrono::steady_clock::now();
    if (!CreateProcessW(standin_probe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
      std::fprintf(stderr, "the probe would not start\n");
      return std::pair<double, double>{0, 0};
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FILETIME created, ended, kernel, user;
    GetProcessTimes(info.hProcess, &created, &ended, &kernel, &user);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    clean();
    return std::pair<double, double>{to_seconds(kernel) + to_seconds(user), wall};
  };
  std::vector<double> quick_cpu, quick_wall, slow_cpu, slow_wall;
  for (int round = 0; round < 3; ++round) {
    const auto quick = install_cost(L"kestrune-reader.exe|16858624|0");
    const auto slow = install_cost(L"kestrune-reader.exe|16858624|10000");
    quick_cpu.push_back(quick.first);
    quick_wall.push_back(quick.second);
    slow_cpu.push_back(slow.first);
    slow_wall.push_back(slow.second);
  }
  const double cpu = median(slow_cpu) - median(quick_cpu);
  const double wall = median(slow_wall) - median(quick_wall);
  std::printf("install ending at once: median %.3f s CPU over %.3f s\n", median(quick_cpu), median(quick_wall));
  std::printf("install taking 10 s:    median %.3f s CPU over %.3f s\n", median(slow_cpu), median(slow_wall));
  std::printf("polling: %.3f s CPU over %.3f s more, %.2f%% of a core\n", cpu, wall, 100.0 * cpu / wall);
  clean();
  return 0;
}

// Stand-in for Windows' tasklist.exe in test prefixes: Wine's own prints
// nothing. It lists the running processes as Windows' tasklist.exe does for
// `/FI "IMAGENAME eq NAME" /FO CSV /NH`, the form the setup asks for, and for
// the plain table; output is UTF-8 (as on a Windows with the UTF-8 code page).
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// tlhelp32 and psapi need windows.h first.
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "kestrune/fw/wide_text.hpp"

namespace {

void out(const std::wstring& text) {
  const auto bytes = kestrune::fw::utf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// Flushes stdout first so earlier output comes before the error. The returned 1 becomes the exit
// code.
int fail(const wchar_t* message) {
  std::fflush(stdout);
  std::fwprintf(stderr, L"ERROR: %ls\r\n", message);
  return 1;
}

// Ordinal, case-ignoring comparison, used for switches, formats, filter fields and operators, and
// image names.
bool same(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

struct Task {
  std::wstring image;
  DWORD pid = 0;
  std::wstring session_name;
  DWORD session = 0;
  unsigned long long memory_kib = 0;
};

// "12,345" as tasklist groups thousands.
std::wstring grouped(unsigned long long n) {
  // Puts a comma before each digit that has a multiple of three digits from it to the end. For
  // example, with 1234567 (seven digits), commas go before index 1 (six left) and index 4 (three
  // left), giving 1,234,567.
  std::wstring digits = std::to_wstring(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += L',';
    out += digits[i];
  }
  return out;
}

// Walks one process snapshot. If the snapshot fails, the list is empty, which wmain prints as "no
// tasks". A process that cannot be opened keeps a memory of 0, and if ProcessIdToSessionId fails
// the session stays 0. Only the active console session is named "Console"; every other session is
// named "Services".
std::vector<Task> running_tasks() {
  std::vector<Task> tasks;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return tasks;
  const DWORD console = WTSGetActiveConsoleSessionId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    Task t;
    t.image = entry.szExeFile;
    t.pid = entry.th32ProcessID;
    ProcessIdToSessionId(t.pid, &t.session);
    t.session_name = t.session == console ? L"Console" : L"Services";
    if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, t.pid)) {
      PROCESS_MEMORY_COUNTERS counters{};
      if (GetProcessMemoryInfo(h, &counters, sizeof counters)) t.memory_kib = counters.WorkingSetSize / 1024;
      CloseHandle(h);
    }
    tasks.push_back(std::move(t));
  }
  CloseHandle(snapshot);
  return tasks;
}

struct Filter {
  std::wstring field, op, value;
  // IMAGENAME compares ignoring case. Any other field, which wmain allows only as PID, compares
  // the text with the decimal pid, so "042" does not match 42. Any operator other than eq negates
  // the result; wmain allows only eq and ne.
  bool accepts(const Task& t) const {
    bool equal = false;
    if (same(field, L"IMAGENAME")) {
      equal = same(t.image, value);
    } else {
      equal = std::to_wstring(t.pid) == value;
    }
    return same(op, L"eq") ? equal : !equal;
  }
};

}  // namespace

// A /FO or /FI with nothing after it falls to the last branch and is reported as an invalid
// option.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<Filter> filters;
  bool csv = false, header = true;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (same(a, L"/NH")) {
      header = false;
    } else if (same(a, L"/FO") && i + 1 < argc) {
      const std::wstring format = argv[++i];
      if (same(format, L"CSV")) {
        csv = true;
      } else if (!same(format, L"TABLE")) {
        return fail(L"Invalid argument/option - '/FO'.");
      }
    } else if (same(a, L"/FI") && i + 1 < argc) {
      // "FIELD OP VALUE", the value may hold blanks.
      const std::wstring text = argv[++i];
      // Splits at the first two blanks only. For example, "IMAGENAME eq My Reader.exe" gives field
      // IMAGENAME, operator eq and value "My Reader.exe".
      const auto a1 = text.find(L' ');
      const auto a2 = a1 == std::wstring::npos ? a1 : text.find(L' ', a1 + 1);
      if (a2 == std::wstring::npos) return fail(L"The search filter cannot be recognized.");
      Filter f{text.substr(0, a1), text.substr(a1 + 1, a2 - a1 - 1), text.substr(a2 + 1)};
      if ((!same(f.field, L"IMAGENAME") && !same(f.field, L"PID")) || (!same(f.op, L"eq") && !same(f.op, L"ne"))) {
        return fail(L"The search filter cannot be recognized.");
      }
      filters.push_back(std::move(f));
    } else {
      return fail((L"Invalid argument/option - '" + a + L"'.").c_str());
    }
  }

  std::vector<Task> shown;
  for (auto& t : running_tasks()) {
    bool keep = true;
    // Every filter must accept a task for it to be shown.
    for (const auto& f : filters) keep = keep && f.accepts(t);
    if (keep) shown.push_back(std::move(t));
  }
  // No match is not an error: the INFO line goes to stdout and the exit code is 0.
  if (shown.empty()) {
    out(L"INFO: No tasks are running which match the specified criteria.\r\n");
    return 0;
  }
  wchar_t line[512];
  if (csv) {
    if (header) out(L"\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"\r\n");
    for (const auto& t : shown) {
      out(L"\"" + t.image + L"\",\"" + std::to_wstring(t.pid) + L"\",\"" + t.session_name + L"\",\"" +
          std::to_wstring(t.session) + L"\",\"" + grouped(t.memory_kib) + L" K\"\r\n");
    }
    return 0;
  }
  if (header) {
    out(L"\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
        L"========================= ======== ================ =========== ============\r\n");
  }
  for (const auto& t : shown) {
    // Pads or cuts the image name to 25 characters and right-aligns the numbers in the widths of
    // the header rules.
    std::swprintf(line, 512, L"%-25.25ls %8lu %-16ls %11lu %10ls K\r\n", t.image.c_str(),
                  static_cast<unsigned long>(t.pid), t.session_name.c_str(), static_cast<unsigned long>(t.session),
                  grouped(t.memory_kib).c_str());
    out(line);
  }
  return 0;
}

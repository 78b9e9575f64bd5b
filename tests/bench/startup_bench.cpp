// How soon a started reader shows a long book's first page, against a bare
// web view showing a static page of text: both real programs, started one
// after the other on the same X server, watched from outside the same way.
// The watcher reads the screen's central region every few milliseconds; a
// program's text is up at the first moment that region shows what it shows
// once everything has settled (so a passing screen, a stand-in face, or a
// first-run screen before the copy opens does not count). The reader runs
// with its trace on and the milestones it prints are given as medians.
//
//   startup_bench READER COPY BARE PAGE [RUNS]
//
// Run under tests/gtk/run-under-xvfb (a private X server of 1280 x 1024).
// Prints figures and never fails on a time.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;

double now_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// The region watched: the middle of the screen, where both windows, centred,
// put the middle of their page.
constexpr int kRegionWidth = 320;
constexpr int kRegionHeight = 200;
// How long the region must stay the same, with ink in it, before the run
// counts as settled; and the longest a run may take.
constexpr double kSettledMs = 2500;
constexpr double kPatienceMs = 30000;

struct Sample {
  double at;
  std::uint64_t hash;
  std::size_t ink;  // pixels unlike the region's corner
};

struct Run {
  double window = -1;  // the region first changed: a window is up
  double text = -1;    // the region first showed its settled text
  std::map<std::string, double> trace;
};

std::uint64_t fnv(const char* data, std::size_t size) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return h;
}

Sample grab(Display* display, double start) {
  const int screen = DefaultScreen(display);
  const int x = (DisplayWidth(display, screen) - kRegionWidth) / 2;
  const int y = (DisplayHeight(display, screen) - kRegionHeight) / 2;
  XImage* image = XGetImage(display, RootWindow(display, screen), x, y, kRegionWidth, kRegionHeight, AllPlanes,
                            ZPixmap);
  Sample s{now_ms() - start, 0, 0};
  if (!image) return s;
  const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height);
  s.hash = fnv(image->data, size);
  // The X server of the benchmark keeps 32 bits a pixel; the ink is counted
  // on every other pixel of every other row, cheaply, beside the programs.
  if (image->bits_per_pixel == 32) {
    std::uint32_t corner = 0;
    std::memcpy(&corner, image->data, sizeof corner);
    for (int j = 0; j < image->height; j += 2) {
      const char* row = image->data + static_cast<std::size_t>(j) * static_cast<std::size_t>(image->bytes_per_line);
      for (int i = 0; i < image->width; i += 2) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, row + 4 * i, sizeof pixel);
        if (pixel != corner) ++s.ink;
      }
    }
  }
  XDestroyImage(image);
  return s;
}

// "kestrune-trace NAME EPOCH-MS" lines of the program's output.
std::map<std::string, double> read_trace(const std::string& path, double start) {
  std::map<std::string, double> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find("kestrune-trace ");
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(at + 15));
    std::string name;
    double when = 0;
    if (words >> name >> when && !out.count(name)) out[name] = when - start;
  }
  return out;
}

Run run_once(Display* display, const std::vector<std::string>& command, bool trace, const std::string& log) {
  const double start = now_ms();
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    setpgid(0, 0);
    if (trace) setenv("KESTRUNE_TRACE", "1", 1);
    std::vector<char*> argv;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::vector<Sample> samples;
  for (;;) {
    samples.push_back(grab(display, start));
    const Sample& last = samples.back();
    if (last.at > kPatienceMs) break;
    // Settled: the same picture, with text in it, for long enough.
    if (last.ink > 100) {
      auto same = std::find_if(samples.rbegin(), samples.rend(), [&](const Sample& s) { return s.hash != last.hash; });
      const double since = same == samples.rend() ? 0 : same->at;
      if (last.at - since > kSettledMs) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  kill(-child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  // The web view's own processes end once their program has gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  Run run;
  const Sample& settled = samples.back();
  for (const auto& s : samples) {
    if (run.window < 0 && s.hash != samples.front().hash) run.window = s.at;
    if (s.hash == settled.hash && settled.ink > 100) {
      run.text = s.at;
      break;
    }
  }
  if (trace) run.trace = read_trace(log, start);
  return run;
}

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: startup_bench READER COPY BARE PAGE [RUNS]\n";
    return 2;
  }
  const std::string reader = argv[1], copy = argv[2], bare = argv[3], page = argv[4];
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 7;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "startup_bench: no X display\n";
    return 2;
  }
  const std::string log = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kestrune-startup-" +
                          std::to_string(getpid()) + ".log";

  // One start of each first, not counted: files into the page cache.
  run_once(display, {reader, copy}, true, log);
  run_once(display, {bare, page}, true, log);

  std::vector<Run> readers, bares;
  for (int i = 0; i < runs; ++i) {
    readers.push_back(run_once(display, {reader, copy}, true, log));
    bares.push_back(run_once(display, {bare, page}, true, log));
  }
  std::remove(log.c_str());

  std::vector<double> reader_text, bare_text, reader_window, bare_window, ratios;
  std::map<std::string, std::vector<double>> milestones, bare_milestones;
  for (int i = 0; i < runs; ++i) {
    reader_text.push_back(readers[i].text);
    bare_text.push_back(bares[i].text);
    reader_window.push_back(readers[i].window);
    bare_window.push_back(bares[i].window);
    if (readers[i].text > 0 && bares[i].text > 0) ratios.push_back(readers[i].text / bares[i].text);
    for (const auto& [name, at] : readers[i].trace) milestones[name].push_back(at);
    for (const auto& [name, at] : bares[i].trace) bare_milestones[name].push_back(at);
  }
  const double r = median(reader_text), b = median(bare_text);
  // Every pair as it ran: a wide spread says the machine was busy.
  std::printf("start-up, run by run (ms): reader window / text, bare window / text\n");
  for (int i = 0; i < runs; ++i) {
    std::printf("  %2d: %5.0f / %5.0f   %5.0f / %5.0f\n", i + 1, readers[i].window, readers[i].text, bares[i].window,
                bares[i].text);
  }
  std::printf("start-up to the first page of text, median of %d alternating runs\n", runs);
  std::printf("  reader, 150,000-word copy: window %.0f ms, first page of text %.0f ms\n", median(reader_window), r);
  std::printf("  bare web view, static page: window %.0f ms, text %.0f ms\n", median(bare_window), b);
  std::printf("  reader / bare %.2f (median of the pairs' ratios %.2f); aim at most 1.25\n", r / b, median(ratios));
  std::vector<std::pair<double, std::string>> order;
  for (const auto& [name, at] : milestones) order.emplace_back(median(at), name);
  std::sort(order.begin(), order.end());
  std::printf("  the reader's trace (ms from the start, medians):");
  for (const auto& [at, name] : order) std::printf(" %s %.0f,", name.c_str(), at);
  std::printf(" first page on screen %.0f\n", r);
  std::vector<std::pair<double, std::string>> bare_order;
  for (const auto& [name, at] : bare_milestones) bare_order.emplace_back(median(at), name);
  std::sort(bare_order.begin(), bare_order.end());
  std::printf("  the bare web view's trace:");
  for (const auto& [at, name] : bare_order) std::printf(" %s %.0f,", name.c_str(), at);
  std::printf(" text on screen %.0f\n", b);
  if (const char* out = std::getenv("KESTRUNE_FIGURES")) {
    std::ofstream figures(std::string(out) + "/startup.txt");
    figures << "startup_reader_ms " << r << "\nstartup_bare_ms " << b << "\n";
    for (const auto& [at, name] : order) figures << "trace_" << name << " " << at << "\n";
  }
  XCloseDisplay(display);
  return 0;
}

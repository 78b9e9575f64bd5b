// The reader program itself, as real processes on a real X server: a copy
// named on the command line opens in `main`, a later start hands its copy to
// the running reader (a new window, or none when a window has it), the
// program ends with 0 when its last window closes, a start that fails says
// so and ends with 101, the page wears the theme its user picked, kept in
// the web view's storage across a restart, and the web process looks fonts
// up through the program's own font configuration.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "test_files.hpp"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Only against hangs: a reader that has not done it by then is stuck.
constexpr auto kPatience = 90s;

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// A reader process with a home of its own: its own runtime folder (so no
// other reader takes its start), data and configuration folders.
// Changes to a process's environment: a value, or none to leave it unset.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

class Process {
 public:
  Process(const TempDir& home, std::vector<std::string> args, bool with_display = true,
          const EnvChanges& changes = {}) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    env["XDG_RUNTIME_DIR"] = home.file("run");
    env["XDG_DATA_HOME"] = home.file("data");
    env["XDG_CONFIG_HOME"] = home.file("config");
    env["HOME"] = home.path().string();
    if (!with_display) env.erase("DISPLAY");
    for (const auto& [name, value] : changes) {
      if (value) env[name] = *value;
      else env.erase(name);
    }
    std::vector<std::string> env_text;
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    args.insert(args.begin(), KESTRUNE_READER_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The error stream goes to a file: a pipe nobody reads could fill up
    // and stop the reader.
    static int count = 0;
    stderr_path_ = home.file("stderr-" + std::to_string(++count));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, KESTRUNE_READER_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Process() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // The exit code, waiting for the end.
  int wait() {
    if (code_) return *code_;
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *code_;
  }
  std::optional<int> exited() {
    if (code_) return code_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    reaped_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return code_;
  }
  std::string error_stream() const { return testing::file_bytes(stderr_path_); }

  // Whether the process has a connected unix socket: a later start that
  // holds one has reached the running reader's endpoint (before its hand-over
  // it has no other).
  bool has_connected_socket() const {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string num, refs, protocol, flags, type, state, inode;
      fields >> num >> refs >> protocol >> flags >> type >> state >> inode;
      if (state == "03" && inodes.count(inode)) return true;  // SS_CONNECTED
    }
    return false;
  }

  // Whether the process has `path` open (a reading copy it shows).
  bool has_open(const std::string& path) const {
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
      if (std::filesystem::read_symlink(fd.path(), ec) == target) return true;
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  std::string stderr_path_;
  bool reaped_ = false;
  std::optional<int> code_;
};

// The X server's view: the reader's windows, and closing them as a user would.
class XScreen {
 public:
  XScreen() {
    // A busy server can turn a connection away for a moment (seen under
    // load, with every process of a run on one server): try until it takes it.
    eventually([&] { return (display_ = XOpenDisplay(nullptr)) != nullptr; });
    // The test looks at windows that belong to other processes: a window can
    // go between listing the screen's windows and asking about it, or
    // between two questions about it (BadWindow; BadDrawable or BadMatch for
    // its pixels once it is unmapped). Xlib's own handler would end the test
    // for that. Such a request answers "no such window", which is what it is;
    // any other error is the test's own fault and fails it.
    unexpected_errors() = 0;
    XSetErrorHandler([](Display*, XErrorEvent* error) {
      const int code = error->error_code;
      if (code != BadWindow && code != BadDrawable && code != BadMatch) ++unexpected_errors();
      return 0;
    });
  }
  ~XScreen() {
    if (display_) {
      XSync(display_, False);
      XCloseDisplay(display_);
    }
    EXPECT_EQ(unexpected_errors(), 0) << "X errors other than about a window that went";
  }
  bool ready() const { return display_ != nullptr; }
  bool has_xtest() {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display_, &event, &error, &major, &minor) != 0;
  }

  std::vector<Window> reader_windows() {
    std::vector<Window> found;
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        if (std::string(name) == "Kestrune Reader") found.push_back(children[i]);
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // The colour of one pixel of a window, as 0xRRGGBB; none when it cannot be read.
  std::optional<unsigned long> pixel(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }

  int width(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) ? attributes.width : 0;
  }

  // The pointer over a point of the window, so that keys go there (no window
  // manager here: the keyboard follows the pointer).
  void point_at(Window window, int x, int y) {
    Window child;
    int root_x = 0, root_y = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &root_x, &root_y, &child);
    XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
    XSync(display_, False);
  }

  // A key pressed and let go, as a user's keyboard would.
  void press(KeySym key) {
    const KeyCode code = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(300ms);
  }

  void close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);  // on its way to the window's owner once this returns
  }

 private:
  static int& unexpected_errors() {
    static int count = 0;
    return count;
  }

  Display* display_ = nullptr;
};

TEST(ReaderProcess, OneInstanceOneCopyPerWindowAndTheLastWindowEndsIt) {
  TempDir home;
  std::filesystem::create_directories(home.file("run"));
  std::filesystem::permissions(home.file("run"), std::filesystem::perms::owner_all);
  const auto tale = testing::make_copy_file(home, "tale.proof", testing::small_copy());
  const auto other = testing::make_copy_file(home, "Other.PROOF", testing::small_copy());
  XScreen screen;
  ASSERT_TRUE(screen.ready());

  Process reader(home, {tale});
  ASSERT_TRUE(eventually([&] { return screen.reader_windows().size() == 1 && reader.has_open(tale); }))
      << reader.error_stream();

  // A later start naming another copy: handed over (it needs no display of
  // its own for that), and a window opens it.
  Process second(home, {"--flag", other}, /*with_display=*/false);
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(eventually([&] { return screen.reader_windows().size() == 2 && reader.has_open(other); }));

  // The first copy again, spelled another way, and a start naming none: the
  // windows that have it come forward; no window opens.
  Process third(home, {home.path().string() + "/./tale.proof"});
  EXPECT_EQ(third.wait(), 0);
  Process fourth(home, {});
  EXPECT_EQ(fourth.wait(), 0);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(screen.reader_windows().size(), 2u);

  // Closing the windows one by one; the last one ends the program with 0.
  auto windows = screen.reader_windows();
  ASSERT_EQ(windows.size(), 2u);
  screen.close(windows[0]);
  EXPECT_TRUE(eventually([&] { return screen.reader_windows().size() == 1; }));
  EXPECT_FALSE(reader.exited().has_value());
  screen.close(screen.reader_windows().at(0));
  EXPECT_TRUE(eventually([&] { return reader.exited().has_value() || screen.reader_windows().empty(); }));
  EXPECT_EQ(reader.wait(), 0);
}

// The reader's own home with a private runtime folder.
void make_runtime_folder(const TempDir& home) {
  std::filesystem::create_directories(home.file("run"));
  std::filesystem::permissions(home.file("run"), std::filesystem::perms::owner_all);
}

// Closes every reader window on the screen and waits until `processes`
// have ended; their exit codes.
std::vector<int> close_all(XScreen& screen, std::vector<Process*> processes) {
  std::vector<int> codes;
  for (Process* p : processes) {
    eventually([&] {
      for (Window w : screen.reader_windows()) screen.close(w);
      return p->exited().has_value();
    });
    codes.push_back(p->wait());
  }
  return codes;
}

// Without XDG_RUNTIME_DIR the reader keeps its lock in the user's own cache
// folder: another user who takes the name a shared folder would have given
// (/tmp/kestrune-<uid>) keeps it from nothing.
TEST(ReaderProcess, WithoutARuntimeFolderItStartsAndTakesLaterStarts) {
  TempDir home;
  const auto tale = testing::make_copy_file(home, "tale.proof", testing::small_copy());
  const auto other = testing::make_copy_file(home, "other.proof", testing::small_copy());
  const std::string squatted = "/tmp/kestrune-" + std::to_string(::getuid());
  const bool made = !std::filesystem::exists(squatted);
  if (made) testing::write_bytes(squatted, "");
  XScreen screen;
  ASSERT_TRUE(screen.ready());
  const EnvChanges no_runtime = {{"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}};

  Process reader(home, {tale}, true, no_runtime);
  EXPECT_TRUE(eventually([&] { return reader.has_open(tale) || reader.exited().has_value(); }));
  EXPECT_TRUE(reader.has_open(tale)) << reader.error_stream();
  Process second(home, {other}, /*with_display=*/false, no_runtime);
  EXPECT_EQ(second.wait(), 0) << second.error_stream();
  EXPECT_TRUE(eventually([&] { return reader.has_open(other); }));
  EXPECT_TRUE(std::filesystem::is_directory(home.file(".cache/kestrune/run")));
  EXPECT_EQ(close_all(screen, {&reader}), std::vector<int>{0});
  if (made) std::filesystem::remove(squatted);
}

// A variable of the environment of the reader's web process (a child named
// WebKitWebProcess); none while it has none.
std::optional<std::string> web_process_variable(pid_t reader, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string dir = entry.path().string();
    std::ifstream stat(dir + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream after(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    if (!(after >> state >> parent) || parent != reader) continue;
    std::ifstream environment(dir + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(environment, variable, '\0')) {
      if (variable.starts_with(name + "=")) return variable.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

// WebKit's web process looks fonts up through the configuration the program
// made at start in its private runtime folder, which answers the pages'
// interface faces the machine lacks.
TEST(ReaderProcess, ItsWebProcessLooksFontsUpThroughTheProgramsOwnConfiguration) {
  TempDir home;
  make_runtime_folder(home);
  const auto tale = testing::make_copy_file(home, "tale.proof", testing::small_copy());
  XScreen screen;
  ASSERT_TRUE(screen.ready());
  Process reader(home, {tale}, true, {{"FONTCONFIG_FILE", std::nullopt}});
  std::optional<std::string> file;
  ASSERT_TRUE(eventually([&] {
    file = web_process_variable(reader.pid(), "FONTCONFIG_FILE");
    return file.has_value() || reader.exited().has_value();
  })) << reader.error_stream();
  ASSERT_TRUE(file) << reader.error_stream();
  const std::filesystem::path path(*file);
  EXPECT_EQ(path.filename(), "fonts.conf");
  EXPECT_EQ(path.parent_path().parent_path(), home.path() / "run");
  const std::string text = testing::file_bytes(*file);
  EXPECT_NE(text.find("<include ignore_missing=\"no\">/"), std::string::npos) << text;
  EXPECT_NE(text.find("binding=\"strong\""), std::string::npos) << text;
  EXPECT_TRUE(eventually([&] { return screen.reader_windows().size() == 1; }));
  EXPECT_EQ(close_all(screen, {&reader}), std::vector<int>{0});
}

// A process of the same user that connects to the reader's socket and
// drips its message slowly holds up no later start.
TEST(ReaderProcess, ASlowPeerHoldsUpNoLaterStart) {
  TempDir home;
  make_runtime_folder(home);
  const auto tale = testing::make_copy_file(home, "tale.proof", testing::small_copy());
  const auto other = testing::make_copy_file(home, "other.proof", testing::small_copy());
  XScreen screen;
  ASSERT_TRUE(screen.ready());
  Process reader(home, {tale});
  ASSERT_TRUE(eventually([&] { return reader.has_open(tale); })) << reader.error_stream();

  const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", home.file("run/kestrune/app.kestrune.reader.sock").c_str());
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<bool> stop{false};
  std::thread dripper([&] {
    while (!stop && ::send(slow, "{", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(100ms);
  });

  Process second(home, {other}, /*with_display=*/false);
  EXPECT_EQ(second.wait(), 0) << second.error_stream();
  // Opened while the slow peer still drips, not only once it stops.
  EXPECT_TRUE(eventually([&] { return reader.has_open(other); }));
  stop = true;
  dripper.join();
  ::close(slow);
  EXPECT_EQ(close_all(screen, {&reader}), std::vector<int>{0});
}

// A later start made as the reader's last window closes opens its copy all
// the same: taken by the running reader while it still runs, or, once that
// is ending, in a reader of its own when that one has gone. Never lost,
// never refused.
//
// A start takes far longer to reach its hand-over than the reader takes to
// end, so left to itself it would always come after the end. The reader is
// therefore held (stopped) until the start has connected to it and the close
// has been sent: let go, it finds both at once, whichever it sees first.
TEST(ReaderProcess, ALaterStartRacingTheEndOpensItsCopy) {
  TempDir home;
  make_runtime_folder(home);
  const auto tale = testing::make_copy_file(home, "tale.proof", testing::small_copy());
  const auto other = testing::make_copy_file(home, "other.proof", testing::small_copy());
  XScreen screen;
  ASSERT_TRUE(screen.ready());
  Process reader(home, {tale});
  ASSERT_TRUE(eventually([&] { return screen.reader_windows().size() == 1 && reader.has_open(tale); }))
      << reader.error_stream();
  const Window window = screen.reader_windows().at(0);

  ASSERT_EQ(::kill(reader.pid(), SIGSTOP), 0);
  Process later(home, {other});
  const bool connected = eventually([&] { return later.has_connected_socket() || later.exited().has_value(); });
  const bool ended_alone = later.exited().has_value();
  screen.close(window);
  ASSERT_EQ(::kill(reader.pid(), SIGCONT), 0);
  ASSERT_TRUE(connected && !ended_alone) << later.error_stream();
  EXPECT_TRUE(eventually([&] {
    return reader.has_open(other) || later.has_open(other) || later.exited().value_or(0) != 0;
  })) << later.error_stream();
  EXPECT_TRUE(reader.has_open(other) || later.has_open(other)) << later.error_stream();
  const auto codes = close_all(screen, {&reader, &later});
  EXPECT_EQ(codes, (std::vector<int>{0, 0})) << reader.error_stream() << later.error_stream();
}

TEST(ReaderProcess, AStartThatFailsSaysSoAndEndsWith101) {
  TempDir home;
  std::filesystem::create_directories(home.file("run"));
  std::filesystem::permissions(home.file("run"), std::filesystem::perms::owner_all);
  Process reader(home, {}, /*with_display=*/false);
  EXPECT_EQ(reader.wait(), 101);
  EXPECT_NE(reader.error_stream().find("Kestrune Reader failed to start: "), std::string::npos);
}

// The title bar's own colour is the theme's Background.
constexpr unsigned long kGraphite = 0x26221d;
constexpr unsigned long kLinen = 0xeaeff5;

TEST(ReaderProcess, ThePageWearsThePickedThemeAndKeepsItAcrossARestart) {
  TempDir home;
  std::filesystem::create_directories(home.file("run"));
  std::filesystem::permissions(home.file("run"), std::filesystem::perms::owner_all);
  XScreen screen;
  ASSERT_TRUE(screen.ready());
  ASSERT_TRUE(screen.has_xtest());

  // A point of the title bar with nothing drawn on it: between the menus
  // and the title, at its top.
  auto bar_colour = [&](Window window) { return screen.pixel(window, screen.width(window) * 35 / 100, 2); };
  {
    Process reader(home, {});
    ASSERT_TRUE(eventually([&] { return screen.reader_windows().size() == 1; })) << reader.error_stream();
    const Window window = screen.reader_windows().at(0);
    ASSERT_TRUE(eventually([&] { return bar_colour(window) == kGraphite; })) << std::hex << bar_colour(window).value_or(0);

    // Settings, then Theme, then its third row, Cool linen, by keyboard:
    // the menu's rows are buttons, and the flyout follows its row.
    screen.point_at(window, screen.width(window) / 2, 300);
    for (KeySym key : {XK_Tab, XK_Tab, XK_Return, XK_Return, XK_Tab, XK_Tab, XK_Tab, XK_Return}) screen.press(key);
    EXPECT_TRUE(eventually([&] { return bar_colour(window) == kLinen; })) << std::hex << bar_colour(window).value_or(0);

    screen.close(window);
    EXPECT_EQ(reader.wait(), 0);
  }
  {
    Process reader(home, {});
    ASSERT_TRUE(eventually([&] { return screen.reader_windows().size() == 1; })) << reader.error_stream();
    const Window window = screen.reader_windows().at(0);
    EXPECT_TRUE(eventually([&] { return bar_colour(window) == kLinen; })) << std::hex << bar_colour(window).value_or(0);
    screen.close(window);
    EXPECT_EQ(reader.wait(), 0);
  }
}

}  // namespace
}  // namespace kestrune

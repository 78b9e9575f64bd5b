// The reader's shell: one copy per window, the reader windows, a later start
// of the program, and the seven commands the page calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "copy_view.hpp"
#include "db.hpp"
#include "error.hpp"
#include "kestrune/fw/app.hpp"

namespace kestrune {

// A copy a window has open: the connection closes when the entry goes.
struct OpenCopy {
  Connection connection;
  std::string path;  // as the page gave it to `copy_open`
};

// Whether two paths name the same file: their canonical forms compared
// exactly, or, when either cannot be made canonical, the texts compared with
// the ASCII letters folded.
bool same_file(const std::string& a, const std::string& b);

// The program's one managed state: per window label, the copy it has open and
// the copy a new window is to open. One lock guards both maps together.
class Copy {
 public:
  void register_wanted(const std::string& label, std::string path);
  // Files the copy under the label; the label's wanted entry goes, and an
  // older copy of the label is closed.
  void register_open_copy(const std::string& label, OpenCopy copy);
  // The window that has, or is about to open, the same file; open copies are
  // searched before wanted paths. `except` skips that window's entries.
  std::optional<std::string> find_copy_window(const std::string& path,
                                              const std::optional<std::string>& except);
  // Drops the label's open copy (closing its file), its wanted path and the
  // copy being read ahead for it.
  void forget_window(const std::string& label);

  // The copy at `path` being read for the label's page before it asks
  // (`read_copy_ahead`), kept until the label's next `copy_open` takes it
  // or the window goes; a later one for the label replaces it.
  using ReadingAhead = fw::BlockingTask<std::optional<ReadAhead>>;
  void keep_read_ahead(const std::string& label, std::string path, ReadingAhead reading);
  // Takes the label's copy read ahead: none when there is none, or when it
  // was read from another path, which is then dropped as well.
  std::optional<ReadingAhead> take_read_ahead(const std::string& label, const std::string& path);

  // The wanted path, else the open copy's path, as text (anything that is
  // not UTF-8 shown as U+FFFD), else none.
  std::optional<std::string> wanted_or_open_path(const std::string& label);
  // Runs `work` on the label's open copy while the lock is held; none when the
  // label has no open copy.
  template <class F>
  auto with_open_copy(const std::string& label, F work) -> std::optional<decltype(work(std::declval<OpenCopy&>()))> {
    return locked([&]() -> std::optional<decltype(work(std::declval<OpenCopy&>()))> {
      auto it = open_copies_.find(label);
      if (it == open_copies_.end()) return std::nullopt;
      return work(it->second);
    });
  }

 private:
  // Runs `section` under the lock. A fault inside leaves the maps possibly
  // half-changed, so the lock counts as broken from then on, and every later
  // section ends the program rather than work on them.
  template <class F>
  auto locked(F section) -> decltype(section()) {
    std::lock_guard lock(mutex_);
    if (broken_) broken_lock();
    try {
      return section();
    } catch (...) {
      broken_ = true;
      throw;
    }
  }
  [[noreturn]] static void broken_lock();

  std::mutex mutex_;
  bool broken_ = false;
  std::unordered_map<std::string, OpenCopy> open_copies_;
  std::unordered_map<std::string, std::string> wanted_paths_;
  struct Ahead {
    std::string path;
    ReadingAhead reading;
  };
  std::unordered_map<std::string, Ahead> read_ahead_;
};

// --- Windows

// Where a new window goes: 32 logical pixels right of and below the
// reference window's corner, or none to leave it to the window system.
std::optional<fw::LogicalPosition> cascade_position(std::optional<double> scale_factor,
                                                    std::optional<fw::PhysicalPosition> outer_position);

std::string next_window_label();
void open_reader_window(fw::App& app, const std::string& path);
// Starts reading the copy a new window is to open on a thread of its own,
// while the window and its page start, and keeps it for the window's
// `copy_open` of the same path.
void read_copy_ahead(fw::App& app, const std::string& label, const std::string& path);
void focus_window(fw::App& app, const std::string& label);
std::optional<std::string> focused_or_any_window(fw::App& app);

// --- Start-up and later starts

// The reader's application, assembled in this order: the single-instance
// service, the dialog service, the empty Copy state, the window-event hook,
// the command handler and the setup hook (which reads `args`, the program's
// own command line).
fw::AppBuilder reader_builder(std::vector<std::string> args);

// Whether the full lower-case mapping of `text` (UTF-8) ends in ".proof".
bool has_proof_suffix(std::string_view text);

// The first argument after the program's own path whose lower-cased text
// ends in ".proof"; bad UTF-8 in it becomes U+FFFD.
std::optional<std::string> proof_argument(const std::vector<std::string>& args);
std::optional<std::string> startup_proof_argument(const std::vector<std::string>& args);

bool setup_app(fw::App& app, const std::vector<std::string>& args);
void on_window_destroyed(fw::App& app, const std::string& label, fw::WindowEvent& event);
void on_second_instance(fw::App& app, std::vector<std::string> args, std::string working_folder);
void open_from_args(fw::App& app, const std::vector<std::string>& args);

// --- Commands

bool handle_invoke(fw::App& app, fw::Invoke& call);

// The palettes file's text, or the empty text.
std::string themes_read();
// The About link named `which`, started with the desktop's opener.
Status about_open(const std::string& which);
std::string about(const fw::App& app);

}  // namespace kestrune

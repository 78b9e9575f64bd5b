// How far an install or a removal has come, counted from the disk at each
// tick and sent to the page as the event `setup-progress`. Nothing is
// estimated from time: a file counts once the installer has touched it, up to
// its manifest size, and a removed file counts by the bytes it has lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::setup {

inline constexpr std::string_view kProgressEvent = "setup-progress";

enum class Step { unpack, files, windows, finish, done };

std::string_view step_name(Step step);

struct ProgressFile {
  std::string path;
  std::uint64_t bytes = 0;  // the file's full weight
  std::uint64_t done = 0;   // 0 to bytes
  bool operator==(const ProgressFile&) const = default;
};

struct Progress {
  std::string app;  // "" in the event that closes a whole install run
  Step step = Step::files;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::vector<ProgressFile> files;
};

// The payload's JSON: keys app, step, done, total, files, and path, bytes,
// done in each file, in that order.
std::string progress_json(const Progress& progress);

// What the counting knows of a file at one moment: absent, or present with
// its size and last-write time (compared only for equality).
struct FileState {
  bool present = false;
  std::uint64_t size = 0;
  std::filesystem::file_time_type written{};
  bool operator==(const FileState&) const = default;
};

// The state with links followed; metadata that cannot be read is absent.
FileState file_state(const std::filesystem::path& path);

// One manifest file of the app being installed.
struct WatchedFile {
  std::string path;                  // as the manifest writes it
  std::filesystem::path full_path;   // the install folder joined with it
  FileState before;                  // taken just before the installer starts
  std::uint64_t bytes = 0;           // the manifest's size
  bool counted = false;              // once set, never cleared for the run
};

// One file of the app's folder being removed.
struct ListedFile {
  std::filesystem::path full_path;
  std::string path;         // relative to the app's folder, for display
  std::uint64_t bytes = 0;  // its size when listed
};

// One entry per watched file, in order. A file counts once it differs from
// its state before (then `counted` sticks), by its present size but never
// above its manifest size; an absent file counts 0 at that tick.
std::vector<ProgressFile> install_progress(std::vector<WatchedFile>& files);

// One entry per listed file, in order: done is what the file has lost of its
// listed size, all of it once the file is gone.
std::vector<ProgressFile> removal_progress(const std::vector<ListedFile>& files);

// How many bytes the files of one poll have done, summed.
std::uint64_t sum_done(const std::vector<ProgressFile>& files);

// How often a running installer or uninstaller is looked at, and its files
// counted.
inline constexpr std::uint32_t kPollMs = 80;

// What the progress needs of the application: one event to every window.
class EventTarget {
 public:
  virtual ~EventTarget() = default;
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

// Sends one `setup-progress` event to the whole application, with `done`
// clamped to `total`. Without an application (the quiet removal) nothing is
// sent. Failures are dropped: a page that is not listening misses events.
void emit_progress(EventTarget* app, std::string_view app_id, Step step, std::uint64_t done, std::uint64_t total,
                   std::vector<ProgressFile> files);

}  // namespace kestrune::setup

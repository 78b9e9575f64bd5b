/*
 * Turns what the disk shows into per-file progress and sends it as one JSON event. file_state
 * reads a file's presence, size and last-write time. install_progress compares that with the state
 * taken before the installer ran and keeps a sticky counted flag in each WatchedFile, so it must
 * get the same vector on every tick. removal_progress counts the bytes each listed file has lost.
 * emit_progress clamps done to total, serialises through progress_json and drops any exception.
 */
#include "progress.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kestrune::setup {

std::string_view step_name(Step step) {
  switch (step) {
    case Step::unpack: return "unpack";
    case Step::files: return "files";
    case Step::windows: return "windows";
    case Step::finish: return "finish";
    case Step::done: return "done";
  }
  // Reached only for a value outside the named cases, which then reports as "files".
  return "files";
}

std::string progress_json(const Progress& progress) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const ProgressFile& f : progress.files)
    files.push_back({{"path", f.path}, {"bytes", f.bytes}, {"done", f.done}});
  const nlohmann::ordered_json payload = {
      {"app", progress.app},
      {"step", step_name(progress.step)},
      {"done", progress.done},
      {"total", progress.total},
      {"files", std::move(files)},
  };
  // Indent -1 gives one compact line, and the replace handler puts a replacement character where
  // text is invalid UTF-8 instead of throwing, so a path with bad bytes still yields a payload.
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

FileState file_state(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // A status error and an absent file both give the default state: not present, size 0.
  if (ec || !std::filesystem::exists(status)) return {};
  FileState state{true, 0, {}};
  // Only a regular file has its size read; a folder counts as present with size 0.
  if (std::filesystem::is_regular_file(status)) {
    state.size = std::filesystem::file_size(path, ec);
    if (ec) return {};
  }
  state.written = std::filesystem::last_write_time(path, ec);
  if (ec) return {};
  return state;
}

std::vector<ProgressFile> install_progress(std::vector<WatchedFile>& files) {
  std::vector<ProgressFile> out;
  out.reserve(files.size());
  for (WatchedFile& f : files) {
    const FileState now = file_state(f.full_path);
    std::uint64_t done = 0;
    if (now.present) {
      // An absent-before file that now exists differs. An existing file differs once its size or
      // write time changes, so an untouched file keeps counting 0.
      const bool differs = !f.before.present || now.size != f.before.size || now.written != f.before.written;
      if (differs) f.counted = true;
      // Example: manifest 1000 bytes, file now 1500, gives 1000. A counted file that later
      // vanishes gives 0 for that tick, though counted stays set.
      if (f.counted) done = std::min(f.bytes, now.size);
    }
    out.push_back({f.path, f.bytes, done});
  }
  return out;
}

std::vector<ProgressFile> removal_progress(const std::vector<ListedFile>& files) {
  std::vector<ProgressFile> out;
  out.reserve(files.size());
  for (const ListedFile& f : files) {
    const FileState now = file_state(f.full_path);
    // Clamping keeps the subtraction from going below zero. With 500 listed bytes, a file now 200
    // gives done 300, a file grown to 700 gives done 0, and a gone file gives 500.
    const std::uint64_t remaining = now.present ? std::min(f.bytes, now.size) : 0;
    out.push_back({f.path, f.bytes, f.bytes - remaining});
  }
  return out;
}

void emit_progress(EventTarget* app, std::string_view app_id, Step step, std::uint64_t done, std::uint64_t total,
                   std::vector<ProgressFile> files) {
  if (app == nullptr) return;
  try {
    const Progress progress{std::string(app_id), step, std::min(done, total), total, std::move(files)};
    app->emit(std::string(kProgressEvent), progress_json(progress));
  } catch (...) {
    // Progress is a courtesy to the page; the run goes on without it.
  }
}

std::uint64_t sum_done(const std::vector<ProgressFile>& files) {
  std::uint64_t sum = 0;
  for (const ProgressFile& file : files) sum += file.done;
  return sum;
}

}  // namespace kestrune::setup

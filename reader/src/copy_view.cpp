#include "copy_view.hpp"

#include <utility>

#include "json_text.hpp"
#include "proof.hpp"

namespace kestrune {

namespace {

// Most answers outgrow this at once; it only saves the first few regrowths.
constexpr std::size_t kFirstCapacity = 128;

}  // namespace

std::string serialize_copy_view(const CopyView& view) {
  std::string out;
  out.reserve(kFirstCapacity);
  out += "{\"book\":";
  append_book_json(out, view.book);
  out += ",\"reader\":";
  append_json_string(out, view.reader);
  out += ",\"delivery\":";
  append_json_string(out, view.delivery);
  out += ",\"atSeq\":";
  append_json_int(out, view.at_seq);
  out += ",\"draft\":";
  append_json_string(out, view.draft);
  out += ",\"byline\":";
  append_json_string(out, view.byline);
  out += ",\"made\":";
  append_json_string(out, view.made);
  out += ",\"path\":";
  append_json_string(out, view.path);
  out += ",\"marks\":[";
  bool first = true;
  for (const auto& mark : view.marks) {
    if (!std::exchange(first, false)) out.push_back(',');
    serialize_read_mark(out, mark);
  }
  out += "]}";
  return out;
}

std::string serialize_about_facts(const AboutFacts& facts) {
  std::string out;
  out.reserve(kFirstCapacity);
  out += "{\"version\":";
  append_json_string(out, facts.version);
  out += ",\"built\":";
  if (facts.built) append_json_uint(out, *facts.built);
  else out += "null";
  out += facts.dev ? ",\"dev\":true}" : ",\"dev\":false}";
  return out;
}

Result<LoadedCopy> load_copy(const std::string& path) {
  auto opened = open_proof(path);
  if (!opened) return opened.take_error();
  ProofInfo info = opened.take();

  auto book = read_book(info.connection);
  if (!book) return book.take_error();

  // The path goes back as it was given. It is already known to be UTF-8
  // text: the connection layer refuses to open any other path.
  std::string path_text = path;

  auto marks = list_marks(info.connection);
  if (!marks) return marks.take_error();

  LoadedCopy loaded;
  loaded.connection = std::move(info.connection);
  loaded.view.book = book.take();
  loaded.view.reader = std::move(info.reader);
  loaded.view.delivery = std::move(info.delivery);
  loaded.view.at_seq = info.at_seq;
  loaded.view.draft = std::move(info.draft);
  loaded.view.byline = std::move(info.byline);
  loaded.view.made = std::move(info.made);
  loaded.view.path = std::move(path_text);
  loaded.view.marks = marks.take();
  return loaded;
}

std::optional<ReadAhead> read_ahead(const std::string& path) {
  // The watch opens first and takes its version before the load reads
  // anything: whatever is committed from then on, during the load or after
  // it, shows as a new version. A path that names no file opens no watch,
  // so nothing is ever created here.
  ReadAhead ahead;
  auto watch = open_watch(path);
  if (!watch) return std::nullopt;
  ahead.watch = watch.take();
  auto version = data_version(ahead.watch);
  if (!version) return std::nullopt;
  ahead.version = version.value();
  auto loaded = load_copy(path);
  if (!loaded) return std::nullopt;
  ahead.copy = loaded.take();
  ahead.answer = serialize_copy_view(ahead.copy.view);
  return ahead;
}

bool still_current(const ReadAhead& ahead) {
  auto version = data_version(ahead.watch);
  return version && version.value() == ahead.version && !file_has_moved(ahead.copy.connection) &&
         !file_has_moved(ahead.watch);
}

}  // namespace kestrune

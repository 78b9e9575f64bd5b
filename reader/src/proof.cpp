/*
 * Opens a reading copy and reads its header. open_proof first checks that the file's metadata can
 * be read, then opens it through open_vetted with the allowed table list and the product name.
 * Inside one read transaction it checks the `meta` format marker and reads six header values
 * through meta_value, and parse_at_seq turns the at_seq text into a number. A missing or
 * unreadable header value becomes an empty string and a bad at_seq becomes 0; only a missing or
 * foreign marker refuses the file.
 */
#include "proof.hpp"

#include <charconv>

#include "platform.hpp"

namespace kestrune {

namespace {

constexpr std::string_view kFormat = "kestrune-proof";
constexpr std::string_view kProduct = "Kestrune";

// The format marker: the text of the first `format` row, or none when there
// is no readable one.
std::optional<std::string> format_marker(const Connection& conn) {
  // Every failure here (prepare, step, no row, a value that is not text) gives none, which
  // open_proof turns into "Not a Kestrune reading copy."
  auto stmt = Statement::prepare(conn, "SELECT v FROM meta WHERE k = 'format'");
  if (!stmt) return std::nullopt;
  auto row = stmt.value().step();
  if (!row || !row.value()) return std::nullopt;
  auto text = stmt.value().text(0);
  if (!text) return std::nullopt;
  return text.take();
}

}  // namespace

const std::vector<std::string>& reading_copy_tables() {
  // Built once, on first call; the order is the order open_vetted is handed.
  static const std::vector<std::string> tables = {
      "meta", "chapters", "scenes", "paragraphs", "log", "reading_marks", "lore_scenes", "lore_links"};
  return tables;
}

Result<std::string> meta_value(const Connection& conn, std::string_view key) {
  auto stmt = Statement::prepare(conn, "SELECT v FROM meta WHERE k = ?1");
  if (!stmt) return stmt.take_error();
  if (auto bound = stmt.value().bind_text(1, key); !bound) return bound.take_error();
  if (auto count = stmt.value().check_parameter_count(1); !count) return count.take_error();
  auto row = stmt.value().step();
  if (!row) return row.take_error();
  // Unlike format_marker, a missing row is an error here, which open_proof's header lambda turns
  // into an empty string.
  if (!row.value()) return ReaderError::database("Query returned no rows");
  return stmt.value().text(0);
}

std::optional<std::int64_t> parse_at_seq(std::string_view text) {
  // Examples: "+42" gives 42, "-42" gives -42, and "+", "-", "" or "4a" give none;
  // "9223372036854775808" overflows, so from_chars reports out of range and the result is none.
  const bool signed_text = !text.empty() && (text.front() == '+' || text.front() == '-');
  const std::string_view body = signed_text ? text.substr(1) : text;
  if (body.empty()) return std::nullopt;
  for (char c : body) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  const std::string_view number = text.front() == '-' ? text : body;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

Result<ProofInfo> open_proof(const std::string& path) {
  // A path whose metadata cannot be read is refused as "<path> not found." before any open is
  // tried.
  if (!platform::metadata_readable(path)) return ReaderError::store(path + " not found.");

  auto opened = open_vetted(path, reading_copy_tables(), kProduct);
  if (!opened) return opened.take_error();

  ProofInfo info;
  info.connection = opened.take();
  {
    // The marker and the header are read from one state of the file.
    ReadTransaction reading(info.connection);
    const auto marker = format_marker(info.connection);
    if (!marker) return ReaderError::store("Not a Kestrune reading copy.");
    // Any other marker is named in the refusal, e.g. "X" gives "Not a reading copy — this file is
    // a X.".
    if (*marker != kFormat) {
      return ReaderError::store("Not a reading copy \u2014 this file is a " + *marker + ".");
    }

    auto header = [&](std::string_view key) {
      auto value = meta_value(info.connection, key);
      return value ? value.take() : std::string();
    };
    info.byline = header("byline");
    info.draft = header("draft");
    info.reader = header("reader");
    info.delivery = header("delivery");
    // A missing or unparsable at_seq counts as 0.
    info.at_seq = parse_at_seq(header("at_seq")).value_or(0);
    info.made = header("made");
  }
  return info;
}

}  // namespace kestrune

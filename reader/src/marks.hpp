// The proofreader's marks of a reading copy: the one record the whole reader
// shares, its JSON form in both directions, and the three statements that
// list, save and delete marks in the table `reading_marks`.
//
// The native side never interprets a mark: it stores the values it is given
// and returns the values it stored.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.hpp"
#include "error.hpp"

namespace kestrune {

// One mark. The field order is the order of the JSON keys, of the array form,
// of the table's columns and of the statement parameters ?1 to ?15.
struct ReadMark {
  std::string id;
  std::string paragraph_id;
  std::string note;
  std::string by;
  std::string pass;
  bool done = false;
  std::string at;
  std::int64_t at_seq = 0;
  std::string kind;
  std::optional<std::int64_t> from;  // absent: the mark is about the whole paragraph
  std::optional<std::int64_t> to;
  std::string quote;
  std::string text;
  std::string before;
  std::string after;

  bool operator==(const ReadMark&) const = default;
};

inline constexpr int kReadMarkFields = 15;

// Reads the page's `mark` argument: an object by its keys, an array by field
// position. A refusal is a command-kind error holding only the JSON reader's
// complaint; the command bridge puts its own words in front of it.
Result<ReadMark> read_mark_argument(const nlohmann::json& value);


// Appends the mark as one compact JSON object with all 15 keys in order.
void serialize_read_mark(std::string& out, const ReadMark& mark);

// The current row of the list statement as a mark, each column read strictly
// by its storage class, in column order; the first fault is the error.
Result<ReadMark> read_mark_row(const Statement& row);

// Binds the mark to ?1 .. ?15 of the upsert; the first failed bind is the error.
Status bind_read_mark(Statement& statement, const ReadMark& mark);

// Every stored mark, ordered by at_seq and then rowid; one bad row fails all.
Result<std::vector<ReadMark>> list_marks(const Connection& conn);

// Inserts the mark, or updates the row of its id in place (keeping that row's
// paragraph, time stamp, at_seq and rowid). On success the `.proof` file
// itself holds the mark, whatever the copy's journal mode.
Status save_mark(const Connection& conn, const ReadMark& mark);

// Takes off the mark with this id; an id that matches nothing is no failure.
// On success the `.proof` file itself no longer holds it.
Status delete_mark(const Connection& conn, std::string_view id);

}  // namespace kestrune

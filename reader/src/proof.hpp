// The header of a reading copy: the file is there, vetted, marked as a reading
// copy, and its `meta` values read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db.hpp"
#include "error.hpp"

namespace kestrune {

// The tables a reading copy may hold, in the order they are vetted.
const std::vector<std::string>& reading_copy_tables();

struct ProofInfo {
  Connection connection;
  std::string byline;
  std::string draft;
  std::string reader;
  std::string delivery;
  std::int64_t at_seq = 0;
  std::string made;
};

// One `meta` value as text; a missing row or a value that is not UTF-8 TEXT
// is a failure.
Result<std::string> meta_value(const Connection& conn, std::string_view key);

// Reads a signed 64-bit decimal: one optional sign, then ASCII digits only.
std::optional<std::int64_t> parse_at_seq(std::string_view text);

Result<ProofInfo> open_proof(const std::string& path);

}  // namespace kestrune

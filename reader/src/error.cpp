/*
 * Turns a ReaderError into its bare text, or into that text as one JSON string.
 */
#include "error.hpp"

#include "json_text.hpp"

namespace kestrune {

std::string reader_error_display(const ReaderError& error) { return error.text(); }

std::string reader_error_to_json(const ReaderError& error) { return json_string(error.text()); }

}  // namespace kestrune

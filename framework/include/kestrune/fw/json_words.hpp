// How a refusal names a JSON value it did not expect, shared by the command
// bridge's own refusals and by the programs' argument readers, so the page
// always reads the same words.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kestrune::fw {

// "null", "boolean `true`", "integer `5`", "floating point `2.5`",
// "string \"a\"", "sequence", "map".
std::string json_value_name(const nlohmann::json& value);

// A double as a refusal writes it: the shortest digits that read back as the
// same double, in plain decimal (never an exponent), with ".0" when there
// would be no decimal point.
std::string float_text(double value);

}  // namespace kestrune::fw

// The reader's compiled-in application configuration: identity, the window
// `main`, the content-security policy of its pages, what its windows may ask
// of the host layer, and the embedded page.
#pragma once

#include <string_view>

#include "kestrune/fw/assets.hpp"
#include "kestrune/fw/context.hpp"

namespace kestrune {

// The policy every page of the reader is served with; the page service adds
// `script-src` with the table's script hashes.
inline constexpr std::string_view kReaderContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// Builds the context the host layer needs to make the reader's application.
// Only constants go in; the context keeps a pointer to `assets`, which must
// outlive it (the embedded table lives as long as the program).
fw::AppContext build_reader_context(const fw::AssetTable& assets);

}  // namespace kestrune

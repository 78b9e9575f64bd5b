// The reader's compiled-in application configuration: identity, the window
// `main`, the content-security policy of its pages, what its windows may ask
// of the host layer, and the embedded page.
#pragma once

#include <string>
#include <string_view>

#include "kestrune/fw/assets.hpp"
#include "kestrune/fw/context.hpp"

namespace kestrune {

// The policy every page of the reader is served with; the page service adds
// `script-src` with the table's script hashes.
inline constexpr std::string_view kReaderContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// The settings every reader window shares: the page, the title, 1100 × 800
// at least 640 × 480, no system frame (the page draws its own title bar and
// buttons) and no taking of dropped files, so that a file let go over the
// window can never replace the page. Shown at once, where the window system
// or the caller puts it.
fw::WindowConfig reader_window_config(const std::string& label);

// Builds the context the host layer needs to make the reader's application.
// Only constants go in; the context keeps a pointer to `assets`, which must
// outlive it (the embedded table lives as long as the program).
fw::AppContext build_reader_context(const fw::AssetTable& assets);

}  // namespace kestrune

// Cheap font answers: the interface faces the pages name first ("Segoe UI
// Variable Text", "Segoe UI") do not exist on Linux, and WebKit asks
// fontconfig for each of them, in turn, for every font the page sets, only
// to throw the answer away and go on down the stack. Before the first web
// context is made, the host writes a fontconfig configuration of its own —
// the system's, plus each such face bound strongly to the family its stack
// falls through to today — and points the process (and so WebKit's
// processes, which inherit its environment) at it through FONTCONFIG_FILE.
// The first look-up then answers at once, with the face that would have
// been drawn anyway.
#pragma once

#include <fontconfig/fontconfig.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/fw/assets.hpp"

namespace kestrune::fw::gtk_backend {

// A face the machine lacks and the family that answers for it.
struct FaceBinding {
  std::string face;
  std::string family;
  bool operator==(const FaceBinding&) const = default;
};

// The faces to bind, in the order first met: each face of each stack that
// `config` neither has nor aliases strongly, where every stack it is in
// falls through to one and the same family. A stack falls through to its
// next web face (then nothing is bound), to what fontconfig matches for a
// generic family ("serif", "sans-serif", "monospace"), or to an installed
// face. An entry the system answers for without having it ("system-ui", a
// face with a metric alias) may be taken or passed over: it counts only
// where both ways end in the same family. Anything less certain (another
// generic name, the end of the stack, two stacks that disagree) leaves the
// face alone.
std::vector<FaceBinding> plan_font_bindings(FcConfig* config, std::span<const std::span<const std::string_view>> stacks,
                                            std::span<const std::string_view> web_faces);

// The configuration's text: an include of `system_file`, then each binding
// as a strong preference that applies only where the face is the family
// looked up (never where a system rule names it as someone's fallback).
std::string font_config_text(std::string_view system_file, std::span<const FaceBinding> bindings);

// Writes `text` as "fonts.conf" in `folder` (made private to this user when
// missing; refused when it is not this user's, or is a link), atomically,
// and leaves a file that already holds the text untouched. The file's path,
// or none with the reason in `error`.
std::optional<std::string> write_font_config(const std::string& folder, const std::string& text,
                                             std::string* error = nullptr);

// Plans with the current configuration, writes the
// file into `folder` and sets FONTCONFIG_FILE to it. False, with nothing
// set, when there is nothing to bind (`error` empty) or anything fails
// (`error` says what).
bool use_font_config(const AssetTable& assets, const std::string& folder, std::string* error = nullptr);

// At start, before any web context: use_font_config in the user's private
// runtime folder of the program (`identifier`). A failure is one line on
// the error stream; the program then runs as it would without.
void answer_fonts_ahead(const AssetTable& assets, std::string_view identifier);

}  // namespace kestrune::fw::gtk_backend

#include "font_config.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "kestrune/fw/trace.hpp"

namespace kestrune::fw::gtk_backend {

namespace {

struct PatternRef {
  FcPattern* p = nullptr;
  explicit PatternRef(FcPattern* pattern) : p(pattern) {}
  PatternRef(PatternRef&& other) noexcept : p(other.p) { other.p = nullptr; }
  PatternRef(const PatternRef&) = delete;
  PatternRef& operator=(const PatternRef&) = delete;
  ~PatternRef() {
    if (p) FcPatternDestroy(p);
  }
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Family names compare as fontconfig compares them: without ASCII case or
// blanks ("DejaVu Sans" is "dejavusans").
bool same_family(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < a.size() && a[i] == ' ') ++i;
    while (j < b.size() && b[j] == ' ') ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (lower(a[i++]) != lower(b[j++])) return false;
  }
}

// How CSS compares the names of faces: without ASCII case.
bool ascii_same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

PatternRef family_pattern(std::string_view family) {
  PatternRef pattern(FcPatternCreate());
  // Added as a value, not parsed as a pattern's text: a name may hold '-'.
  const std::string name(family);
  if (pattern.p) FcPatternAddString(pattern.p, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  return pattern;
}

// The CSS names of kinds of face, not of faces.
bool generic(std::string_view family) {
  for (const char* name : {"serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui", "math", "emoji",
                           "fangsong", "ui-serif", "ui-sans-serif", "ui-monospace", "ui-rounded"}) {
    if (family == name) return true;
  }
  return false;
}

// What a stack's entry is to the machine.
enum class Face {
  installed,  // a font carries the name
  missing,    // no font carries it and no rule of the system aliases it strongly
  unsure,     // the system aliases it: it may well be drawn in that alias
};

// What fontconfig says of the families of the stacks, each asked once. A
// full match weighs every font of the machine and costs milliseconds, so
// it is asked only for the families a stack falls through to; whether a
// font carries a name is a listing, and an alias a substitution.
class Faces {
 public:
  explicit Faces(FcConfig* config) : config_(config) {}

  Face kind(std::string_view family) {
    auto it = kinds_.find(family);
    if (it == kinds_.end()) it = kinds_.emplace(std::string(family), look(family)).first;
    return it->second;
  }

  // The name as the machine's font spells it, for an installed face.
  std::string spelling(std::string_view family) {
    auto it = spellings_.find(family);
    return it == spellings_.end() ? std::string(family) : it->second;
  }

  // The first family name of the font a full look-up of `family` matches.
  std::optional<std::string> matched(std::string_view family) {
    auto it = matched_.find(family);
    if (it != matched_.end()) return it->second;
    std::optional<std::string> out;
    PatternRef pattern = family_pattern(family);
    if (pattern.p) {
      FcConfigSubstitute(config_, pattern.p, FcMatchPattern);
      FcDefaultSubstitute(pattern.p);
      FcResult result = FcResultNoMatch;
      PatternRef match(FcFontMatch(config_, pattern.p, &result));
      FcChar8* text = nullptr;
      if (match.p && FcPatternGetString(match.p, FC_FAMILY, 0, &text) == FcResultMatch) {
        out = reinterpret_cast<const char*>(text);
      }
    }
    matched_.emplace(std::string(family), out);
    return out;
  }

 private:
  Face look(std::string_view family) {
    PatternRef pattern = family_pattern(family);
    if (!pattern.p) return Face::unsure;
    FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = wanted ? FcFontList(config_, pattern.p, wanted) : nullptr;
    if (wanted) FcObjectSetDestroy(wanted);
    if (!fonts) return Face::unsure;
    for (int f = 0; f < fonts->nfont; ++f) {
      FcChar8* text = nullptr;
      for (int i = 0; FcPatternGetString(fonts->fonts[f], FC_FAMILY, i, &text) == FcResultMatch; ++i) {
        const char* name = reinterpret_cast<const char*>(text);
        if (same_family(name, family)) spellings_.emplace(std::string(family), name);
      }
    }
    const bool listed = fonts->nfont > 0;
    FcFontSetDestroy(fonts);
    if (listed) return Face::installed;
    FcConfigSubstitute(config_, pattern.p, FcMatchPattern);
    FcValue value;
    FcValueBinding binding;
    for (int i = 0; FcPatternGetWithBinding(pattern.p, FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
      if (value.type != FcTypeString) continue;
      if (binding != FcValueBindingWeak && !same_family(reinterpret_cast<const char*>(value.u.s), family)) {
        return Face::unsure;
      }
    }
    return Face::missing;
  }

  FcConfig* config_;
  std::map<std::string, Face, std::less<>> kinds_;
  std::map<std::string, std::string, std::less<>> spellings_;
  std::map<std::string, std::optional<std::string>, std::less<>> matched_;
};

// Where a missing face's stack goes next: a family, nothing (a web face of
// the page takes over), or no sure answer.
struct FallThrough {
  enum { family, web_face, unsure } kind = unsure;
  std::string name;
  bool operator==(const FallThrough&) const = default;
};

}  // namespace

std::vector<FaceBinding> plan_font_bindings(FcConfig* config, std::span<const std::span<const std::string_view>> stacks,
                                            std::span<const std::string_view> web_faces) {
  Faces faces(config);
  auto web = [&](std::string_view family) {
    for (const auto& face : web_faces) {
      if (ascii_same(face, family)) return true;
    }
    return false;
  };
  // What the stack ends with when its entry `at` is the next one tried.
  std::function<FallThrough(std::span<const std::string_view>, std::size_t)> from_entry;
  // An entry the web view may take or pass over: the system gives it an
  // answer of its own but no font of that name. Only when both ways end
  // in the same family is the answer sure.
  auto either_way = [&](std::span<const std::string_view> stack, std::size_t at) -> FallThrough {
    const auto taken = faces.matched(stack[at]);
    const FallThrough passed = from_entry(stack, at + 1);
    if (taken && passed.kind == FallThrough::family && passed.name == *taken) return passed;
    return {};
  };
  from_entry = [&](std::span<const std::string_view> stack, std::size_t at) -> FallThrough {
    if (at >= stack.size()) return {};  // whatever the web view's standard face is
    const std::string_view entry = stack[at];
    if (web(entry)) return {FallThrough::web_face, {}};
    if (entry == "serif" || entry == "sans-serif" || entry == "monospace") {
      const auto name = faces.matched(entry);
      return name ? FallThrough{FallThrough::family, *name} : FallThrough{};
    }
    // The interface face: fontconfig knows "system-ui" as a family of its
    // own, which the web view looks up and may pass over.
    if (entry == "system-ui") return either_way(stack, at);
    // The other generic names ("cursive", "ui-monospace", ...) the web view
    // may take as a kind of face or as a name: no sure answer.
    if (generic(entry)) return {};
    switch (faces.kind(entry)) {
      case Face::installed:
        return {FallThrough::family, faces.spelling(entry)};
      case Face::missing:
        return from_entry(stack, at + 1);
      case Face::unsure:
        return either_way(stack, at);
    }
    return {};
  };

  std::vector<std::string> order;
  std::map<std::string, std::vector<FallThrough>, std::less<>> outcomes;
  for (const auto& stack : stacks) {
    for (std::size_t i = 0; i < stack.size(); ++i) {
      const std::string_view face = stack[i];
      if (face.empty() || web(face) || generic(face) || faces.kind(face) != Face::missing) continue;
      auto [it, fresh] = outcomes.try_emplace(std::string(face));
      if (fresh) order.emplace_back(face);
      it->second.push_back(from_entry(stack, i + 1));
    }
  }

  std::vector<FaceBinding> bindings;
  for (const auto& face : order) {
    const auto& ways = outcomes.find(face)->second;
    bool one_family = ways.front().kind == FallThrough::family;
    for (const auto& way : ways) one_family = one_family && way == ways.front();
    if (one_family) bindings.push_back({face, ways.front().name});
  }
  return bindings;
}

namespace {

std::string xml_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string font_config_text(std::string_view system_file, std::span<const FaceBinding> bindings) {
  std::string out =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      "<!-- Made at start: the system's own configuration, and each interface face\n"
      "     the pages name and this machine lacks bound to the face the pages fall\n"
      "     through to without it. -->\n"
      "<fontconfig>\n";
  out += "  <include ignore_missing=\"no\">" + xml_text(system_file) + "</include>\n";
  for (const auto& binding : bindings) {
    // Only where the face is the family asked for: a system rule that names
    // it as another family's weak fallback must not pull the binding in.
    out += "  <match target=\"pattern\">\n";
    out += "    <test qual=\"first\" name=\"family\" compare=\"eq\" ignore-blanks=\"true\"><string>" + xml_text(binding.face) +
           "</string></test>\n";
    out += "    <edit name=\"family\" mode=\"prepend\" binding=\"strong\"><string>" + xml_text(binding.family) +
           "</string></edit>\n";
    out += "  </match>\n";
  }
  out += "</fontconfig>\n";
  return out;
}

std::optional<std::string> write_font_config(const std::string& folder, const std::string& text, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::string> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (folder.empty() || folder.front() != '/') return fail("there is no private folder for the font configuration");
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot make " + folder + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return fail(folder + " is not a folder of this user's");
  }
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail("cannot make " + folder + " private: " + std::strerror(errno));
  }
  const std::string path = folder + "/fonts.conf";
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream held;
    if (in && (held << in.rdbuf()) && held.str() == text) return path;
  }
  std::string temp = folder + "/.fonts.conf.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail("cannot write in " + folder + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = done == text.size();
  const int saved = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return fail("cannot write " + temp + ": " + std::strerror(written ? errno : saved));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail("cannot put " + path + " in place: " + why);
  }
  return path;
}

bool use_font_config(const AssetTable& assets, const std::string& folder, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (error) error->clear();
  if (assets.font_stacks.empty()) return false;
  const std::string own = folder + "/fonts.conf";
  if (const char* current = std::getenv("FONTCONFIG_FILE"); current && own == current) {
    // Started from a program that already set it up: the configuration in
    // force is this one, and including it in itself would loop.
    return true;
  }
  FcConfig* config = FcConfigGetCurrent();
  if (!config) return fail("fontconfig has no configuration");
  trace_step("fontconfig-loaded");
  const auto bindings = plan_font_bindings(config, assets.font_stacks, assets.web_faces);
  if (bindings.empty()) return false;  // every face is on the machine, or the system answers for it
  FcChar8* system = FcConfigGetFilename(config, nullptr);
  if (!system) return fail("fontconfig names no configuration file");
  const std::string system_file(reinterpret_cast<const char*>(system));
  FcStrFree(system);
  const auto path = write_font_config(folder, font_config_text(system_file, bindings), error);
  if (!path) return false;
  if (::setenv("FONTCONFIG_FILE", path->c_str(), 1) != 0) return fail("cannot set FONTCONFIG_FILE");
  return true;
}

void answer_fonts_ahead(const AssetTable& assets, std::string_view identifier) {
  if (assets.font_stacks.empty()) return;
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos) {
    return;
  }
  trace_step("fonts-asked");
  std::string error;
  const std::string folder = std::string(g_get_user_runtime_dir()) + "/" + std::string(identifier);
  if (!use_font_config(assets, folder, &error) && !error.empty()) {
    std::cerr << "kestrune: the fonts are looked up the long way: " << error << "\n";
  }
  trace_step("fonts-answered");
}

}  // namespace kestrune::fw::gtk_backend

// Stand-in for Windows' reg.exe in test prefixes. Wine's own reg.exe has no
// `query /s /f TEXT /d` search, which the remover needs to tell whether it is
// the registered uninstaller, so the tests put this program in the prefix's
// system folder instead. It does what the setup and the tests ask of reg.exe
// (query, add, delete, in the view /reg:64 or /reg:32 names) through the
// registry API, and prints as Windows' reg.exe prints, except that its output
// is UTF-8 (as on a Windows with the UTF-8 code page), so that names outside
// ASCII survive the trip.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/fw/wide_text.hpp"

namespace {

using kestrune::fw::utf8;

// Everything goes out as bytes, so the console's code page never rewrites it.
void out(const std::wstring& text) {
  const auto bytes = utf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// Flushes stdout before writing to stderr, so whatever was already printed comes out ahead of the
// error when both streams share one console. The message goes out as UTF-8 with its own CR LF, and
// the 1 it returns is passed on by callers as the process exit code.
int fail(const wchar_t* message) {
  std::fflush(stdout);
  const auto bytes = utf8(std::wstring(L"ERROR: ") + message + L"\r\n");
  std::fwrite(bytes.data(), 1, bytes.size(), stderr);
  return 1;
}

// Ordinal comparison that ignores case, with no locale rules. This is how switches, root names,
// operations and value names are matched, so "/VE" and "/ve", or "hklm" and "HKLM", are the same.
bool same(const std::wstring& a, const wchar_t* b) {
  return CompareStringOrdinal(a.c_str(), -1, b, -1, TRUE) == CSTR_EQUAL;
}

// One registry root as it may be typed. Input may use either spelling, but output always uses
// long_name, as reg.exe does.
struct Root {
  const wchar_t* short_name;
  const wchar_t* long_name;
  HKEY key;
};

// parse_key hands out pointers into this static array, so KeyName::root stays valid for the whole
// run. Since all names differ, the order of entries decides nothing.
const Root roots[] = {
    {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {L"HKU", L"HKEY_USERS", HKEY_USERS},
    {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

struct KeyName {
  const Root* root = nullptr;
  std::wstring path;  // below the root, no leading or trailing backslash
  // For example, HKLM with path "Software\App" shows as "HKEY_LOCAL_MACHINE\Software\App", and a
  // bare root shows only its long name.
  std::wstring shown() const { return path.empty() ? root->long_name : std::wstring(root->long_name) + L"\\" + path; }
};

// Drops trailing backslashes, then splits at the first backslash into root and path. For example,
// "hkcu\Software\App\" gives root HKCU and path "Software\App". A head that names no root,
// including empty text, gives nullopt, which wmain reports as "Invalid key name."
std::optional<KeyName> parse_key(std::wstring text) {
  while (!text.empty() && text.back() == L'\\') text.pop_back();
  const auto slash = text.find(L'\\');
  const std::wstring head = text.substr(0, slash);
  for (const auto& root : roots) {
    if (same(head, root.short_name) || same(head, root.long_name)) {
      return KeyName{&root, slash == std::wstring::npos ? L"" : text.substr(slash + 1)};
    }
  }
  return std::nullopt;
}

// The switches reg.exe takes; `/d` and `/f` mean one thing for query and
// another for add and delete, so each operation reads its own.
struct Options {
  std::optional<std::wstring> value_name;  // /v NAME, or /ve for the default value
  bool all_values = false;                 // /va
  bool recurse = false;                    // /s
  std::optional<std::wstring> find;        // query /f TEXT
  bool in_keys = false, in_names = false, in_data = false;  // query /k /v /d
  bool exact = false, match_case = false;  // query /e /c
  std::wstring type = L"REG_SZ";           // add /t
  std::optional<std::wstring> data;        // add /d
  bool force = false;                      // add, delete /f
  REGSAM view = 0;                         // /reg:64, /reg:32
};

// Reads the switches from argv[first] on. An unknown switch, or a switch whose argument is
// missing, gives nullopt, which wmain reports as "Invalid syntax." A later switch overrides an
// earlier one of the same kind, so "/reg:64 /reg:32" ends in the 32-bit view.
std::optional<Options> parse_options(const std::wstring& operation, int argc, wchar_t** argv, int first) {
  const bool query = same(operation, L"query");
  Options o;
  for (int i = first; i < argc; ++i) {
    const std::wstring a = argv[i];
    // Advances i past the argument it returns, so the loop does not read that argument again as a
    // switch.
    auto next = [&]() -> std::optional<std::wstring> {
      if (i + 1 >= argc) return std::nullopt;
      return std::wstring(argv[++i]);
    };
    if (same(a, L"/reg:64")) {
      o.view = KEY_WOW64_64KEY;
    } else if (same(a, L"/reg:32")) {
      o.view = KEY_WOW64_32KEY;
    } else if (same(a, L"/ve")) {
      o.value_name = L"";
    } else if (same(a, L"/va")) {
      o.all_values = true;
    } else if (same(a, L"/s")) {
      o.recurse = true;
    } else if (same(a, L"/k")) {
      o.in_keys = true;
    } else if (same(a, L"/e")) {
      o.exact = true;
    } else if (same(a, L"/c")) {
      o.match_case = true;
    } else if (same(a, L"/v")) {
      // In a search, /v alone means "look in value names".
      if (query && o.find && (i + 1 >= argc || argv[i + 1][0] == L'/')) {
        o.in_names = true;
        continue;
      }
      // Outside the search case, the next argument is always the value name, even if it starts
      // with '/'. So in a query where /v comes before /f, /v takes the following argument as a
      // name instead of acting as a scope flag.
      o.value_name = next();
      if (!o.value_name) return std::nullopt;
    } else if (same(a, L"/f")) {
      if (query) {
        o.find = next();
        if (!o.find) return std::nullopt;
      } else {
        o.force = true;
      }
    } else if (same(a, L"/d")) {
      if (query) {
        o.in_data = true;
      } else {
        o.data = next();
        if (!o.data) return std::nullopt;
      }
    } else if (same(a, L"/t")) {
      auto t = next();
      if (!t) return std::nullopt;
      o.type = *t;
    } else {
      return std::nullopt;
    }
  }
  // With none of /k, /v, /d given, a search looks in key names, value names and data. Only search
  // reads these flags.
  if (!o.in_keys && !o.in_names && !o.in_data) o.in_keys = o.in_names = o.in_data = true;
  return o;
}

const wchar_t* type_name(DWORD type) {
  switch (type) {
    case REG_SZ: return L"REG_SZ";
    case REG_EXPAND_SZ: return L"REG_EXPAND_SZ";
    case REG_MULTI_SZ: return L"REG_MULTI_SZ";
    case REG_DWORD: return L"REG_DWORD";
    case REG_QWORD: return L"REG_QWORD";
    case REG_BINARY: return L"REG_BINARY";
    case REG_NONE: return L"REG_NONE";
    default: return L"REG_UNKNOWN";
  }
}

// The data as reg.exe writes it after the type word.
std::wstring data_text(DWORD type, const std::vector<BYTE>& data) {
  // Reads the bytes as whole UTF-16 units, dropping an odd last byte, and strips trailing NULs. A
  // multi-string shows each inner NUL as the two characters \0, so "a\0b\0\0" prints as a\0b. A
  // single string stops at its first NUL.
  auto as_text = [&](bool multi) {
    std::wstring s(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    while (!s.empty() && s.back() == L'\0') s.pop_back();
    if (multi) {
      std::wstring shown;
      for (wchar_t c : s) {
        if (c == L'\0') {
          shown += L"\\0";
        } else {
          shown += c;
        }
      }
      return shown;
    }
    return s.substr(0, s.find(L'\0'));
  };
  // Thirty-two wide characters hold "0x" plus the 16 hex digits of the largest QWORD, with room to
  // spare.
  wchar_t buf[32];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return as_text(false);
    case REG_MULTI_SZ: return as_text(true);
    case REG_DWORD: {
      DWORD v = 0;
      // Copies at most four bytes into a zeroed DWORD. Shorter data leaves the high bytes zero,
      // and empty data prints 0x0.
      std::memcpy(&v, data.data(), std::min<std::size_t>(data.size(), sizeof v));
      std::swprintf(buf, 32, L"0x%lx", static_cast<unsigned long>(v));
      return buf;
    }
    case REG_QWORD: {
      unsigned long long v = 0;
      std::memcpy(&v, data.data(), std::min<std::size_t>(data.size(), sizeof v));
      std::swprintf(buf, 32, L"0x%llx", v);
      return buf;
    }
    // REG_BINARY, REG_NONE and any other type print as unseparated uppercase hex pairs. For
    // example, bytes 0A FF give "0AFF".
    default: {
      std::wstring hex;
      for (BYTE b : data) {
        std::swprintf(buf, 32, L"%02X", b);
        hex += buf;
      }
      return hex;
    }
  }
}

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Two calls per index: the first passes no buffer and learns the data size, the second fills a
// vector of that size. If the second call fails, that value is skipped. The loop ends at the first
// index whose first call fails, which is normally when no items remain. The name buffer holds
// 16384 characters, the registry's limit for value names.
std::vector<Value> values_of(HKEY key) {
  std::vector<Value> values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD name_len = 16384, type = 0, size = 0;
    if (RegEnumValueW(key, i, name, &name_len, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    Value v{std::wstring(name, name_len), type, std::vector<BYTE>(size)};
    // The first call overwrote name_len with the name's length, so it must be reset to the buffer
    // size before the second call.
    name_len = 16384;
    if (RegEnumValueW(key, i, name, &name_len, nullptr, &type, v.data.data(), &size) != ERROR_SUCCESS) continue;
    // After the second call, size holds the number of bytes actually written.
    v.data.resize(size);
    values.push_back(std::move(v));
  }
  return values;
}

// Key names are limited to 255 characters, so 256 covers the name and its NUL. Enumeration ends at
// the first error, normally when no items remain.
std::vector<std::wstring> subkeys_of(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

// Uses reg.exe's four-space indent and separators, and shows an empty name as (Default).
void print_value(const Value& v) {
  out(L"    " + (v.name.empty() ? std::wstring(L"(Default)") : v.name) + L"    " + type_name(v.type) + L"    " +
      data_text(v.type, v.data) + L"\r\n");
}

// Needs o.find to be set. With /e the whole text must equal the needle; otherwise the needle may
// appear anywhere in it. Case is ignored unless /c was given. For example, "app" matches "MyApp"
// without /e but not with it.
bool matches(const std::wstring& text, const Options& o) {
  const auto& needle = *o.find;
  if (o.exact) {
    return CompareStringOrdinal(text.c_str(), -1, needle.c_str(), -1, o.match_case ? FALSE : TRUE) == CSTR_EQUAL;
  }
  return FindStringOrdinal(FIND_FROMSTART, text.c_str(), static_cast<int>(text.size()), needle.c_str(),
                           static_cast<int>(needle.size()), o.match_case ? FALSE : TRUE) >= 0;
}

// An empty path opens the root itself by passing no subkey name. The /reg view is OR'd into the
// access mask. Any failure gives nullptr, and the caller must close a non-null result.
HKEY open_key(const KeyName& name, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(name.root->key, name.path.empty() ? nullptr : name.path.c_str(), 0, KEY_READ | view, &key) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

// Walks a key and its subkeys for `reg query /f`: each key with matches is
// printed with the matching values; answers the number of matches.
int search(const KeyName& name, HKEY key, const Options& o, bool top) {
  // A value counts once even if both its name and its data match. Data is searched only for the
  // string types, in the form data_text prints, so a multi-string is matched with its \0
  // separators.
  int found = 0;
  std::vector<const Value*> hits;
  const auto values = values_of(key);
  for (const auto& v : values) {
    const bool name_hit = o.in_names && matches(v.name, o);
    const bool data_hit = o.in_data && (v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ) &&
                          matches(data_text(v.type, v.data), o);
    if (name_hit || data_hit) hits.push_back(&v);
  }
  if (!hits.empty()) {
    out(name.shown() + L"\r\n");
    for (const auto* v : hits) print_value(*v);
    out(L"\r\n");
    found += static_cast<int>(hits.size());
  }
  // Without /s, the top key still has its direct subkeys checked by name but is not descended
  // into. Deeper calls happen only under /s, so this return is reached only when recursion is on.
  if (!o.recurse && !top) return found;
  for (const auto& sub : subkeys_of(key)) {
    KeyName child{name.root, name.path.empty() ? sub : name.path + L"\\" + sub};
    const auto last = sub;
    // Only the subkey's own name is tested, not its full path. For example, searching "App" prints
    // Software\App but not Software\App\Sub on that account.
    if (o.in_keys && matches(last, o)) {
      out(child.shown() + L"\r\n");
      ++found;
    }
    if (!o.recurse) continue;
    // A subkey that cannot be opened is skipped silently and adds nothing to the count.
    if (HKEY k = open_key(child, o.view)) {
      found += search(child, k, o, false);
      RegCloseKey(k);
    }
  }
  return found;
}

// Prints the key's values, then its subkeys. Without /s each subkey shows only as a name line;
// with /s each subkey's whole block follows, depth-first, in enumeration order.
void list(const KeyName& name, HKEY key, const Options& o) {
  out(name.shown() + L"\r\n");
  for (const auto& v : values_of(key)) print_value(v);
  out(L"\r\n");
  for (const auto& sub : subkeys_of(key)) {
    KeyName child{name.root, name.path.empty() ? sub : name.path + L"\\" + sub};
    if (!o.recurse) {
      out(child.shown() + L"\r\n");
      continue;
    }
    if (HKEY k = open_key(child, o.view)) {
      list(child, k, o);
      RegCloseKey(k);
    }
  }
}

// Picks one mode in this order: a /f search, a single /v or /ve value, or a listing. A search that
// finds nothing exits with 1, so callers can use the exit code to test for presence. A value name
// is matched ignoring case, and /ve matches the default value, whose name is empty.
int query(const KeyName& name, const Options& o) {
  HKEY key = open_key(name, o.view);
  if (!key) return fail(L"The system was unable to find the specified registry key or value.");
  int code = 0;
  out(L"\r\n");
  if (o.find) {
    const int found = search(name, key, o, true);
    out(L"End of search: " + std::to_wstring(found) + L" match(es) found.\r\n");
    code = found > 0 ? 0 : 1;
  } else if (o.value_name) {
    bool seen = false;
    for (const auto& v : values_of(key)) {
      if (!same(v.name, o.value_name->c_str())) continue;
      out(name.shown() + L"\r\n");
      print_value(v);
      out(L"\r\n");
      seen = true;
      break;
    }
    if (!seen) code = fail(L"The system was unable to find the specified registry key or value.");
  } else {
    list(name, key, o);
  }
  RegCloseKey(key);
  return code;
}

// Opens the key, creating it if it is missing. Without /v it only ensures the key exists. Without
// /f an existing value is refused. Strings are stored with their terminating NUL, hence size+1. A
// DWORD is parsed with base 0, so "0x10" and "16" both store 16. Without /d, strings are stored
// empty and a DWORD as 0. Any other /t type is "Invalid syntax."
int add(const KeyName& name, const Options& o) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(name.root->key, name.path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | o.view, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return fail(L"Access is denied.");
  }
  int code = 0;
  if (o.value_name) {
    const auto& value_name = *o.value_name;
    if (!o.force && RegQueryValueExW(key, value_name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      // Windows would ask before overwriting; with nobody to ask it is a no.
      RegCloseKey(key);
      return fail(L"The value exists; add /f to overwrite it.");
    }
    const std::wstring data = o.data.value_or(L"");
    LSTATUS status;
    if (same(o.type, L"REG_SZ") || same(o.type, L"REG_EXPAND_SZ")) {
      status = RegSetValueExW(key, value_name.c_str(), 0, same(o.type, L"REG_SZ") ? REG_SZ : REG_EXPAND_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    } else if (same(o.type, L"REG_DWORD")) {
      const DWORD v = static_cast<DWORD>(std::wcstoul(data.c_str(), nullptr, 0));
      status = RegSetValueExW(key, value_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    } else {
      RegCloseKey(key);
      return fail(L"Invalid syntax.");
    }
    if (status != ERROR_SUCCESS) code = fail(L"Access is denied.");
  }
  RegCloseKey(key);
  if (code == 0) out(L"The operation completed successfully.\r\n");
  return code;
}

// /va wins over /v. /va deletes each value in turn, ignores single failures and reports success,
// while /v fails if the value is missing. With neither, a bare root is refused; otherwise the
// key's contents are deleted first, then the key itself, in the same /reg view.
int remove(const KeyName& name, const Options& o) {
  // Windows would ask first; with nobody to ask it is a no.
  if (!o.force) return fail(L"Add /f to delete without asking.");
  if (o.value_name || o.all_values) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(name.root->key, name.path.c_str(), 0, KEY_READ | KEY_WRITE | o.view, &key) != ERROR_SUCCESS) {
      return fail(L"The system was unable to find the specified registry key or value.");
    }
    LSTATUS status = ERROR_SUCCESS;
    if (o.all_values) {
      for (const auto& v : values_of(key)) RegDeleteValueW(key, v.name.c_str());
    } else {
      status = RegDeleteValueW(key, o.value_name->c_str());
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return fail(L"The system was unable to find the specified registry key or value.");
  } else {
    if (name.path.empty()) return fail(L"Invalid key name.");
    HKEY key = nullptr;
    if (RegOpenKeyExW(name.root->key, name.path.c_str(), 0, KEY_ALL_ACCESS | o.view, &key) != ERROR_SUCCESS) {
      return fail(L"The system was unable to find the specified registry key or value.");
    }
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    if (RegDeleteKeyExW(name.root->key, name.path.c_str(), o.view, 0) != ERROR_SUCCESS) {
      return fail(L"Access is denied.");
    }
  }
  out(L"The operation completed successfully.\r\n");
  return 0;
}

}  // namespace

// argv[1] is the operation, argv[2] the key, and switches start at argv[3]. The key is parsed
// before the switches, so a bad key is reported even when the switches are bad too. An unknown
// operation is only reported after its switches have parsed.
int wmain(int argc, wchar_t** argv) {
  // The lines carry their own CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc < 3) return fail(L"Invalid syntax.");
  const std::wstring operation = argv[1];
  const auto name = parse_key(argv[2]);
  if (!name) return fail(L"Invalid key name.");
  const auto options = parse_options(operation, argc, argv, 3);
  if (!options) return fail(L"Invalid syntax.");
  if (same(operation, L"query")) return query(*name, *options);
  if (same(operation, L"add")) return add(*name, *options);
  if (same(operation, L"delete")) return remove(*name, *options);
  return fail(L"Invalid syntax.");
}

/*
 * Answers the setup engine's questions of Windows. The folder helpers build on one another:
 * system_dir comes from GetSystemDirectoryW, windows_dir is its parent, system_drive is taken from
 * that, and program_files_dir from the drive. Registry access goes through open_key and
 * text_value, which split the key text, open it in the 64-bit view and turn UTF-16 data into
 * UTF-8; read_installed and is_registered_uninstaller are built on them. app_running runs
 * tasklist.exe from the system folder and searches its printout.
 */
#include <windows.h>

#include <vector>

#include "kestrune/fw/windows_handle.hpp"
#include "machine.hpp"
#include "own_program.hpp"
#include "process.hpp"
#include "reg_text.hpp"
#include "registration.hpp"
#include "wide_text.hpp"

namespace kestrune::setup {

namespace {

std::string lossy(const std::filesystem::path& path) { return utf8_from_utf16(path.u16string()); }

// Only A to Z are lowered; every other byte, including each byte of a UTF-8 sequence, stays as it
// is.
std::string ascii_lower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::filesystem::path system_dir() {
  wchar_t buffer[260];
  const UINT n = GetSystemDirectoryW(buffer, 260);
  // When the text fits, n is its length without the null. A return of 260 or more is the size the
  // buffer would need, so the text was cut off.
  if (n == 0 || n >= 260) return std::filesystem::path(L"C:\\Windows\\System32");
  return std::filesystem::path(std::wstring(buffer, n));
}

std::filesystem::path windows_dir() {
  const auto system = system_dir();
  if (!system.has_relative_path() || system.parent_path() == system) return std::filesystem::path(L"C:\\Windows");
  return system.parent_path();
}

std::string system_drive() {
  const auto text = lossy(windows_dir());
  // D:\Windows gives "D:"; a path whose second character is not a colon falls back to "C:".
  if (text.size() >= 2 && text[1] == ':') return text.substr(0, 2);
  return "C:";
}

std::filesystem::path program_files_dir() {
  return std::filesystem::path(utf16_from_utf8(system_drive() + "\\Program Files"));
}

FolderCheck check_folder(std::string_view folder, std::span<const FolderFit> apps) {
  return check_folder(folder, lossy(windows_dir()), apps);
}

namespace {

HKEY root_key(RegistryKeyPath::Root root) {
  switch (root) {
    case RegistryKeyPath::Root::local_machine: return HKEY_LOCAL_MACHINE;
    case RegistryKeyPath::Root::current_user: return HKEY_CURRENT_USER;
    case RegistryKeyPath::Root::classes_root: return HKEY_CLASSES_ROOT;
    case RegistryKeyPath::Root::users: return HKEY_USERS;
  }
  // Reached only for a value outside the four enumerators.
  return HKEY_LOCAL_MACHINE;
}

// Opens `key` in the 64-bit view with `access`; false when it cannot.
bool open_key(std::string_view key, REGSAM access, fw::UniqueKey& opened) {
  const std::optional<RegistryKeyPath> path = split_registry_key(key);
  if (!path) return false;
  return RegOpenKeyExW(root_key(path->root), wide(path->subkey).c_str(), 0, access | KEY_WOW64_64KEY,
                       opened.out()) == ERROR_SUCCESS;
}

// A text value of an open key: REG_SZ or REG_EXPAND_SZ, as stored, without
// the terminating nulls the writer may have added.
std::optional<std::string> text_value(HKEY key, std::string_view name) {
  const std::wstring value_name = wide(name);
  // The first query learns the type and size, the second reads the data. Up to four rounds are
  // tried in case the value grows in between, and nothing is returned if it keeps growing.
  for (int tries = 0; tries < 4; ++tries) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, value_name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // bytes / 2 rounds an odd byte count down, and the extra unit makes up for that. For 11 bytes
    // this gives 6 units, or 12 bytes, and leaves room when the stored data has no null.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS status =
        RegQueryValueExW(key, value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
    if (status == ERROR_MORE_DATA) continue;  // it grew in between
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    std::size_t size = got / sizeof(wchar_t);
    while (size > 0 && buffer[size - 1] == L'\0') --size;
    return utf8({buffer.data(), size});
  }
  return std::nullopt;
}

// Windows compares file names without regard to letter case, beyond ASCII too.
bool same_name_text(std::string_view a, std::string_view b) {
  const std::wstring wa = wide(a);
  const std::wstring wb = wide(b);
  // The lengths are passed explicitly, and TRUE makes the ordinal comparison ignore case.
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()),
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<std::string> reg_read_value(std::string_view key, std::string_view name) {
  fw::UniqueKey opened;
  if (!open_key(key, KEY_QUERY_VALUE, opened)) return std::nullopt;
  return text_value(opened.get(), name);
}

void reg_set_value(std::string_view key, std::string_view name, std::string_view value) {
  const std::optional<RegistryKeyPath> path = split_registry_key(key);
  if (!path) return;
  fw::UniqueKey opened;
  if (RegCreateKeyExW(root_key(path->root), wide(path->subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, opened.out(), nullptr) != ERROR_SUCCESS) {
    return;
  }
  const std::wstring data = wide(value);
  // The size counts the terminating null along with the text.
  RegSetValueExW(opened.get(), wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                 static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

void reg_delete_key(std::string_view key) {
  const std::optional<RegistryKeyPath> path = split_registry_key(key);
  // A root is never deleted.
  if (!path || path->subkey.empty()) return;
  {
    fw::UniqueKey opened;
    if (!open_key(key, KEY_ALL_ACCESS, opened)) return;
    RegDeleteTreeW(opened.get(), nullptr);
  }
  RegDeleteKeyExW(root_key(path->root), wide(path->subkey).c_str(), KEY_WOW64_64KEY, 0);
}

bool same_full_path(std::string_view a, std::string_view b) {
  const std::optional<std::string> fa = full_path_text(a);
  const std::optional<std::string> fb = full_path_text(b);
  // If either path cannot be made full, the result is false.
  return fa && fb && same_name_text(*fa, *fb);
}

std::optional<InstalledApp> read_installed(std::string_view product) {
  const auto key = uninstall_key(product);
  auto version = reg_read_value(key, "DisplayVersion");
  if (!version || version->empty()) return std::nullopt;
  InstalledApp app{std::move(*version), std::nullopt};
  if (auto location = reg_read_value(key, "InstallLocation")) {
    // The reader's installer package stores the folder wrapped in quotes.
    std::string_view folder = *location;
    while (!folder.empty() && folder.front() == '"') folder.remove_prefix(1);
    while (!folder.empty() && folder.back() == '"') folder.remove_suffix(1);
    // A value made only of quotes leaves the location unset.
    if (!folder.empty()) app.location = std::filesystem::path(utf16_from_utf8(folder));
  }
  return app;
}

bool is_registered_uninstaller() {
  const auto own = own_program_path();
  if (!own) return false;
  const auto program = lossy(*own);
  fw::UniqueKey root;
  if (!open_key(UNINSTALL_ROOT, KEY_ENUMERATE_SUB_KEYS, root)) return false;
  // Each entry is read by itself, so that a later entry that names the
  // program counts even when an earlier one does not.
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];  // a key name has at most 255 characters
    DWORD size = 256;
    const LSTATUS status = RegEnumKeyExW(root.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return false;
    // An entry that fails to enumerate is skipped and the index still moves on, so one bad entry
    // does not end the scan.
    if (status != ERROR_SUCCESS) continue;
    fw::UniqueKey entry;
    if (RegOpenKeyExW(root.get(), name, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, entry.out()) != ERROR_SUCCESS) {
      continue;
    }
    // Either value naming this program is enough. Names are compared with same_name_text, which
    // ignores case beyond ASCII too.
    for (const char* value : {"UninstallString", "QuietUninstallString"}) {
      const std::optional<std::string> command = text_value(entry.get(), value);
      if (command && command_names_program(*command, program, same_name_text)) return true;
    }
  }
}

bool app_running(std::string_view exe) {
  ChildSpec spec;
  // tasklist is started by its full path in the system folder rather than looked up by name.
  spec.program = system_dir() / L"tasklist.exe";
  // /FI keeps only processes with this image name, /FO CSV quotes each field, and /NH leaves out
  // the header row.
  spec.args = {"/FI", "IMAGENAME eq " + std::string(exe), "/FO", "CSV", "/NH"};
  spec.creation_flags = kCreateNoWindow;
  auto result = run_and_capture(std::move(spec));
  const auto* ran = std::get_if<ChildResult>(&result);
  // If tasklist cannot be started, the app counts as not running.
  if (!ran) return false;
  // Whatever the exit code: tasklist prints one CSV line a process, opening
  // with the quoted image name; its "no tasks" notice quotes no name.
  const auto printout = ascii_lower(utf8_lossy(ran->output));
  std::string quoted = "\"";
  quoted.append(ascii_lower(std::string(exe)));
  quoted.push_back('"');
  // Both sides are lowered, so ASCII case does not matter. The opening quote keeps "reader.exe"
  // from matching inside "kestrune-reader.exe", and the closing quote keeps a longer name from
  // matching a shorter one.
  return printout.find(quoted) != std::string::npos;
}

}  // namespace kestrune::setup

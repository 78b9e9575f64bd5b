#include <windows.h>

#include "machine.hpp"
#include "own_program.hpp"
#include "process.hpp"
#include "reg_text.hpp"
#include "registration.hpp"
#include "wide_text.hpp"

namespace kestrune::setup {

namespace {

std::string lossy(const std::filesystem::path& path) { return utf8_from_utf16(path.u16string()); }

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
  if (text.size() >= 2 && text[1] == ':') return text.substr(0, 2);
  return "C:";
}

std::filesystem::path program_files_dir() {
  return std::filesystem::path(utf16_from_utf8(system_drive() + "\\Program Files"));
}

FolderCheck check_folder(std::string_view folder) { return check_folder(folder, lossy(windows_dir())); }

std::optional<std::string> run_reg(const std::vector<std::string>& args) {
  ChildSpec spec;
  spec.program = system_dir() / L"reg.exe";
  spec.args = args;
  spec.args.emplace_back("/reg:64");
  spec.creation_flags = kCreateNoWindow;
  auto result = run_and_capture(std::move(spec));
  const auto* ran = std::get_if<ChildResult>(&result);
  if (!ran || ran->exit_code != 0) return std::nullopt;
  return utf8_lossy(ran->output);
}

std::optional<std::string> reg_read_value(std::string_view key, std::string_view name) {
  const auto printout = run_reg({"query", std::string(key), "/v", std::string(name)});
  if (!printout) return std::nullopt;
  return parse_reg_query(*printout, name);
}

void reg_set_value(std::string_view key, std::string_view name, std::string_view value) {
  run_reg({"add", std::string(key), "/v", std::string(name), "/t", "REG_SZ", "/d", std::string(value), "/f"});
}

void reg_delete_key(std::string_view key) { run_reg({"delete", std::string(key), "/f"}); }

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
    if (!folder.empty()) app.location = std::filesystem::path(utf16_from_utf8(folder));
  }
  return app;
}

bool is_registered_uninstaller() {
  const auto own = own_program_path();
  if (!own) return false;
  const auto program = lossy(*own);
  const auto printout = run_reg({"query", std::string(UNINSTALL_ROOT), "/s", "/f", program, "/d"});
  if (!printout) return false;
  return registers_uninstaller(*printout, program);
}

bool app_running(std::string_view exe) {
  ChildSpec spec;
  spec.program = system_dir() / L"tasklist.exe";
  spec.args = {"/FI", "IMAGENAME eq " + std::string(exe), "/FO", "CSV", "/NH"};
  spec.creation_flags = kCreateNoWindow;
  auto result = run_and_capture(std::move(spec));
  const auto* ran = std::get_if<ChildResult>(&result);
  if (!ran) return false;
  // Whatever the exit code: tasklist prints one CSV line a process, opening
  // with the quoted image name; its "no tasks" notice quotes no name.
  const auto printout = ascii_lower(utf8_lossy(ran->output));
  std::string quoted = "\"";
  quoted.append(ascii_lower(std::string(exe)));
  quoted.push_back('"');
  return printout.find(quoted) != std::string::npos;
}

}  // namespace kestrune::setup

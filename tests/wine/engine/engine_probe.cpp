// The install and removal engines in a program of their own, for the tests
// under Wine: it stands where the setup's start-up will stand, and is built
// like the setup, once with a payload block (the installing side) and once
// without (the remover that the install writes as setup.exe).
//
//   engine-probe install [--folder F] [--desktop] [--start-menu] ID...
//                                            (F checked as setup_install checks it)
//   engine-probe fallback                    the windowless install
//   setup.exe --remove _?=F | --quiet | /S   the windowless removals
//   setup.exe --remove --windowed            remove_app as the window runs it,
//                                            then the self-delete at the end
//   setup.exe --remove                       without a window: silent_remove
//
// Events go, one a line as "<name> <payload>", to the file that
// KESTRUNE_EVENTS names; an Outcome goes as {"app","kind","said"} to the file
// that KESTRUNE_OUTCOME names. Exit codes: the windowless paths' own; 0 or 1
// for install and --windowed.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "install.hpp"
#include "kestrune/fw/trace.hpp"
#include "local.hpp"
#include "machine.hpp"
#include "own_program.hpp"
#include "payload_block.hpp"
#include "removal.hpp"
#include "wide_text.hpp"

namespace {

using namespace kestrune::setup;

std::string env(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
  if (n == 0 || n >= 32768) return {};
  return utf8_from_utf16(std::u16string(reinterpret_cast<const char16_t*>(buffer), n));
}

void append_line(const std::string& file, const std::string& line) {
  if (file.empty()) return;
  const std::u16string wide = utf16_from_utf8(file);
  FILE* out = _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), L"ab");
  if (!out) return;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fclose(out);
}

class EventFile : public EventTarget {
 public:
  explicit EventFile(std::string file) : file_(std::move(file)) {}
  void emit(const std::string& event, const std::string& payload) override { append_line(file_, event + " " + payload); }

 private:
  std::string file_;
};

int report(const std::optional<Outcome>& outcome) {
  if (!outcome) return 0;
  const nlohmann::ordered_json json = {
      {"app", outcome->app}, {"kind", outcome_kind_name(outcome->kind)}, {"said", outcome->said}};
  append_line(env(L"KESTRUNE_OUTCOME"), json.dump());
  return 1;
}

// The probe's block, or with KESTRUNE_DAMAGE "core" or "installer" a copy
// of it with one byte in the middle of that program changed, as a download
// that went wrong would leave it.
ByteView block_to_read() {
  const ByteView block = payload_block();
  const std::string damage = env(L"KESTRUNE_DAMAGE");
  if (damage.empty()) return block;
  static std::vector<std::uint8_t> copy;
  copy.assign(block.begin(), block.end());
  const PayloadOutcome read = read_payload(block);
  if (read.kind != PayloadOutcome::Kind::install) return block;
  const Blob& blob = damage == "core" ? read.payload->manifest.core : read.payload->manifest.apps[0].installer;
  copy[read.payload->blob_start + blob.offset + blob.length / 2] ^= 0x01;
  return ByteView(copy.data(), copy.size());
}

int install(const std::vector<std::string>& args) {
  const PayloadOutcome read = read_payload(block_to_read());
  if (read.kind != PayloadOutcome::Kind::install) return 120;
  EventFile events(env(L"KESTRUNE_EVENTS"));
  InstallRequest request;
  request.app = &events;
  request.payload = read.payload;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--folder" && i + 1 < args.size()) {
      // As setup_install does: the folder the check gives is the one used.
      FolderCheck checked = check_folder(args[++i], folder_fits(read.payload->manifest));
      if (const auto* refusal = std::get_if<FolderRefusal>(&checked)) {
        return report(failed_outcome_without_app(refusal->sentence));
      }
      request.folder = std::get<std::string>(std::move(checked));
    } else if (args[i] == "--desktop") {
      request.desktop = true;
    } else if (args[i] == "--start-menu") {
      request.start_menu = true;
    } else {
      request.ids.push_back(args[i]);
    }
  }
  return report(install_apps(request));
}

bool has(const std::vector<std::string>& args, std::string_view wanted) {
  for (const std::string& arg : args) {
    if (arg == wanted) return true;
  }
  return false;
}

int remove(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.size() >= 3 && arg.starts_with("_?=")) return forward_to_uninstaller(args);
  }
  for (const std::string& arg : args) {
    if (arg == "--quiet" || (arg.size() == 2 && arg[0] == '/' && (arg[1] == 'S' || arg[1] == 's'))) {
      return quiet_remove();
    }
  }
  const std::optional<LoadedLocal> loaded = load_local();
  if (!loaded || !has(args, "--windowed")) return silent_remove();
  EventFile events(env(L"KESTRUNE_EVENTS"));
  bool kept = false;
  const int code = report(remove_app(&events, loaded->local, loaded->folder, &kept));
  // What the window is answered on success: whether the person's files stay.
  if (code == 0) append_line(env(L"KESTRUNE_OUTCOME"), kept ? R"({"kept":true})" : "null");
  if (code == 0) {
    if (const auto program = own_program_path()) schedule_self_delete(*program);
  }
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  kestrune::fw::trace_wmain();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8_from_utf16(reinterpret_cast<const char16_t*>(argv[i])));
  if (has(args, "--remove")) return remove(args);
  if (!args.empty() && args[0] == "install") return install(args);
  if (!args.empty() && args[0] == "fallback") {
    const PayloadOutcome read = read_payload(payload_block());
    if (read.kind != PayloadOutcome::Kind::install) return 120;
    return run_fallback_installers(*read.payload);
  }
  return 1;
}

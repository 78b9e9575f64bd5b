/*
 * Builds one binary block: a 12-byte header, the manifest as JSON text, then the core file and
 * each app's installer copied back to back. pack_payload checks the description and measures every
 * file with size_of, keeping a running offset. The manifest records each blob's offset, length and
 * SHA-256 through blob. Blob offsets count from the end of the manifest, with the core at 0. The
 * block is written to a ".part" file that is renamed over the target, and any exception deletes
 * that file.
 */
#include "payload_packer.hpp"

#include "digest.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kestrune::tools {
namespace {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

// Every error in this file is raised through here as std::runtime_error carrying the sentence.
[[noreturn]] void fail(const std::string& sentence) { throw std::runtime_error(sentence); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  // The whole file goes into memory. The stream stops at end of file, and bad() afterwards tells a
  // read error apart from that normal end.
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) fail("cannot read " + path.string());
  return bytes;
}

std::uint64_t size_of(const fs::path& path) {
  std::error_code ec;
  // The error_code overloads keep filesystem errors from throwing their own exception type. A
  // missing path and a directory both fail here with the same sentence.
  if (!fs::is_regular_file(path, ec)) fail(path.string() + " is not a file");
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) fail("cannot read the size of " + path.string() + ": " + ec.message());
  return size;
}

std::string text(const nlohmann::json& record, const char* key, const std::string& where) {
  const auto it = record.find(key);
  // A value that is present but not a string fails the same way as a missing key.
  if (it == record.end() || !it->is_string()) fail(where + " has no \"" + key + "\" text");
  return it->get<std::string>();
}

fs::path path_in(const nlohmann::json& record, const char* key, const std::string& where, const fs::path& base) {
  // An absolute path in the record replaces base, because operator/ with an absolute right side
  // yields that side alone.
  return base / fs::path(text(record, key, where));
}

// The standard base64 alphabet with padding. Nothing the tools link offers
// it, and it is a few lines.
std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three input bytes gives four output characters: 5 bytes reserve
  // (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16 |
                            std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8 |
                            std::uint32_t{static_cast<std::uint8_t>(bytes[i + 2])};
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  // Handles one or two trailing bytes. One byte 'M' (0x4D) gives n = 0x4D0000, so indexes 19 and
  // 16 and the output "TQ==". Two bytes give three characters and one '='.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    if (rest == 2) n |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// A blob with the digest of the file it packs, by which the setup finds a
// program damaged on its way.
ordered blob(std::uint64_t offset, std::uint64_t length, const fs::path& file) {
  const std::string bytes = read_file(file);
  // length is the size measured earlier, which the offsets were built from, so a mismatch means
  // the file changed in between.
  if (bytes.size() != length) fail("a packed file changed while it was being packed");
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return {{"offset", offset}, {"length", length}, {"sha256", setup::sha256_hex({data, bytes.size()})}};
}

void copy_into(std::ofstream& out, const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  out << in.rdbuf();
  if (in.bad()) fail("cannot read " + path.string());
}

}  // namespace

std::string png_data_url(const std::string& png) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // Only the 8-byte signature prefix is checked, not the rest of the image.
  if (!std::string_view(png).starts_with(kSignature)) fail("the icon is not a PNG image");
  return "data:image/png;base64," + base64(png);
}

void pack_payload(const nlohmann::json& description, const fs::path& base, const fs::path& out) {
  if (!description.is_object()) fail("the description is not a JSON object");
  const auto package = description.find("package");
  if (package == description.end() || !package->is_object()) fail("the description has no \"package\" object");
  const auto apps = description.find("apps");
  if (apps == description.end() || !apps->is_array() || apps->empty())
    fail("the description has no \"apps\" list with at least one app");

  // The blobs in block order, and the manifest that names them.
  std::vector<fs::path> blobs;
  const fs::path core = path_in(description, "core", "the description", base);
  const std::uint64_t core_length = size_of(core);
  // offset counts the blob bytes placed so far. With a core of 1000 bytes and installers of 200
  // and 300, the installers sit at 1000 and 1200, and offset ends at 1500.
  std::uint64_t offset = core_length;
  blobs.push_back(core);

  ordered manifest_apps = ordered::array();
  for (std::size_t i = 0; i < apps->size(); ++i) {
    const nlohmann::json& app = (*apps)[i];
    const std::string where = "app " + std::to_string(i + 1);
    if (!app.is_object()) fail(where + " is not a JSON object");

    ordered files = ordered::array();
    const auto listed = app.find("files");
    if (listed == app.end() || !listed->is_array()) fail(where + " has no \"files\" list");
    for (const nlohmann::json& file : *listed) {
      if (!file.is_string()) fail(where + " lists a file that is not a path text");
      const fs::path source = base / fs::path(file.get<std::string>());
      // Listed files are only named and measured; their bytes are not packed.
      files.push_back({{"path", source.filename().string()}, {"bytes", size_of(source)}});
    }

    const fs::path installer = path_in(app, "installer", where, base);
    const std::uint64_t installer_length = size_of(installer);
    manifest_apps.push_back({
        {"id", text(app, "id", where)},
        {"name", text(app, "name", where)},
        {"product", text(app, "product", where)},
        {"exe", text(app, "exe", where)},
        {"version", text(app, "version", where)},
        {"icon", png_data_url(read_file(path_in(app, "icon", where, base)))},
        {"about", text(app, "about", where)},
        {"keeps", text(app, "keeps", where)},
        {"files", std::move(files)},
        {"installer", blob(offset, installer_length, installer)},
    });
    // Advanced only after the manifest entry is built, so the entry keeps this installer's
    // starting offset.
    offset += installer_length;
    blobs.push_back(installer);
  }

  // ordered_json keeps the keys in the order written: package, core, apps. The core blob is hashed
  // here but still sits at offset 0.
  const ordered manifest = {
      {"package", {{"id", text(*package, "id", "the package")}, {"name", text(*package, "name", "the package")}}},
      {"core", blob(0, core_length, core)},
      {"apps", std::move(manifest_apps)},
  };
  const std::string text = manifest.dump();
  // The header stores the manifest length in 32 bits.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) fail("the manifest is larger than 4 GiB");

  // Written beside the target and renamed over it, so a failed run leaves
  // neither a half block nor the old one mistaken for new.
  fs::path partial = out;
  partial += ".part";
  try {
    std::ofstream block(partial, std::ios::binary | std::ios::trunc);
    if (!block) fail("cannot write " + partial.string());
    const auto n = static_cast<std::uint32_t>(text.size());
    // The length is stored low byte first: 300 (0x12C) is written as 2C 01 00 00.
    const char header[12] = {'K', 'S', 'S', 'E', 'T', 'U', 'P', '1',
                             static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF),
                             static_cast<char>(n >> 16 & 0xFF), static_cast<char>(n >> 24 & 0xFF)};
    block.write(header, sizeof header);
    block.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Copy order follows blobs, which matches the order the offsets were assigned in.
    for (const fs::path& path : blobs) copy_into(block, path);
    block.close();
    if (!block) fail("cannot write " + partial.string());
    // The manifest states the sizes found before copying; a file that
    // changed in between would leave every later offset wrong.
    if (fs::file_size(partial) != sizeof header + text.size() + offset)
      fail("a packed file changed while it was being packed");
    fs::rename(partial, out);
  } catch (...) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
}

}  // namespace kestrune::tools

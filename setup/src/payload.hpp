// The payload block: what the setup carries inside itself. The magic
// "KSSETUP1", the manifest's length (u32, little-endian), the manifest (UTF-8
// JSON) and the blob area, from whose first byte every blob offset counts.
// The remover is the same program with an empty block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::setup {

// Bytes that stay where they are: the block is constant data of the program.
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::string_view kPayloadMagic = "KSSETUP1";
struct Payload;

inline constexpr std::string_view kSetupDamaged = "This setup file is damaged. Download it again.";

struct Blob {
  std::uint64_t offset = 0;  // from the blob area's first byte
  std::uint64_t length = 0;
  // The SHA-256 digest of its bytes in lower-case hexadecimal; empty in a
  // block packed before blocks carried digests, whose bytes go unchecked.
  std::string sha256 = {};
};

// Whether a blob's bytes are what the build packed: the length it states
// and, when it carries one, its digest.
bool blob_whole(const Payload& payload, const Blob& blob);

struct FileSize {
  std::string path;  // relative to the app's folder
  std::uint64_t bytes = 0;
  bool operator==(const FileSize&) const = default;
};

struct Package {
  std::string id;
  std::string name;
};

struct App {
  std::string id;
  std::string name;
  std::string product;
  std::string exe;
  std::string version;
  std::string icon;
  std::string about;
  std::string keeps;
  Blob installer;
  std::vector<FileSize> files;
};

struct Manifest {
  Package package;
  std::vector<App> apps;
  Blob core;
};

// What an install run works from: the manifest and where, in the block, the
// blob area starts. Built once and never changed; shared read-only.
struct Payload {
  Manifest manifest;
  std::uint64_t blob_start = 0;
  ByteView block;
};

// What the block says about this run: nothing packed (the remover), a block
// that cannot be read, or something to install.
struct PayloadOutcome {
  enum class Kind { empty, broken, install };
  Kind kind = Kind::empty;
  std::string message;                      // broken: the one sentence shown
  std::shared_ptr<const Payload> payload;   // install
};

// Checks the block and reads its manifest. Any fault at all, from a short
// block to a blob range past the blob area, gives `broken` with the damage
// sentence; the kinds of damage are not told apart.
PayloadOutcome read_payload(ByteView block);

// Reads a manifest's JSON text by the strict record rules into `manifest`.
// Gives nothing when it reads, else the fault in words, which no user sees.
// The blob ranges and the number of apps are read_payload's to check.
std::optional<std::string> read_manifest(std::string_view text, Manifest& manifest);

// A blob's bytes as a view into the block; nothing is copied. A range outside
// the block cannot come from an accepted payload and stops the program.
ByteView blob_bytes(const Payload& payload, const Blob& blob);

}  // namespace kestrune::setup

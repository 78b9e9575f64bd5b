/*
 * Checks the payload block the setup carries and reads it into a shared, read-only Payload: the
 * header is checked first, then the JSON manifest is read through field tables that tie each JSON
 * name to a slot in the matching struct, and then every blob range is checked against the blob
 * area. Later, blob_bytes and blob_whole cut blobs out of that Payload and check them.
 */
#include "payload.hpp"

#include "digest.hpp"
#include "strict_json.hpp"

#include <cstdio>
#include <cstdlib>

namespace kestrune::setup {
namespace {

using namespace strict;

// The strict reader gives each field's lambda an untyped record pointer, and this turns it back
// into the table's own struct, so a table must only ever be paired with a record of its type.
template <class R>
R& as(void* record) {
  return *static_cast<R*>(record);
}

// These are declared ahead because the field tables below name the record types, while the types
// themselves are built from those tables further down.
extern const RecordType kBlob;
extern const RecordType kFileSize;
extern const RecordType kPackage;
extern const RecordType kApp;

constexpr Field kBlobFields[] = {
    {"offset", [](void* r) { return u64_slot(as<Blob>(r).offset); }},
    {"length", [](void* r) { return u64_slot(as<Blob>(r).length); }},
    {"sha256", [](void* r) { return text_slot(as<Blob>(r).sha256); }, true},
};
constexpr Field kFileSizeFields[] = {
    {"path", [](void* r) { return text_slot(as<FileSize>(r).path); }},
    {"bytes", [](void* r) { return u64_slot(as<FileSize>(r).bytes); }},
};
constexpr Field kPackageFields[] = {
    {"id", [](void* r) { return text_slot(as<Package>(r).id); }},
    {"name", [](void* r) { return text_slot(as<Package>(r).name); }},
};
constexpr Field kAppFields[] = {
    {"id", [](void* r) { return text_slot(as<App>(r).id); }},
    {"name", [](void* r) { return text_slot(as<App>(r).name); }},
    {"product", [](void* r) { return text_slot(as<App>(r).product); }},
    {"exe", [](void* r) { return text_slot(as<App>(r).exe); }},
    {"version", [](void* r) { return text_slot(as<App>(r).version); }},
    {"icon", [](void* r) { return text_slot(as<App>(r).icon); }},
    {"about", [](void* r) { return text_slot(as<App>(r).about); }},
    {"keeps", [](void* r) { return text_slot(as<App>(r).keeps); }},
    {"installer", [](void* r) { return record_slot(as<App>(r).installer, kBlob); }},
    {"files", [](void* r) { return list_slot(as<App>(r).files, kFileSize); }},
};
constexpr Field kManifestFields[] = {
    {"package", [](void* r) { return record_slot(as<Manifest>(r).package, kPackage); }},
    {"apps", [](void* r) { return list_slot(as<Manifest>(r).apps, kApp); }},
    {"core", [](void* r) { return record_slot(as<Manifest>(r).core, kBlob); }},
};

const RecordType kBlob{"struct Blob", kBlobFields};
const RecordType kFileSize{"struct FileSize", kFileSizeFields};
const RecordType kPackage{"struct Package", kPackageFields};
const RecordType kApp{"struct App", kAppFields};
const RecordType kManifest{"struct Manifest", kManifestFields};

// Whether the blob lies inside an area of `area` bytes; the end is added in
// 64 bits and must not wrap.
bool fits(const Blob& blob, std::uint64_t area) {
  // For example, offset 10 and length 20 in an area of 30 end at 30 and fit, while an offset near
  // 2^64 wraps the end below the offset and is refused.
  const std::uint64_t end = blob.offset + blob.length;
  return end >= blob.offset && end <= area;
}

PayloadOutcome broken() {
  return {PayloadOutcome::Kind::broken, std::string(kSetupDamaged), nullptr};
}

}  // namespace

std::optional<std::string> read_manifest(std::string_view text, Manifest& manifest) {
  return strict::read(text, record_slot(manifest, kManifest));
}

PayloadOutcome read_payload(ByteView block) {
  // An empty block is the remover's, and it gives the default outcome, Kind::empty.
  if (block.empty()) return {};

  // The build writes only whole blocks; anything shorter or foreign is
  // damage like any other.
  constexpr std::size_t kHeader = 12;
  if (block.size() < kHeader) return broken();
  if (std::string_view(reinterpret_cast<const char*>(block.data()), kPayloadMagic.size()) != kPayloadMagic)
    return broken();
  // The four bytes after the eight-byte magic hold the manifest length, little-endian, so the
  // bytes 0x10 0x01 0x00 0x00 give 272.
  const std::uint64_t n = std::uint64_t{block[8]} | std::uint64_t{block[9]} << 8 | std::uint64_t{block[10]} << 16 |
                          std::uint64_t{block[11]} << 24;
  // Block sizes of at least 12 were already checked, so the subtraction cannot wrap.
  if (n > block.size() - kHeader) return broken();

  auto payload = std::make_shared<Payload>();
  const std::string_view text(reinterpret_cast<const char*>(block.data()) + kHeader, n);
  if (read_manifest(text, payload->manifest)) return broken();

  // For example, a block of 1000 bytes with a manifest of 272 leaves 716 bytes for blobs.
  const std::uint64_t area = block.size() - kHeader - n;
  const Manifest& m = payload->manifest;
  if (!fits(m.core, area)) return broken();
  for (const App& app : m.apps)
    if (!fits(app.installer, area)) return broken();
  // A manifest that reads well but lists no apps counts as damage too.
  if (m.apps.empty()) return broken();

  payload->blob_start = kHeader + n;
  payload->block = block;
  return {PayloadOutcome::Kind::install, {}, std::move(payload)};
}

ByteView blob_bytes(const Payload& payload, const Blob& blob) {
  // The range is checked again here, with its own wrap checks, so a Blob that never passed
  // read_payload still cannot reach outside the block.
  const std::uint64_t start = payload.blob_start + blob.offset;
  const std::uint64_t end = start + blob.length;
  if (start < payload.blob_start || end < start || end > payload.block.size()) {
    std::fputs("kestrune-setup: internal error: a blob lies outside the payload block\n", stderr);
    std::abort();
  }
  return payload.block.subspan(start, blob.length);
}

}  // namespace kestrune::setup

namespace kestrune::setup {

bool blob_whole(const Payload& payload, const Blob& blob) {
  const ByteView bytes = blob_bytes(payload, blob);
  if (bytes.size() != blob.length) return false;
  return blob.sha256.empty() || sha256_hex(bytes) == blob.sha256;
}

}  // namespace kestrune::setup

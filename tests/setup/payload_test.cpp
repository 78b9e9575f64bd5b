// The payload block: what reads into an install, what is damage, and that
// blob bytes are views into the block.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "digest.hpp"
#include "payload.hpp"
#include "payload_fixtures.hpp"

namespace kestrune::setup {
namespace {

using Kind = PayloadOutcome::Kind;
using nlohmann::ordered_json;
using testing::block_of;
using testing::bytes_of;
using testing::sound_area;
using testing::sound_manifest;

// kMax plus any nonzero value wraps around in u64. The cases built with it check that the range
// tests do not wrap.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The view shares the string's bytes, so addresses inside the outcome can be compared with
// addresses in the string.
PayloadOutcome read(const std::string& block) {
  // Kept alive by the caller's string for as long as the outcome is looked at.
  return read_payload(ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
}

// Only the first occurrence is replaced. old must occur in text, since otherwise find gives npos
// and replace throws.
std::string replace_once(std::string text, const std::string& old, const std::string& by) {
  return text.replace(text.find(old), old.size(), by);
}

// A compact dump of the sound manifest after one change. ordered_json keeps the insertion order,
// so the unchanged keys keep their places and a new key goes last.
std::string with(const std::function<void(ordered_json&)>& change) {
  ordered_json m = sound_manifest();
  change(m);
  return m.dump();
}

TEST(ReadPayload, TheSoundBlockReadsWhole) {
  const std::string manifest = sound_manifest().dump();
  const std::string block = block_of(manifest, sound_area());
  const PayloadOutcome outcome = read(block);
  ASSERT_EQ(outcome.kind, Kind::install);
  ASSERT_TRUE(outcome.payload);
  EXPECT_EQ(outcome.message, "");

  const Payload& p = *outcome.payload;
  // The 12 header bytes plus the manifest text come before the blob area.
  EXPECT_EQ(p.blob_start, 12 + manifest.size());
  EXPECT_EQ(p.manifest.package.id, "reader");
  EXPECT_EQ(p.manifest.package.name, "Kestrune Reader");
  EXPECT_EQ(p.manifest.core.offset, 0u);
  EXPECT_EQ(p.manifest.core.length, 60u);
  ASSERT_EQ(p.manifest.apps.size(), 2u);
  const App& app = p.manifest.apps[0];
  EXPECT_EQ(app.id, "reader");
  EXPECT_EQ(app.name, "Kestrune Reader");
  EXPECT_EQ(app.product, "Kestrune Reader");
  EXPECT_EQ(app.exe, "kestrune-reader.exe");
  EXPECT_EQ(app.version, "1.0.1");
  EXPECT_EQ(app.icon, "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(app.about, "Read a copy and mark it.");
  EXPECT_EQ(app.keeps, "Reading copies stay where you saved them. Only the program is removed.");
  EXPECT_EQ(app.installer.offset, 60u);
  EXPECT_EQ(app.installer.length, 40u);
  ASSERT_EQ(app.files.size(), 2u);
  EXPECT_EQ(app.files[1].path, "ThirdPartyNotices.txt");
  EXPECT_EQ(app.files[1].bytes, 440180u);
  EXPECT_TRUE(p.manifest.apps[1].files.empty());

  // Views into the block itself, not copies.
  const ByteView core = blob_bytes(p, p.manifest.core);
  // The core's view starts at the block's own address plus blob_start, so it is a view, not a
  // copy.
  EXPECT_EQ(core.data(), reinterpret_cast<const std::uint8_t*>(block.data()) + p.blob_start);
  ASSERT_EQ(core.size(), 60u);
  EXPECT_EQ(core[0], 'M');
  EXPECT_EQ(core[1], 'Z');
  const ByteView installer = blob_bytes(p, app.installer);
  ASSERT_EQ(installer.size(), 40u);
  EXPECT_EQ(installer[0], 'M');
  // The installer runs 60 + 40 = 100, the area's end, which is also the block's last byte.
  EXPECT_EQ(&installer.back(), reinterpret_cast<const std::uint8_t*>(&block.back()));
}

// No bytes at all is not damage: the kind is empty, with no message and no payload.
TEST(ReadPayload, AZeroLengthBlockIsTheRemover) {
  const PayloadOutcome outcome = read_payload({});
  EXPECT_EQ(outcome.kind, Kind::empty);
  EXPECT_EQ(outcome.message, "");
  EXPECT_FALSE(outcome.payload);
}

struct BlockCase {
  const char* what;
  std::string block;
  Kind kind;
};

// Every case is the sound block with exactly one change, so a broken result is due to that change.
// app_field sets one key of one app, core replaces the core record, and blob builds an
// offset/length record.
std::vector<BlockCase> block_cases() {
  const std::string manifest = sound_manifest().dump();
  const std::string area = sound_area();
  const std::string sound = block_of(manifest, area);
  auto app_field = [](std::size_t app, const char* key, ordered_json value) {
    return with([=](ordered_json& m) { m["apps"][app][key] = value; });
  };
  auto core = [](ordered_json value) { return with([=](ordered_json& m) { m["core"] = value; }); };
  auto blob = [](std::uint64_t offset, std::uint64_t length) {
    return ordered_json{{"offset", offset}, {"length", length}};
  };
  // The numbers are spliced into the text as written, so the reader sees spellings such as "6e1",
  // "-0" or 2^64 exactly as given.
  auto core_text = [&](const std::string& offset, const std::string& length) {
    return replace_once(manifest, R"("core":{"offset":0,"length":60})",
                        R"("core":{"offset":)" + offset + R"(,"length":)" + length + "}");
  };
  // One app in array form, with ten elements in record order: eight texts, then the installer
  // record and the files list. The cases for 9 and 11 elements drop the files list or add an "x".
  const std::string app_array =
      R"(["reader","Kestrune Reader","Kestrune Reader","kestrune-reader.exe","1.0.1","","","",)"
      R"({"offset":60,"length":40},[]])";
  // Wraps the given apps text in the smallest object manifest around it.
  auto apps_text = [](const std::string& apps) {
    return R"({"package":{"id":"r","name":"R"},"core":{"offset":0,"length":60},"apps":[)" + apps + "]}";
  };
  // A "deep" key with 10000 nested arrays is set before the sound manifest's keys; substr(1) drops
  // that manifest's opening brace. The expected install shows that unknown values are skipped even
  // at this depth.
  std::string nested_unknown = R"({"deep":)" + std::string(10000, '[') + std::string(10000, ']') + "," +
                               manifest.substr(1);

  // The length field alone ends the manifest, so moving it one byte either way puts bytes into or
  // out of the text and breaks it. Only space, tab, CR and LF may surround the manifest; a BOM,
  // form feed, NUL or comment breaks it. Sizes must be non-negative integers without a fraction or
  // exponent. A core length of 2^64 - 1 breaks because it cannot fit the area, while a file size
  // of 2^64 - 1 installs, since file sizes are not ranges.
  return {
      // The block's frame.
      {"one byte", "K", Kind::broken},
      {"eleven bytes", sound.substr(0, 11), Kind::broken},
      {"the header alone", block_of("", ""), Kind::broken},
      {"another magic", "KSSETUP2" + sound.substr(8), Kind::broken},
      {"lower-case magic", "ksSETUP1" + sound.substr(8), Kind::broken},
      {"length one past the end", block_of(manifest, area, static_cast<std::int64_t>(manifest.size() + area.size() + 1)),
       Kind::broken},
      {"length 0xFFFFFFFF", block_of(manifest, area, 0xFFFFFFFFll), Kind::broken},
      {"length one short", block_of(manifest, area, static_cast<std::int64_t>(manifest.size() - 1)), Kind::broken},
      {"length one long", block_of(manifest, area, static_cast<std::int64_t>(manifest.size() + 1)), Kind::broken},
      // The manifest's text.
      {"no manifest bytes", block_of("", area), Kind::broken},
      {"white space only", block_of(" \t\r\n", area), Kind::broken},
      {"white space around", block_of(" \r\n\t" + manifest + "\n\t \r", area), Kind::install},
      {"a trailing x", block_of(manifest + "x", area), Kind::broken},
      {"a second value", block_of(manifest + " {}", area), Kind::broken},
      {"a byte-order mark", block_of("\xEF\xBB\xBF" + manifest, area), Kind::broken},
      {"a form feed after", block_of(manifest + "\f", area), Kind::broken},
      {"a NUL after", block_of(manifest + std::string(1, '\0'), area), Kind::broken},
      {"a comment", block_of("/**/" + manifest, area), Kind::broken},
      {"not UTF-8 in a text", block_of(replace_once(manifest, "Read a", "Read \xFF"), area), Kind::broken},
      {"an unpaired high surrogate", block_of(replace_once(manifest, "Read a", "Read \\ud800"), area), Kind::broken},
      {"an unpaired low surrogate", block_of(replace_once(manifest, "Read a", "Read \\udc00"), area), Kind::broken},
      {"a surrogate pair", block_of(replace_once(manifest, "Read a", "Read \\ud83d\\ude00"), area), Kind::install},
      {"an escaped text", block_of(app_field(0, "about", "a\"b\\c\u00e9\n"), area), Kind::install},
      {"a manifest that is an array of nothing", block_of("[]", area), Kind::broken},
      {"a manifest that is a text", block_of("\"x\"", area), Kind::broken},
      {"a manifest that is null", block_of("null", area), Kind::broken},
      // Records and lists.
      {"no apps", block_of(with([](ordered_json& m) { m["apps"] = ordered_json::array(); }), area), Kind::broken},
      {"apps as an object", block_of(with([](ordered_json& m) { m["apps"] = ordered_json::object(); }), area),
       Kind::broken},
      {"apps as null", block_of(with([](ordered_json& m) { m["apps"] = nullptr; }), area), Kind::broken},
      {"an app that is a text", block_of(apps_text("\"reader\""), area), Kind::broken},
      {"files empty", block_of(app_field(0, "files", ordered_json::array()), area), Kind::install},
      {"files as an object", block_of(app_field(0, "files", ordered_json::object()), area), Kind::broken},
      {"a file as an array", block_of(app_field(0, "files", ordered_json::parse(R"([["a.exe", 3]])")), area),
       Kind::install},
      {"a file of three elements", block_of(app_field(0, "files", ordered_json::parse(R"([["a.exe", 3, 4]])")), area),
       Kind::broken},
      {"an app array of 10", block_of(apps_text(app_array), area), Kind::install},
      {"an app array of 9", block_of(apps_text(app_array.substr(0, app_array.rfind(",[]")) + "]"), area),
       Kind::broken},
      {"an app array of 11", block_of(apps_text(app_array.substr(0, app_array.size() - 1) + ",\"x\"]"), area),
       Kind::broken},
      {"the manifest as an array", block_of(R"([["r","R"],[)" + app_array + R"(],[0,60]])", area), Kind::install},
      {"the manifest array of 2", block_of(R"([["r","R"],[)" + app_array + "]]", area), Kind::broken},
      {"the manifest array of 4", block_of(R"([["r","R"],[)" + app_array + R"(],[0,60],1])", area), Kind::broken},
      {"a package of 1", block_of(with([](ordered_json& m) { m["package"] = {"r"}; }), area), Kind::broken},
      // Keys.
      {"an unknown key with an object", block_of(with([](ordered_json& m) { m["x"] = {{"a", {1, 2}}}; }), area),
       Kind::install},
      {"an unknown key with an array", block_of(app_field(0, "x", ordered_json::parse("[[null], {}]")), area),
       Kind::install},
      {"an unknown key with null", block_of(core(ordered_json::parse(R"({"offset":0,"length":60,"x":null})")), area),
       Kind::install},
      {"an unknown key, deeply nested", block_of(nested_unknown, area), Kind::install},
      {"a key in another case", block_of(with([](ordered_json& m) {
                                           // Key names match case-sensitively, so "Exe" is unknown
                                           // and "exe" is now missing.
                                           m["apps"][0]["Exe"] = m["apps"][0]["exe"];
                                           m["apps"][0].erase("exe");
                                         }),
                                         area),
       Kind::broken},
      {"a repeated key with equal values",
       block_of(R"({"package":{"id":"r","id":"r","name":"R"},)" + manifest.substr(manifest.find("\"core\"")), area),
       Kind::broken},
      {"a repeated record key", block_of(R"({"core":{"offset":0,"length":60},)" + manifest.substr(1), area),
       Kind::broken},
      {"a missing key", block_of(with([](ordered_json& m) { m["apps"][1].erase("keeps"); }), area), Kind::broken},
      {"a missing core", block_of(with([](ordered_json& m) { m.erase("core"); }), area), Kind::broken},
      // Values.
      {"null in a text", block_of(app_field(0, "version", nullptr), area), Kind::broken},
      {"null in a blob", block_of(app_field(1, "installer", nullptr), area), Kind::broken},
      {"a number in a text", block_of(app_field(0, "version", 1), area), Kind::broken},
      {"a text in a size", block_of(app_field(0, "files", ordered_json::parse(R"([{"path":"a","bytes":"3"}])")), area),
       Kind::broken},
      {"a boolean in a size", block_of(core_text("0", "true"), area), Kind::broken},
      {"a size of 1.0", block_of(core_text("0", "60.0"), area), Kind::broken},
      {"a size of 1e3", block_of(core_text("0", "6e1"), area), Kind::broken},
      {"a size of -1", block_of(core_text("-1", "60"), area), Kind::broken},
      {"a size of -0", block_of(core_text("-0", "60"), area), Kind::broken},
      {"a size of 2^64", block_of(core_text("0", "18446744073709551616"), area), Kind::broken},
      {"a size of 2^64 - 1", block_of(core_text("0", "18446744073709551615"), area), Kind::broken},
      {"a file size of 2^64 - 1",
       block_of(app_field(0, "files", ordered_json::parse(R"([{"path":"a","bytes":18446744073709551615}])")), area),
       Kind::install},
      {"empty texts", block_of(with([](ordered_json& m) {
                                 // Empty texts still install, because only the presence and type
                                 // of each text are checked.
                                 for (const char* k : {"id", "name", "product", "exe", "version"}) m["apps"][0][k] = "";
                                 m["package"] = {{"id", ""}, {"name", ""}};
                               }),
                               area),
       Kind::install},
      // Blob ranges.
      {"a core that fills the area", block_of(core(blob(0, 100)), area), Kind::install},
      {"a core one past the area", block_of(core(blob(0, 101)), area), Kind::broken},
      {"an empty blob at the area's end", block_of(core(blob(100, 0)), area), Kind::install},
      {"an empty blob one past it", block_of(core(blob(101, 0)), area), Kind::broken},
      {"an offset of 2^64 - 1 and length 1", block_of(core(blob(kMax, 1)), area), Kind::broken},
      {"a length of 2^64 - 1 at offset 1", block_of(core(blob(1, kMax)), area), Kind::broken},
      {"an installer that ends at the area's end", block_of(app_field(0, "installer", blob(99, 1)), area),
       Kind::install},
      {"an installer one past", block_of(app_field(0, "installer", blob(99, 2)), area), Kind::broken},
      {"a faulty second app", block_of(app_field(1, "installer", blob(kMax, 1)), area), Kind::broken},
      {"a faulty second app's text", block_of(app_field(1, "name", nullptr), area), Kind::broken},
      {"an empty area with empty blobs",
       block_of(with([&](ordered_json& m) {
                  // A blob is in range when offset + length fits the area without wrapping: 0 + 0
                  // ≤ 0 here, and 99 + 1 = 100 fits, while 99 + 2 does not.
                  m["core"] = blob(0, 0);
                  m["apps"][0]["installer"] = blob(0, 0);
                  m["apps"][1]["installer"] = blob(0, 0);
                }),
                ""),
       Kind::install},
      // What the format leaves alone.
      {"two apps with one id", block_of(app_field(1, "id", "reader"), area), Kind::install},
      {"overlapping blobs", block_of(app_field(0, "installer", blob(10, 80)), area), Kind::install},
      {"a gap after the blobs", block_of(manifest, area + "padding"), Kind::install},
  };
}

// Every broken case must give the same user sentence and no payload. Every install must carry at
// least one app.
TEST(ReadPayload, EdgeCases) {
  for (const BlockCase& c : block_cases()) {
    SCOPED_TRACE(c.what);
    const PayloadOutcome outcome = read(c.block);
    EXPECT_EQ(outcome.kind, c.kind);
    if (c.kind == Kind::broken) {
      EXPECT_EQ(outcome.message, "This setup file is damaged. Download it again.");
      EXPECT_FALSE(outcome.payload);
    } else {
      ASSERT_TRUE(outcome.payload);
      EXPECT_FALSE(outcome.payload->manifest.apps.empty());
    }
  }
}

// The object form lists every key in reverse order, and the array form is positional. Both must
// yield the same manifest.
TEST(ReadPayload, ArrayFormsReadLikeObjectForms) {
  const std::string area = sound_area();
  const std::string as_objects =
      R"({"apps":[{"files":[{"bytes":7,"path":"a.exe"}],"installer":{"length":40,"offset":60},"keeps":"k",)"
      R"("about":"b","icon":"i","version":"1.0","exe":"a.exe","product":"A","name":"An","id":"a"}],)"
      R"("core":{"length":60,"offset":0},"package":{"name":"P","id":"p"}})";
  // The manifest array order is package, apps, core. Blobs are [offset, length], and files are
  // [path, bytes].
  const std::string as_arrays = R"([["p","P"],[["a","An","A","a.exe","1.0","i","b","k",[60,40],[["a.exe",7]]]],[0,60]])";
  const std::string o = block_of(as_objects, area);
  const std::string a = block_of(as_arrays, area);
  const PayloadOutcome x = read(o);
  const PayloadOutcome y = read(a);
  ASSERT_EQ(x.kind, Kind::install);
  ASSERT_EQ(y.kind, Kind::install);
  const Manifest& m = x.payload->manifest;
  const Manifest& n = y.payload->manifest;
  EXPECT_EQ(m.package.id, n.package.id);
  EXPECT_EQ(m.package.name, n.package.name);
  EXPECT_EQ(m.core.offset, n.core.offset);
  EXPECT_EQ(m.core.length, n.core.length);
  const App& p = m.apps.at(0);
  const App& q = n.apps.at(0);
  // All eight texts are compared in one step.
  EXPECT_EQ(std::tie(p.id, p.name, p.product, p.exe, p.version, p.icon, p.about, p.keeps),
            std::tie(q.id, q.name, q.product, q.exe, q.version, q.icon, q.about, q.keeps));
  EXPECT_EQ(p.installer.offset, 60u);
  EXPECT_EQ(q.installer.offset, 60u);
  EXPECT_EQ(q.installer.length, 40u);
  ASSERT_EQ(q.files.size(), 1u);
  EXPECT_EQ(q.files[0].path, "a.exe");
  EXPECT_EQ(q.files[0].bytes, 7u);
  EXPECT_EQ(p.files[0].bytes, 7u);
}

// The reader's own words for each fault; they reach no user, but they show
// that each fault is caught where it is and not by accident further on.
TEST(ReadManifest, NamesEachFault) {
  // read_manifest returns the fault's text, or nullopt when the manifest reads.
  struct Case {
    const char* what;
    std::string text;
    const char* fault;
  };
  // A missing key is reported by the first one in record order. Since "package" comes first, the
  // case with several missing keys names it.
  const Case cases[] = {
      {"a short app array", R"({"package":["r","R"],"apps":[["a","b"]],"core":[0,0]})",
       "invalid length 2, expected struct App with 10 elements"},
      {"a long blob array", R"({"package":["r","R"],"apps":[],"core":[0,0,"",0]})",
       "invalid length 4, expected struct Blob with 2 elements"},
      {"a digest of another type", R"({"package":["r","R"],"apps":[],"core":[0,0,7]})",
       "invalid type: integer, expected a string"},
      {"a null digest", R"({"package":["r","R"],"apps":[],"core":{"offset":0,"length":0,"sha256":null}})",
       "invalid type: null, expected a string"},
      {"a short manifest array", R"([["r","R"],[]])", "invalid length 2, expected struct Manifest with 3 elements"},
      {"a short package array", R"([["r"],[],[0,0]])", "invalid length 1, expected struct Package with 2 elements"},
      {"a short file array", R"([["r","R"],[["a","b","c","d","e","f","g","h",[0,0],[["x"]]]],[0,0]])",
       "invalid length 1, expected struct FileSize with 2 elements"},
      {"the first missing key in record order", R"({"package":{"name":"R"}})", "missing field `id`"},
      {"several missing keys", R"({"core":[0,0]})", "missing field `package`"},
      {"a repeated key", R"({"core":[0,0],"core":[0,0]})", "duplicate field `core`"},
      {"a record of another type", R"({"package":"r","apps":[],"core":[0,0]})",
       "invalid type: string, expected struct Package"},
      {"null for a record", R"({"package":["r","R"],"apps":[],"core":null})",
       "invalid type: null, expected struct Blob"},
      {"a list of another type", R"({"package":["r","R"],"apps":{},"core":[0,0]})",
       "invalid type: map, expected a sequence"},
      {"a negative size", R"({"package":["r","R"],"apps":[],"core":[-1,0]})", "invalid type: integer, expected u64"},
      {"a fraction", R"({"package":["r","R"],"apps":[],"core":[1.0,0]})",
       "invalid type: floating point, expected u64"},
      {"a number for a text", R"({"package":["r",1],"apps":[],"core":[0,0]})",
       "invalid type: integer, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest m;
    // A successful read shows as "(read)", so a case that should fail but passes still shows a
    // clear mismatch.
    EXPECT_EQ(read_manifest(c.text, m).value_or("(read)"), c.fault);
  }
  Manifest m;
  // An empty apps list reads fine here; it is read_payload that refuses it, as the "no apps" case
  // above shows.
  EXPECT_EQ(read_manifest(R"({"package":["r","R"],"apps":[],"core":[0,0]})", m), std::nullopt)
      << "an empty apps list is read_payload's to refuse";
}

// The digest carried beside each program finds a byte damaged on its way;
// a block packed before digests were carried reads and installs as before.
TEST(BlobWhole, TheDigestFindsADamagedByte) {
  const std::string area = sound_area();
  // Hashes one range of the area, the bytes that a blob record points at.
  const auto digest_of = [&](std::uint64_t offset, std::uint64_t length) {
    return sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(area.data()) + offset, length));
  };
  ordered_json m = sound_manifest();
  // Digests are added to the core and the first installer only; the second app's installer keeps
  // none.
  m["core"]["sha256"] = digest_of(m["core"]["offset"], m["core"]["length"]);
  ordered_json& installer = m["apps"][0]["installer"];
  installer["sha256"] = digest_of(installer["offset"], installer["length"]);

  // The digest fields are extra keys in the same records, and the block still reads as an install.
  std::string block = block_of(m.dump(), area);
  PayloadOutcome outcome = read(block);
  ASSERT_EQ(outcome.kind, Kind::install);
  EXPECT_EQ(outcome.payload->manifest.core.sha256, m["core"]["sha256"]);
  EXPECT_TRUE(blob_whole(*outcome.payload, outcome.payload->manifest.core));
  EXPECT_TRUE(blob_whole(*outcome.payload, outcome.payload->manifest.apps[0].installer));
  // The second app's blob carries no digest: nothing to hold it to.
  EXPECT_TRUE(outcome.payload->manifest.apps[1].installer.sha256.empty());
  EXPECT_TRUE(blob_whole(*outcome.payload, outcome.payload->manifest.apps[1].installer));

  // One byte of the core changed: still a readable block, but not whole.
  const std::size_t core_byte = block.size() - area.size() + m["core"]["offset"].get<std::size_t>() + 3;
  // The area starts at block.size() - area.size(), so this is core byte 3, a 'c'. XOR with 0x20
  // makes it 'C'.
  block[core_byte] = static_cast<char>(block[core_byte] ^ 0x20);
  outcome = read(block);
  ASSERT_EQ(outcome.kind, Kind::install);
  // The block still reads as an install; only blob_whole sees that the core's digest no longer
  // matches.
  EXPECT_FALSE(blob_whole(*outcome.payload, outcome.payload->manifest.core));
  EXPECT_TRUE(blob_whole(*outcome.payload, outcome.payload->manifest.apps[0].installer));

  // The array form carries the digest as a third element.
  const std::string arrays = block_of(
      R"({"package":["r","R"],"apps":[["a","A","A","a.exe","1","i","b","k",[0,2,"x"],[]]],"core":[0,2]})", "ab");
  // The array-form installer [0, 2, "x"] reads "x" as its digest unchecked. "x" cannot match the
  // digest of "ab", so the blob is not whole.
  outcome = read(arrays);
  ASSERT_EQ(outcome.kind, Kind::install);
  EXPECT_EQ(outcome.payload->manifest.apps[0].installer.sha256, "x");
  EXPECT_FALSE(blob_whole(*outcome.payload, outcome.payload->manifest.apps[0].installer));
}

// The cases cover the empty input, a single short block, the 56-byte case and a million bytes.
TEST(Sha256, KnownDigests) {
  const auto of = [](const std::string& text) {
    return sha256_hex(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  };
  EXPECT_EQ(of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padding block.
  EXPECT_EQ(of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million 'a's make 15625 full 64-byte blocks before padding.
  EXPECT_EQ(of(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(BlobBytes, EmptyBlobsAreEmptyViews) {
  const std::string block = block_of(sound_manifest().dump(), sound_area());
  const PayloadOutcome outcome = read(block);
  ASSERT_EQ(outcome.kind, Kind::install);
  // An empty blob at the area's end (100 + 0) and one at its start both give empty views.
  EXPECT_TRUE(blob_bytes(*outcome.payload, {100, 0}).empty());
  EXPECT_TRUE(blob_bytes(*outcome.payload, {0, 0}).empty());
  // 99 + 1 is the area's last byte, the closing 'Z'.
  EXPECT_EQ(blob_bytes(*outcome.payload, {99, 1})[0], 'Z');
}

TEST(BlobBytesDeathTest, ARangeOutsideTheBlockStopsTheProgram) {
  // The threadsafe style runs the death check in a freshly started copy of the test program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string block = block_of(sound_manifest().dump(), sound_area());
  // The payload is built by hand, skipping read_payload, so only blob_bytes's own range check can
  // stop these ranges.
  Payload p;
  p.block = ByteView(reinterpret_cast<const std::uint8_t*>(block.data()), block.size());
  // blob_start sits 100 bytes before the block's end, so the area is 100 bytes long.
  p.blob_start = block.size() - 100;
  // 100 + 1 runs one byte past the block.
  EXPECT_DEATH(blob_bytes(p, {100, 1}), "outside the payload block");
  EXPECT_DEATH(blob_bytes(p, {kMax, 2}), "outside the payload block");
  EXPECT_DEATH(blob_bytes(p, {1, kMax}), "outside the payload block");
}

}  // namespace
}  // namespace kestrune::setup

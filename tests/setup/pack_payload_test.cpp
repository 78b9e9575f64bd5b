// The payload packer writes blocks that the setup reads back: the remover
// first, each installer after it, the files' sizes as found, the icon as a
// data URL, the manifest compact in its shipped key order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "payload.hpp"
#include "payload_packer.hpp"
#include "test_files.hpp"

namespace kestrune::setup {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::file_bytes;
using kestrune::testing::TempDir;
using kestrune::testing::write_bytes;

// Ten bytes: the eight-byte PNG signature and then "ab". The explicit length keeps all eight
// signature bytes, and the packer accepts this content as an icon.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "ab";

// The inputs of one app in `dir`, under the names the description uses.
void write_inputs(const TempDir& dir) {
  // The "files" folder is made before anything is written into it. It stays a folder, which is why
  // the refusal test can name "files" as an installer that is not a file.
  fs::create_directories(dir.path() / "in" / "files");
  // 2 + 998 = 1000 bytes, the length the packed manifest gives the core at offset 0.
  write_bytes(dir.file("in/setup.exe"), "MZ" + std::string(998, 'r'));
  // 2 + 495 + 3 = 500 bytes, so the installer spans 1000..1500. Its closing "END" puts known bytes
  // at the very end of the block.
  write_bytes(dir.file("in/reader-setup.exe"), "MZ" + std::string(495, 'n') + "END");
  write_bytes(dir.file("in/reader.png"), kPng);
  // The three listed files are 300, 40 and 20 bytes long, and the packer records them as "bytes"
  // in the manifest exactly as found.
  write_bytes(dir.file("in/files/kestrune-reader.exe"), std::string(300, 'x'));
  write_bytes(dir.file("in/files/ThirdPartyNotices.txt"), std::string(40, 't'));
  write_bytes(dir.file("in/files/kestrune-proof.ico"), std::string(20, 'i'));
}

// Paths are relative to the input folder. The input has "installer" before "files", but the packed
// manifest puts "files" first, so the output order does not follow the input's order. The "files/"
// prefix is dropped from each packed path.
nlohmann::json app_description() {
  return nlohmann::json::parse(R"({
    "id": "reader", "name": "Kestrune Reader", "product": "Kestrune Reader",
    "exe": "kestrune-reader.exe", "version": "1.0.1", "icon": "reader.png",
    "about": "Read a copy and mark it.",
    "keeps": "Reading copies stay where you saved them. Only the program is removed.",
    "installer": "reader-setup.exe",
    "files": ["files/kestrune-reader.exe", "files/ThirdPartyNotices.txt", "files/kestrune-proof.ico"]
  })");
}

// "core" names a file here. The packer replaces that name with an offset, length and sha256
// record.
nlohmann::json description() {
  return {{"package", {{"id", "reader"}, {"name", "Kestrune Reader"}}},
          {"core", "setup.exe"},
          {"apps", {app_description()}}};
}

// view borrows the string's storage, so the string must outlive any view or blob taken from it.
// text copies the bytes back into a string for comparison.
ByteView view(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }
std::string text(ByteView v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

TEST(PackPayload, WritesABlockThatReadsBack) {
  TempDir dir;
  write_inputs(dir);
  const fs::path out = dir.path() / "payload.bin";
  // The inputs are resolved under the "in" folder, and the block is written to payload.bin.
  tools::pack_payload(description(), dir.path() / "in", out);

  const std::string block = file_bytes(out.string());
  // The block is read back with the setup's own reader, so the packer and the reader must agree on
  // the format.
  const PayloadOutcome outcome = read_payload(view(block));
  ASSERT_EQ(outcome.kind, PayloadOutcome::Kind::install);
  const Payload& p = *outcome.payload;

  // The manifest is compact, in the shipped key order.
  const std::string manifest = block.substr(12, p.blob_start - 12);
  // The manifest starts after the 12-byte header and ends at blob_start. The core sits at offset 0
  // with length 1000, and the installer follows at 1000 with length 500.
  EXPECT_EQ(manifest,
            R"({"package":{"id":"reader","name":"Kestrune Reader"},)"
            R"("core":{"offset":0,"length":1000,"sha256":"f6e4310f434b3871d000b218a390066d6a33b44bd6c59e1db82696dbd541c75e"},)"
            R"("apps":[{"id":"reader","name":"Kestrune Reader","product":"Kestrune Reader",)"
            R"("exe":"kestrune-reader.exe","version":"1.0.1","icon":"data:image/png;base64,iVBORw0KGgphYg==",)"
            R"("about":"Read a copy and mark it.",)"
            R"("keeps":"Reading copies stay where you saved them. Only the program is removed.",)"
            R"("files":[{"path":"kestrune-reader.exe","bytes":300},{"path":"ThirdPartyNotices.txt","bytes":40},)"
            R"({"path":"kestrune-proof.ico","bytes":20}],"installer":{"offset":1000,"length":500,)"
            R"("sha256":"cce561484a48c6da314832534f23aab12bbc738b2eba605e031001e48d848233"}}]})");

  // The two blobs fill the area exactly, byte for byte.
  const App& app = p.manifest.apps.at(0);
  // 1000 + 500 = 1500 blob bytes follow blob_start, with nothing after them.
  EXPECT_EQ(block.size(), p.blob_start + 1500);
  EXPECT_EQ(text(blob_bytes(p, p.manifest.core)), file_bytes(dir.file("in/setup.exe")));
  EXPECT_EQ(text(blob_bytes(p, app.installer)), file_bytes(dir.file("in/reader-setup.exe")));
  // The two addresses are equal, so the installer's view ends on the block's own last byte; it is
  // not a copy.
  EXPECT_EQ(&blob_bytes(p, app.installer).back(), reinterpret_cast<const std::uint8_t*>(&block.back()));
  // A finished pack leaves no "payload.bin.part" beside its output.
  EXPECT_FALSE(fs::exists(dir.path() / "payload.bin.part"));
}

// A second app's installer is placed after the first: core 0..1000, reader 1000..1500, notes
// 1500..1507.
TEST(PackPayload, PacksEveryAppsInstallerAfterTheCore) {
  TempDir dir;
  write_inputs(dir);
  write_bytes(dir.file("in/notes-setup.exe"), "MZnotes");
  nlohmann::json d = description();
  nlohmann::json notes = app_description();
  notes["id"] = "notes";
  notes["installer"] = "notes-setup.exe";
  // An empty "files" list packs as an empty list, not as a fault.
  notes["files"] = nlohmann::json::array();
  d["apps"].push_back(notes);
  const fs::path out = dir.path() / "payload.bin";
  tools::pack_payload(d, dir.path() / "in", out);

  const std::string block = file_bytes(out.string());
  const PayloadOutcome outcome = read_payload(view(block));
  ASSERT_EQ(outcome.kind, PayloadOutcome::Kind::install);
  const Payload& p = *outcome.payload;
  ASSERT_EQ(p.manifest.apps.size(), 2u);
  EXPECT_EQ(p.manifest.apps[1].installer.offset, 1500u);
  EXPECT_EQ(text(blob_bytes(p, p.manifest.apps[1].installer)), "MZnotes");
  EXPECT_TRUE(p.manifest.apps[1].files.empty());
  // 1500 + 7 bytes of "MZnotes" = 1507.
  EXPECT_EQ(block.size(), p.blob_start + 1507);
}

// The icon becomes base64 of every byte, signature included. The number of trailing "=" signs
// depends on the input length modulo 3.
TEST(PackPayload, IconsAreDataUrlsOfPngImagesOnly) {
  const std::string sig("\x89PNG\r\n\x1a\n", 8);
  // 9 bytes form three whole groups, giving 12 characters with no padding.
  EXPECT_EQ(tools::png_data_url(sig + "a"), "data:image/png;base64,iVBORw0KGgph");
  // 10 bytes leave one byte over, giving "==".
  EXPECT_EQ(tools::png_data_url(sig + "ab"), "data:image/png;base64,iVBORw0KGgphYg==");
  // 11 bytes leave two bytes over, giving one "=".
  EXPECT_EQ(tools::png_data_url(sig + "abc"), "data:image/png;base64,iVBORw0KGgphYmM=");
  // Content without the PNG signature throws, and so does empty content.
  EXPECT_THROW(tools::png_data_url("GIF89a"), std::runtime_error);
  EXPECT_THROW(tools::png_data_url(""), std::runtime_error);
}

TEST(PackPayload, RefusesWhatItCannotPackAndLeavesNoFile) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    const char* sentence;
  };
  // Each case changes one thing in a fresh, sound description. The error text must contain the
  // sentence; apps are counted from 1, so index 0 is "app 1".
  const Case cases[] = {
      {"a missing core", [](nlohmann::json& d) { d["core"] = "nothing.exe"; }, "nothing.exe is not a file"},
      {"a folder as installer", [](nlohmann::json& d) { d["apps"][0]["installer"] = "files"; }, "files is not a file"},
      {"a missing listed file", [](nlohmann::json& d) { d["apps"][0]["files"].push_back("gone.txt"); },
       "gone.txt is not a file"},
      {"an icon that is no PNG", [](nlohmann::json& d) { d["apps"][0]["icon"] = "setup.exe"; },
       "the icon is not a PNG image"},
      {"a missing text", [](nlohmann::json& d) { d["apps"][0].erase("keeps"); }, "app 1 has no \"keeps\" text"},
      {"no apps", [](nlohmann::json& d) { d["apps"] = nlohmann::json::array(); },
       "the description has no \"apps\" list with at least one app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_inputs(dir);
    nlohmann::json d = description();
    c.change(d);
    const fs::path out = dir.path() / "payload.bin";
    try {
      tools::pack_payload(d, dir.path() / "in", out);
      // Reaching this line means the pack returned normally, which the test counts as a failure.
      ADD_FAILURE() << "packed";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.sentence), std::string::npos) << e.what();
    }
    // A refused pack leaves neither the output nor its ".part" file behind.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir.path() / "payload.bin.part"));
  }
}

// Runs the command through the shell with stderr discarded. It returns the exit code, or -1 when
// the process did not exit normally, for example when killed by a signal.
int run(const std::string& command) {
  const int status = std::system((command + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// PACK_PAYLOAD names the packing program that this test drives from the command line.
TEST(PackPayloadProgram, PacksFromADescriptionFileAndFailsWithCodes) {
  TempDir dir;
  write_inputs(dir);
  const std::string program = PACK_PAYLOAD;
  write_bytes(dir.file("in/payload.json"), description().dump());
  // The program receives only the description file and the output path. Its output must match the
  // library's bytes, where the library was given the same "in" folder as its base.
  EXPECT_EQ(run(program + " " + dir.file("in/payload.json") + " " + dir.file("cli.bin")), 0);
  tools::pack_payload(description(), dir.path() / "in", dir.path() / "lib.bin");
  EXPECT_EQ(file_bytes(dir.file("cli.bin")), file_bytes(dir.file("lib.bin")));

  // No arguments exits with 2.
  EXPECT_EQ(run(program), 2);
  EXPECT_EQ(run(program + " " + dir.file("in/none.json") + " " + dir.file("x.bin")), 1);
  write_bytes(dir.file("in/bad.json"), "{");
  EXPECT_EQ(run(program + " " + dir.file("in/bad.json") + " " + dir.file("x.bin")), 1);
  EXPECT_FALSE(fs::exists(dir.path() / "x.bin"));
}

}  // namespace
}  // namespace kestrune::setup

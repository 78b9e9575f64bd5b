// The setup and the remover as built: the payload block linked into
// kestrune-setup (read through the same linking as the program's), the
// remover without one, and the Windows resources both carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "payload.hpp"
#include "payload_block.hpp"
#include "wine_test.hpp"

namespace kestrune::wine_test {
namespace {

namespace fs = std::filesystem;

// Copies the viewed bytes into a std::string so that they can be compared with whole files from
// read_file and searched with find.
std::string bytes_of(setup::ByteView view) { return std::string(reinterpret_cast<const char*>(view.data()), view.size()); }

TEST(Payload, TheLinkedBlockCarriesTheRemoverAndTheReadersPackage) {
  // The block is read through the same linking the program uses; any kind but install fails at
  // once and prints the reader's message.
  const auto outcome = setup::read_payload(setup::payload_block());
  ASSERT_EQ(outcome.kind, setup::PayloadOutcome::Kind::install) << outcome.message;
  const auto& payload = *outcome.payload;
  EXPECT_EQ(payload.manifest.package.id, "reader");
  EXPECT_EQ(payload.manifest.package.name, "Kestrune Reader");
  ASSERT_EQ(payload.manifest.apps.size(), 1u);
  const auto& app = payload.manifest.apps[0];
  EXPECT_EQ(app.id, "reader");
  EXPECT_EQ(app.name, "Kestrune Reader");
  EXPECT_EQ(app.product, "Kestrune Reader");
  EXPECT_EQ(app.exe, "kestrune-reader.exe");
  EXPECT_EQ(app.version, "1.0.1");
  EXPECT_EQ(app.about, "Read a copy and mark it.");
  EXPECT_EQ(app.keeps, "Reading copies stay where you saved them. Only the program is removed.");
  EXPECT_TRUE(app.icon.starts_with("data:image/png;base64,iVBORw0KGgo"));

  // The core is the remover byte for byte; the installer is the package.
  EXPECT_EQ(bytes_of(setup::blob_bytes(payload, payload.manifest.core)), read_file(host_file("KESTRUNE_REMOVER")));
  // blob_bytes yields the installer's slice of the block, and the following checks compare it with
  // the host's package file.
  const auto package = bytes_of(setup::blob_bytes(payload, app.installer));
  EXPECT_EQ(package, read_file(host_file("KESTRUNE_READER_PACKAGE")));
  // A Windows executable starts with the two bytes "MZ". This confirms the installer slice is a
  // program and not, say, a text file.
  EXPECT_EQ(package.substr(0, 2), "MZ");
  // The two blobs fill the blob area, the package last.
  EXPECT_EQ(payload.blob_start + app.installer.offset + app.installer.length, payload.block.size());

  // The files the package lays down, by bare name and size, in its order.
  const char* const names[] = {"kestrune-reader.exe", "ThirdPartyNotices.txt", "kestrune-proof.ico"};
  ASSERT_EQ(app.files.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(app.files[i].path, names[i]);
    EXPECT_GT(app.files[i].bytes, 0u);
  }
  // Only the first file, the program, has a host copy to compare sizes with. The other two files
  // are held only to a size above zero.
  EXPECT_EQ(app.files[0].bytes, fs::file_size(host_file("KESTRUNE_READER_PROGRAM")));
}

// The whole block must appear verbatim in the setup file. Only the block's first 64 bytes are
// searched for in the remover, because the magic text alone appears in both programs.
TEST(Payload, TheSetupCarriesTheBlockAndTheRemoverNone) {
  const auto block = bytes_of(setup::payload_block());
  const auto setup_file = read_file(host_file("KESTRUNE_SETUP"));
  EXPECT_NE(setup_file.find(block), std::string::npos);
  // Both programs hold the magic as the text their reading checks for; only
  // the setup holds a block's head: the magic, the length and the manifest.
  EXPECT_EQ(read_file(host_file("KESTRUNE_REMOVER")).find(block.substr(0, 64)), std::string::npos);
}

// The resources of one program file, loaded as data.
class Resources : public testing::TestWithParam<const char*> {
 protected:
  // GetParam is the name host_file resolves to a program path. Loading as a data file and an image
  // resource maps the file without running it, yet FindResourceExW can still look inside. The
  // ASSERT ends the test before any resource is read.
  void SetUp() override {
    path_ = host_file(GetParam());
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  // module_ stays null when loading failed in SetUp, so it is freed only when it was loaded.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // Looks only for the US English resource. An empty string means it was not found. The locked
  // data lies in the mapped module, so it is copied out while module_ is still loaded.
  std::string resource(const wchar_t* type, const wchar_t* name) {
    HRSRC found = FindResourceExW(module_, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found));
  }
  fs::path path_;
  HMODULE module_ = nullptr;
};

TEST_P(Resources, TheManifestAsksForAdministratorsOnWindows10And11AndEachMonitorsScale) {
  const auto manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("manifestVersion=\"1.0\""), std::string::npos);
  // The windows build is a release build.
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"),
            std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
  EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos);
  // Each monitor's own scale (v2), with the older per-monitor form for systems before it.
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
}

// Reads the version resource from the file by path instead of through module_.
TEST_P(Resources, TheVersionInformationNamesTheSetup) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each pair packs two 16-bit parts, high then low, so the MS and LS values 0x00010000,
  // 0x00010000 read as 1.0.1.0. This matches the "1.0.1" strings below.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  // No file flags are set, such as the debug or prerelease flag.
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, 1u);

  DWORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  EXPECT_EQ(*translation, 0x04B00000u);  // language 0x0000, code page 0x04B0

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"FileDescription", L"Kestrune Reader Setup"},
      {L"ProductName", L"Kestrune Reader Setup"},
      {L"FileVersion", L"1.0.1"},
      {L"ProductVersion", L"1.0.1"},
  };
  for (const auto& [name, expected] : strings) {
    wchar_t* value = nullptr;
    // The block name is the language then the code page, in hex, as the Translation value above
    // gives them.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), expected);
  }
  // Succeeds only when LegalCopyright is absent from the string table.
  wchar_t* value = nullptr;
  EXPECT_FALSE(VerQueryValueW(info.data(), L"\\StringFileInfo\\000004b0\\LegalCopyright",
                              reinterpret_cast<void**>(&value), &length));
}

#pragma pack(push, 2)
// One entry of an icon group resource as stored. Packing to 2 keeps it at 14 bytes (4 + 2 + 2 + 4
// + 2), so sizeof matches the stored stride.
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_P(Resources, TheIconGroupHoldsTenPngImages) {
  // A group starts with a 6-byte header whose third WORD, at offset 4, is the image count.
  const auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, 2);
  ASSERT_EQ(count, 10);
  // With ten images the group must be exactly 6 + 10 × 14 = 146 bytes.
  ASSERT_EQ(group.size(), 6 + count * sizeof(IconGroupEntry));
  const int sizes[] = {256, 16, 20, 24, 32, 40, 48, 64, 96, 128};
  for (int i = 0; i < count; ++i) {
    IconGroupEntry entry{};
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    // A width byte can hold at most 255, so 0 stands for 256. This is how the first entry matches
    // sizes[0].
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
    EXPECT_EQ(entry.bits, 32);
    // entry.id names the RT_ICON resource that holds the image. Its length must equal the entry's
    // byte count, and it must start with the PNG file signature.
    const auto image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  }
}

// Every Resources test runs once against the setup and once against the remover.
INSTANTIATE_TEST_SUITE_P(SetupAndRemover, Resources, testing::Values("KESTRUNE_SETUP", "KESTRUNE_REMOVER"));

}  // namespace
}  // namespace kestrune::wine_test

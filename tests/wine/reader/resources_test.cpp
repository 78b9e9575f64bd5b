// What kestrune-reader.exe carries besides code, read from the program file
// as built: a graphical program, its manifest, its version block and its
// icon group of ten PNG images.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "wine_test.hpp"

namespace kestrune::wine_test {
namespace {

namespace fs = std::filesystem;

// Loads the reader program named by KESTRUNE_READER_EXE as a data file and checks what it carries
// besides code. SetUp maps the file with LoadLibraryExW so its resources can be read without
// running it, and TearDown frees that module. resource() copies one US-English resource out of the
// module as bytes, or returns empty when it is absent. The header test reads the raw file bytes
// instead, and the version test goes through the version API on the path. Every test relies on
// SetUp having loaded the module, and a failed load stops the test there.
class ReaderFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = host_file("KESTRUNE_READER_EXE");
    module_ = LoadLibraryExW(path_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // Only the US-English language entry is looked up, so a resource stored under another language
  // reads as empty, which the callers' emptiness checks report as missing.
  std::string resource(const wchar_t* type, const wchar_t* name) {
    HRSRC found = FindResourceExW(module_, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found));
  }
  fs::path path_;
  HMODULE module_ = nullptr;
};

TEST_F(ReaderFile, IsAGraphicalProgram) {
  const std::string file = read_file(path_);
  ASSERT_GT(file.size(), 0x40u);
  LONG header = 0;
  // The 4-byte value at 0x3C of the file gives where the NT headers start; the bounds check below
  // keeps the copy of those headers inside the file.
  std::memcpy(&header, file.data() + 0x3C, sizeof header);
  IMAGE_NT_HEADERS64 nt{};
  ASSERT_LE(static_cast<std::size_t>(header) + sizeof nt, file.size());
  std::memcpy(&nt, file.data() + header, sizeof nt);
  EXPECT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  // No console window opens when Explorer starts it.
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST_F(ReaderFile, TheManifestAsksForCommonControls6AndEachMonitorsScaleOnly) {
  const auto manifest = resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("publicKeyToken=\"6595b64144ccf1df\""), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
  // The reader runs as its user, and asks for no compatibility mode.
  EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
  EXPECT_EQ(manifest.find("supportedOS"), std::string::npos);
}

TEST_F(ReaderFile, TheVersionBlockNamesTheReader) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);
  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"FileDescription", L"Kestrune Reader"},
      {L"ProductName", L"Kestrune Reader"},
      {L"FileVersion", L"1.0.1"},
      {L"ProductVersion", L"1.0.1"},
  };
  for (const auto& [name, expected] : strings) {
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) << utf8(name);
    EXPECT_EQ(std::wstring(value), expected);
  }
}

#pragma pack(push, 2)
// One entry of a group icon resource as stored: packing at 2 makes it 14 bytes, not the 16 that
// natural alignment would give.
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(ReaderFile, TheIconGroupHoldsTenSquare32BitImages) {
  const auto group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  std::memcpy(&count, group.data() + 4, 2);
  ASSERT_EQ(count, 10);
  // The group is a 6-byte header, with the count at offset 4, followed by the entries, so ten
  // entries make exactly 6 + 10 × 14 = 146 bytes; extra trailing bytes fail here.
  ASSERT_EQ(group.size(), 6 + count * sizeof(IconGroupEntry));
  std::vector<int> sizes;
  for (int i = 0; i < count; ++i) {
    IconGroupEntry entry{};
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    EXPECT_EQ(entry.width, entry.height);
    EXPECT_EQ(entry.bits, 32);
    // A width byte of 0 stands for 256, the one size too large to fit in a byte.
    sizes.push_back(entry.width == 0 ? 256 : entry.width);
    // Each entry names its image by id and records its size, so the image must have exactly that
    // many bytes and begin with the PNG signature.
    const auto image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
  }
  std::sort(sizes.begin(), sizes.end());
  // Sorting first makes the check independent of the order the entries are stored in.
  EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 96, 128, 256}));
  // The system finds the program's icon by that id.
  EXPECT_NE(LoadImageW(module_, MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, 0), nullptr);
}

}  // namespace
}  // namespace kestrune::wine_test

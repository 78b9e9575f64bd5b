// Damaged and crafted input: a sound payload block and a sound setup.json,
// flipped, cut and extended many times over. Every result must be one of the
// stated answers, and nothing may read outside the bytes it was given (the
// asan build checks that: each input lies in a heap block of its own size).
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "local.hpp"
#include "payload.hpp"
#include "payload_fixtures.hpp"

namespace kestrune::setup {
namespace {

constexpr int kRounds = 100000;

// One random change: bytes flipped or replaced, a cut, an extension, or a
// stretch dropped or doubled. The JSON's own bytes are favoured where a
// change would otherwise only break the frame.
std::string mutate(std::string s, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  static constexpr char kJson[] = "{}[],:\"\\ 0123456789-+.eEtrufalsn\x00\x7f\x80\xff";
  const int changes = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < changes; ++i) {
    switch (rng() % 6) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:
        if (!s.empty()) s[pick(s.size())] = kJson[pick(sizeof kJson - 1)];
        break;
      case 2:
        s.resize(pick(s.size() + 1));
        break;
      case 3:
        for (std::size_t n = 1 + pick(16); n > 0; --n) s.push_back(static_cast<char>(rng()));
        break;
      case 4: {
        const std::size_t at = pick(s.size() + 1);
        s.erase(at, pick(s.size() - at + 1));
        break;
      }
      case 5: {
        const std::size_t at = pick(s.size() + 1);
        s.insert(at, s.substr(at, pick(32)));
        break;
      }
    }
  }
  return s;
}

// The bytes in a heap block of exactly their size, so any read past them is
// caught.
std::unique_ptr<std::uint8_t[]> exact_copy(const std::string& s) {
  auto copy = std::make_unique<std::uint8_t[]>(s.size());
  std::copy(s.begin(), s.end(), copy.get());
  return copy;
}

TEST(Mutation, DamagedPayloadBlocksGiveTheDamageSentenceOrASoundPayload) {
  const std::string sound = testing::block_of(testing::sound_manifest().dump(), testing::sound_area());
  std::mt19937_64 rng(13);
  int installs = 0, broken = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string block = mutate(sound, rng);
    const auto bytes = exact_copy(block);
    const PayloadOutcome outcome = read_payload(ByteView(bytes.get(), block.size()));
    switch (outcome.kind) {
      case PayloadOutcome::Kind::empty:
        ASSERT_TRUE(block.empty()) << "round " << round;
        break;
      case PayloadOutcome::Kind::broken:
        ASSERT_EQ(outcome.message, kSetupDamaged) << "round " << round;
        ASSERT_FALSE(outcome.payload);
        ++broken;
        break;
      case PayloadOutcome::Kind::install: {
        ASSERT_TRUE(outcome.payload) << "round " << round;
        const Payload& p = *outcome.payload;
        ASSERT_FALSE(p.manifest.apps.empty());
        ASSERT_LE(p.blob_start, block.size());
        // Both ends of every blob are the block's bytes at its range.
        for (const Blob* b : {&p.manifest.core, &p.manifest.apps.front().installer, &p.manifest.apps.back().installer}) {
          const ByteView v = blob_bytes(p, *b);
          ASSERT_EQ(v.size(), b->length);
          if (v.empty()) continue;
          const std::size_t at = p.blob_start + b->offset;
          ASSERT_EQ(v.front(), static_cast<std::uint8_t>(block[at])) << "round " << round;
          ASSERT_EQ(v.back(), static_cast<std::uint8_t>(block[at + b->length - 1])) << "round " << round;
        }
        ++installs;
        break;
      }
    }
  }
  // Both answers must have come up often, or the changes never reached the
  // manifest's rules.
  EXPECT_GT(installs, 1000);
  EXPECT_GT(broken, 1000);
}

TEST(Mutation, DamagedInstallRecordsAreRefusedOrReadWhole) {
  const std::string sound = local_json({"reader", "Kestrune Reader", "Kestrune Reader", "kestrune-reader.exe", "1.0.1",
                                        "data:image/png;base64,iVBORw0KGgo=", "Reading copies stay.\n\"Ok\"\\"});
  std::mt19937_64 rng(103);
  int read = 0, refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string text = mutate(sound, rng);
    const auto bytes = exact_copy(text);
    Local local;
    const auto fault = read_local(std::string_view(reinterpret_cast<const char*>(bytes.get()), text.size()), local);
    if (fault) {
      ASSERT_FALSE(fault->empty()) << "round " << round;
      ++refused;
    } else {
      // What was read writes out as a record that reads back the same.
      Local again;
      ASSERT_EQ(read_local(local_json(local), again), std::nullopt) << "round " << round;
      ASSERT_EQ(again, local);
      ++read;
    }
  }
  EXPECT_GT(read, 1000);
  EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace kestrune::setup

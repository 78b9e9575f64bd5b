// Reading the payload block: a 50-app manifest (each app with an icon the
// size of the shipped one) before a 3 MB blob area, against nlohmann's plain
// parse of the same manifest alone.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "payload.hpp"

namespace {

using namespace kestrune::setup;

// Size of the blob area placed after the manifest: 3 × 1024 × 1024 = 3,145,728 bytes, all filled
// with 0x5A.
constexpr std::uint64_t kArea = 3 * 1024 * 1024;

const std::string& manifest_text() {
  // Built once, on the first call, through a function-local static, so both benchmarks use the
  // same text and building it stays outside the timed loops.
  static const std::string text = [] {
    nlohmann::ordered_json apps = nlohmann::ordered_json::array();
    // The icon's data URI carries 23,624 'A' characters, so each of the 50 apps holds about 23 KB
    // of string.
    const std::string icon = "data:image/png;base64," + std::string(23624, 'A');
    for (int i = 0; i < 50; ++i) {
      const std::string id = "app" + std::to_string(i);
      nlohmann::ordered_json files = nlohmann::ordered_json::array();
      for (int f = 0; f < 3; ++f) files.push_back({{"path", id + "-file" + std::to_string(f) + ".dll"}, {"bytes", 440180}});
      // App i's installer starts at 1048576 + i × 1000: app 0 begins where the core's 1,048,576
      // bytes end, and app 49 ends at 1,098,576, inside the 3 MB area.
      apps.push_back({{"id", id}, {"name", "Kestrune " + id}, {"product", "Kestrune " + id},
                      {"exe", id + ".exe"}, {"version", "1.0.1"}, {"icon", icon},
                      {"about", "Read a copy and mark it."},
                      {"keeps", "Reading copies stay where you saved them. Only the program is removed."},
                      {"files", std::move(files)},
                      {"installer", {{"offset", 1048576 + i * 1000}, {"length", 1000}}}});
    }
    const nlohmann::ordered_json m = {{"package", {{"id", "reader"}, {"name", "Kestrune Reader"}}},
                                      {"core", {{"offset", 0}, {"length", 1048576}}},
                                      {"apps", std::move(apps)}};
    return m.dump();
  }();
  return text;
}

const std::vector<std::uint8_t>& block() {
  static const std::vector<std::uint8_t> bytes = [] {
    const std::string& m = manifest_text();
    std::vector<std::uint8_t> b = {'K', 'S', 'S', 'E', 'T', 'U', 'P', '1'};
    // Writes the manifest size as four bytes, least significant first; a size of 123,456
    // (0x0001E240) becomes 0x40, 0xE2, 0x01, 0x00.
    for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<std::uint8_t>(m.size() >> shift & 0xFF));
    b.insert(b.end(), m.begin(), m.end());
    // The blob area follows the 8-byte tag, the 4-byte length and the manifest.
    b.resize(b.size() + kArea, 0x5A);
    return b;
  }();
  return bytes;
}

void BM_ReadPayload(benchmark::State& state) {
  const std::vector<std::uint8_t>& b = block();
  for (auto _ : state) {
    PayloadOutcome outcome = read_payload(ByteView(b.data(), b.size()));
    // A block that does not read as an install marks the run as an error, so a fast rejection is
    // not reported as a time.
    if (outcome.kind != PayloadOutcome::Kind::install) state.SkipWithError("the block did not read");
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["manifest_bytes"] = static_cast<double>(manifest_text().size());
  state.counters["block_bytes"] = static_cast<double>(b.size());
  // Counts only the manifest bytes, not the 3 MB area, so this throughput compares directly with
  // the plain parse below.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest_text().size()));
}
BENCHMARK(BM_ReadPayload)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseOfTheManifest(benchmark::State& state) {
  const std::string& m = manifest_text();
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(m);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m.size()));
}
BENCHMARK(BM_NlohmannParseOfTheManifest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

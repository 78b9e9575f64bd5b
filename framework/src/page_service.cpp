// The page service's decoding half: the Brotli bytes of the asset table
// turned back into files and answered with their content type and policy.
#include <brotli/decode.h>

#include <array>
#include <memory>

#include "kestrune/fw/assets.hpp"

namespace kestrune::fw {

// The whole asset is fed to one decoder at once and drained through a 64 KiB buffer. Each pass
// appends the bytes written, which is the buffer size minus `available_out`, and loops again only
// while the decoder wants more room. Because no further input exists, "needs more input" means the
// data was cut short.
std::optional<std::string> decompress(const Asset& asset) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = asset.data.size();
  const std::uint8_t* next_in = asset.data.data();
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or input that ends too soon
  }
}

PageResponse serve_asset(const AssetTable& table, std::string_view policy, std::string_view path) {
  // Query and fragment are dropped before the lookup, so "/app.html?x=1#top" finds "/app.html"; a
  // path with neither is used whole.
  const auto key = path.substr(0, path.find_first_of("?#"));
  const Asset* asset = table.find(key);
  if (!asset) return {404, "text/plain; charset=utf-8", "not found", std::nullopt};
  auto body = decompress(*asset);
  if (!body) return {500, "text/plain; charset=utf-8", "damaged asset", std::nullopt};
  PageResponse response{200, content_type_for(key), std::move(*body), std::nullopt};
  // Only names ending in ".html" get a content security policy carrying that page's hashes; every
  // other asset leaves it unset.
  if (key.size() >= 5 && key.substr(key.size() - 5) == ".html") {
    const auto hashes = table.hashes_for_page(key);
    response.content_security_policy = policy_with_hashes(policy, hashes);
  }
  return response;
}

}  // namespace kestrune::fw

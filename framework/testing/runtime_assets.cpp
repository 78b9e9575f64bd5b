/*
 * Brotli-compresses each added file at default quality and window, appends keys, bytes and script
 * hashes to deques, and after every change rebuilds the key-sorted asset list, the hash views and
 * the table built over both.
 */
#include "runtime_assets.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <stdexcept>

namespace kestrune::fw::testing {

RuntimeAssets::RuntimeAssets(const std::map<std::string, std::string>& files) {
  for (const auto& [key, plain] : files) add(key, plain);
}

void RuntimeAssets::add(std::string key, const std::string& plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data())) {
    throw std::runtime_error("brotli could not compress " + key);
  }
  // Trims the worst-case buffer down to the length Brotli reported writing.
  out.resize(size);
  add_raw(std::move(key), std::move(out));
}

void RuntimeAssets::add_raw(std::string key, std::vector<unsigned char> bytes) {
  keys_.push_back(std::move(key));
  bytes_.push_back(std::move(bytes));
  rebuild();
}

void RuntimeAssets::add_script_hash(std::string hash) {
  hash_texts_.push_back(std::move(hash));
  rebuild();
}

void RuntimeAssets::rebuild() {
  assets_.clear();
  for (std::size_t i = 0; i < keys_.size(); ++i) assets_.push_back({keys_[i], bytes_[i]});
  // Sorted by key after every add, whatever order files came in; equal keys both stay, in no fixed
  // order.
  std::sort(assets_.begin(), assets_.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  // The views point into hash_texts_, a deque whose push_back leaves earlier elements in place, so
  // they stay valid.
  hashes_.assign(hash_texts_.begin(), hash_texts_.end());
  table_ = AssetTable{assets_, hashes_, {}};
}

}  // namespace kestrune::fw::testing

// Owners of what Windows hands out and must be given back: a kernel object's
// HANDLE (closed with CloseHandle) and an open registry key (RegCloseKey).
// One owner each, moved but never copied, so a handle is given back exactly
// once, on every path out of the code that holds it.
#pragma once

#include <windows.h>

#include <utility>

namespace kestrune::fw {

// Holds one `Raw` value and gives it back through `Kind::close` when it
// goes. A value `Kind::held` does not count as one (a null HANDLE, or
// INVALID_HANDLE_VALUE, which the file functions answer for none) is kept
// but never closed.
template <class Kind>
class Owned {
 public:
  using Raw = typename Kind::Raw;

  Owned() = default;
  explicit Owned(Raw raw) noexcept : raw_(raw) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : raw_(std::exchange(other.raw_, Raw{})) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(std::exchange(other.raw_, Raw{}));
    return *this;
  }
  ~Owned() { reset(); }

  Raw get() const noexcept { return raw_; }
  explicit operator bool() const noexcept { return Kind::held(raw_); }

  // Where a call that opens one writes it: whatever was held goes first.
  Raw* out() noexcept {
    reset();
    return &raw_;
  }

  // Gives up ownership without closing: the caller (or a child process
  // that inherited it) has it now.
  Raw release() noexcept { return std::exchange(raw_, Raw{}); }

  // Closes what is held, if anything, and holds `raw` instead.
  void reset(Raw raw = Raw{}) noexcept {
    const Raw old = std::exchange(raw_, raw);
    if (Kind::held(old)) Kind::close(old);
  }

 private:
  Raw raw_{};
};

struct KernelObject {
  using Raw = HANDLE;
  static bool held(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { CloseHandle(h); }
};

struct RegistryKey {
  using Raw = HKEY;
  static bool held(HKEY key) noexcept { return key != nullptr; }
  static void close(HKEY key) noexcept { RegCloseKey(key); }
};

using UniqueHandle = Owned<KernelObject>;
using UniqueKey = Owned<RegistryKey>;

}  // namespace kestrune::fw

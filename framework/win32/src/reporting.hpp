// How the window and its web view word a failure of the runtime or of the
// system: written to the error stream when nobody waits for it, or handed
// back as the text of a failed step of making a window.
#pragma once

#include <windows.h>

#include <iostream>
#include <string>

#include "kestrune/fw/windows_error.hpp"

namespace kestrune::fw::win32_backend {

// Writes a failure that nobody waits for to the error stream, in the
// layer's own words.
inline void report(const char* what, HRESULT result) {
  std::cerr << "kestrune: the web view could not " << what << ": " << hresult_text(result) << "\n";
}

// The text of a failed step of making a window.
inline std::string failure(const char* what, HRESULT result) {
  return std::string("the web view could not ") + what + ": " + hresult_text(result);
}

}  // namespace kestrune::fw::win32_backend

// The system's own words for what went wrong, in the one form every Windows
// piece of the programs shows them: the message, then the number it stands
// for in brackets, so a user can quote either.
#pragma once

#include <windows.h>

#include <string>

namespace kestrune::fw {

// The system's message for `code` (a Win32 error number or an HRESULT),
// without the line break and blanks it ends with; empty when the system has
// none.
std::string system_message(DWORD code);

// "{message} (os error {code})" for a Win32 error number; "Unknown error"
// stands for a message the system does not have.
std::string os_error_text(DWORD code);

// "{message} (HRESULT 0x{eight hex digits})" for a failed COM call, the
// message without its closing full stop, as it stands inside a sentence of
// ours; "an error of the system web view" stands for a message the system
// does not have (the web view's own codes have none).
std::string hresult_text(HRESULT result);

}  // namespace kestrune::fw

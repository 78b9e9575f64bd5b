// A program for the shipped programs' link check (cmake/check_program.cmake):
// it takes random bytes from bcrypt.dll, a library that is not one of the
// system's KnownDLLs, or, built with KESTRUNE_KNOWN_ONLY, from advapi32.
#include <windows.h>
#ifdef KESTRUNE_KNOWN_ONLY
#include <ntsecapi.h>
#else
#include <bcrypt.h>
#endif

int wmain() {
  unsigned char bytes[16];
#ifdef KESTRUNE_KNOWN_ONLY
  return RtlGenRandom(bytes, sizeof bytes) ? 0 : 1;
#else
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)) ? 0 : 1;
#endif
}

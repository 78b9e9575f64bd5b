// A runtime library without the entry point, as a damaged or foreign
// install would have: the host must say so and fail.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

# Checks a shipped Windows program as linked, from its PE headers:
#
#   cmake -DOBJDUMP=TOOL -DPROGRAM=FILE -P check_program.cmake
#
# - every library it imports is one the system keeps in its KnownDLLs list,
#   which it always loads from its own folder. Any other import is looked
#   for first beside the program, before its first line runs, so a library
#   of that name left in a download folder would run inside the setup, which
#   runs elevated. A program that needs another library loads it itself,
#   from the system's folder (LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32).
# - it is marked terminal-server aware, so that a terminal server gives it
#   the system's own Windows folder rather than a per-user copy.
# Fails with the offending imports or the missing mark.
if(NOT OBJDUMP OR NOT PROGRAM)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=TOOL -DPROGRAM=FILE -P check_program.cmake")
endif()

# Windows 10's KnownDLLs (HKLM\System\CurrentControlSet\Control\Session
# Manager\KnownDLLs), and ntdll.dll, which every process has before any
# search. Lower case.
set(known_dlls
  advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll imagehlp.dll
  imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll
  sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll ntdll.dll)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${PROGRAM}: its headers could not be read")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${headers}")
if(NOT names)
  message(FATAL_ERROR "${PROGRAM}: no imports were found in its headers")
endif()
set(refused "")
foreach(line IN LISTS names)
  string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  list(FIND known_dlls "${lower}" at)
  if(at EQUAL -1)
    list(APPEND refused "${name}")
  endif()
endforeach()
# The reasons go out as plain lines (NOTICE), unwrapped, before the failure.
if(refused)
  list(JOIN refused ", " refused)
  message(NOTICE "${PROGRAM}: imports that are not KnownDLLs: ${refused}")
  message(FATAL_ERROR "a shipped program imports libraries the system does not keep as KnownDLLs")
endif()

if(NOT headers MATCHES "TERMINAL_SERVICE_AWARE")
  message(NOTICE "${PROGRAM}: not marked terminal-server aware (link it with --tsaware)")
  message(FATAL_ERROR "a shipped program is not marked terminal-server aware")
endif()

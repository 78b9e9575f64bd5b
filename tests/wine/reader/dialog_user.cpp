// The user at the system's open dialog, for tests of a Windows program's
// real file dialog under Wine: waits for the next file dialog to show on the
// desktop, types the path into its file name box and presses Open, or
// presses Cancel, as a person would, and ends once the dialog has gone.
//
//   dialog-user PATH      answers with PATH
//   dialog-user --cancel  cancels
//
// Exit code 0 when the dialog was answered and has gone, 1 when none showed
// within a minute (or it stayed after the answer), 2 for a bad command line.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// The controls of the system's file dialog (the common dialog's own ids,
// which Wine's dialog keeps): the file name box and the file type list.
constexpr int kFileNameBox = 1152;
constexpr int kFileTypeList = 1136;
constexpr DWORD kLimitMs = 60'000;
constexpr DWORD kLookEveryMs = 25;

struct Search {
  HWND found = nullptr;
};

bool is_file_dialog(HWND window) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (std::wstring(name) != L"#32770" || !IsWindowVisible(window) || !IsWindowEnabled(window)) return false;
  const HWND box = GetDlgItem(window, kFileNameBox);
  return box && IsWindowVisible(box) && GetDlgItem(window, kFileTypeList) && GetDlgItem(window, IDOK) &&
         GetDlgItem(window, IDCANCEL);
}

BOOL CALLBACK look(HWND window, LPARAM context) {
  if (!is_file_dialog(window)) return TRUE;
  reinterpret_cast<Search*>(context)->found = window;
  return FALSE;
}

HWND wait_for_dialog() {
  const ULONGLONG until = GetTickCount64() + kLimitMs;
  while (GetTickCount64() < until) {
    Search search;
    EnumWindows(look, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    Sleep(kLookEveryMs);
  }
  return nullptr;
}

bool wait_until_gone(HWND dialog) {
  const ULONGLONG until = GetTickCount64() + kLimitMs;
  while (GetTickCount64() < until) {
    if (!IsWindow(dialog) || !IsWindowVisible(dialog)) return true;
    Sleep(kLookEveryMs);
  }
  return false;
}

void press(HWND dialog, int button) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: dialog-user PATH | --cancel\n", stderr);
    return 2;
  }
  const std::wstring answer = argv[1];
  const HWND dialog = wait_for_dialog();
  if (!dialog) {
    std::fputs("dialog-user: no file dialog showed\n", stderr);
    return 1;
  }
  if (answer == L"--cancel") {
    press(dialog, IDCANCEL);
  } else {
    // Typed into the box: the dialog reads the box when Open is pressed.
    SendMessageW(GetDlgItem(dialog, kFileNameBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.c_str()));
    press(dialog, IDOK);
  }
  if (!wait_until_gone(dialog)) {
    std::fputs("dialog-user: the file dialog stayed\n", stderr);
    return 1;
  }
  return 0;
}

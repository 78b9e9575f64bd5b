// The open dialog: the system's own file dialog (IFileOpenDialog), modal to
// its window, picking files by the filters given or, with FOS_PICKFOLDERS,
// a folder. It is shown from the message loop, never inside the page's
// call, and answered there.
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <system_error>

#include "com_objects.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "win32_window_system.hpp"

namespace kestrune::fw::win32_backend {

namespace {

// "proof" gives "*.proof"; "*" gives every file. The dialog matches
// without regard to case, as Windows names do.
std::wstring pattern_of(const DialogFilter& filter) {
  std::wstring pattern;
  for (const auto& extension : filter.extensions) {
    if (!pattern.empty()) pattern += L';';
    pattern += extension == "*" ? std::wstring(L"*.*") : L"*." + wide(extension);
  }
  return pattern.empty() ? std::wstring(L"*.*") : pattern;
}

ComPtr<IShellItem> shell_item(const std::wstring& path) {
  ComPtr<IShellItem> item;
  if (FAILED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_PPV_ARGS(&item)))) return nullptr;
  return item;
}

std::optional<std::string> file_system_path(IShellItem* item) {
  CoTaskText path;
  if (!item || FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, path.out()))) return std::nullopt;
  return utf8(path.str());
}

// A setting of the dialog that did not take: the dialog still shows, as the
// system's defaults have it.
void check(const char* what, HRESULT result) {
  if (FAILED(result)) std::cerr << "kestrune: the open dialog could not " << what << ": " << hresult_text(result) << "\n";
}

// Shows the dialog and waits for it; the paths chosen, or none. `showing`
// gets the dialog just before it shows.
std::optional<std::vector<std::string>> show_open_dialog(HWND owner, const OpenDialogOptions& options,
                                                         const std::function<void(IFileOpenDialog*)>& showing) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  if (FAILED(result)) {
    std::cerr << "kestrune: the open dialog could not be made: " << hresult_text(result) << "\n";
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS flags = 0;
  result = dialog->GetOptions(&flags);
  check("read its options", result);
  if (SUCCEEDED(result)) {
    flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    flags |= options.directory ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
    if (options.multiple) flags |= FOS_ALLOWMULTISELECT;
    check("take its options", dialog->SetOptions(flags));
  }
  if (!options.title.empty()) check("take its title", dialog->SetTitle(wide(options.title).c_str()));
  // The filters' texts must stand while the dialog holds them.
  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  if (!options.directory && !options.filters.empty()) {
    for (const auto& filter : options.filters) {
      names.push_back(wide(filter.name));
      patterns.push_back(pattern_of(filter));
    }
    std::vector<COMDLG_FILTERSPEC> specs;
    for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
    check("take its filters", dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data()));
  }
  if (!options.default_path.empty()) {
    const std::filesystem::path path(wide(options.default_path));
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      if (auto folder = shell_item(path.wstring())) check("start in its folder", dialog->SetFolder(folder.Get()));
    } else {
      if (auto folder = shell_item(path.parent_path().wstring())) {
        check("start in its folder", dialog->SetFolder(folder.Get()));
      }
      if (!options.directory) check("name its file", dialog->SetFileName(path.filename().wstring().c_str()));
    }
  }
  showing(dialog.Get());
  result = dialog->Show(owner);
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(result)) {
    std::cerr << "kestrune: the open dialog failed: " << hresult_text(result) << "\n";
    return std::nullopt;
  }
  std::vector<std::string> chosen;
  ComPtr<IShellItemArray> items;
  if (options.multiple && SUCCEEDED(dialog->GetResults(&items))) {
    DWORD count = 0;
    check("count its choices", items->GetCount(&count));
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IShellItem> item;
      if (SUCCEEDED(items->GetItemAt(i, &item))) {
        if (auto path = file_system_path(item.Get())) chosen.push_back(std::move(*path));
      }
    }
  } else {
    ComPtr<IShellItem> item;
    if (SUCCEEDED(dialog->GetResult(&item))) {
      if (auto path = file_system_path(item.Get())) chosen.push_back(std::move(*path));
    }
  }
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

}  // namespace

void Win32WindowSystem::open_dialog(const std::string& label, const OpenDialogOptions& options,
                                    std::function<void(DialogAnswer)> done) {
  // The dialog runs a loop of its own until it is answered: it starts from
  // the message loop, so that the page's call that asked for it has
  // returned to the runtime first.
  post([this, label, options, done = std::move(done)] {
    Win32Window* owner = find_window(label);
    // A dialog without its window would stand on its own, owned by nobody,
    // answering a page that is gone.
    if (!owner || !owner->hwnd()) return done(DialogAnswer::refused("the window " + label + " is gone"));
    // A second dialog would run inside the first one's loop, stacked on the
    // same window, and the first could not be answered before it.
    if (!dialog_owners_.insert(label).second) {
      return done(DialogAnswer::refused("the window " + label + " is showing an open dialog already"));
    }
    struct Shown {
      Win32WindowSystem& system;
      const std::string& label;
      ~Shown() {
        system.dialog_owners_.erase(label);
        system.open_dialogs_.erase(label);
      }
    } shown{*this, label};
    auto chosen = show_open_dialog(owner->hwnd(), options,
                                   [this, &label](IFileOpenDialog* dialog) { open_dialogs_[label] = dialog; });
    // The answer goes to the page that asked; once that page has gone, its
    // bridge hands it to nobody.
    done(DialogAnswer(std::move(chosen)));
  });
}

void Win32WindowSystem::close_dialog(std::string_view label) {
  auto it = open_dialogs_.find(label);
  if (it == open_dialogs_.end()) return;
  // Its Show returns from its own loop, as if the person had cancelled.
  if (const HRESULT result = it->second->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED)); FAILED(result)) {
    std::cerr << "kestrune: window " << label << ": the open dialog of its gone page could not be closed: "
              << hresult_text(result) << "\n";
  }
}

}  // namespace kestrune::fw::win32_backend

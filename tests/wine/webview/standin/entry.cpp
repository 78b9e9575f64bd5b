// The runtime's entry point and the environment.
#include "protocol.hpp"
#include "standin.hpp"

#include <cwctype>
#include <filesystem>

namespace kestrune::webview_standin {

namespace {

std::vector<std::function<void()>>& held_completions() {
  static std::vector<std::function<void()>> held;
  return held;
}

// A controller's completion, held back while the runtime is told to hold
// them (KESTRUNE_WEBVIEW_HOLD), else posted at once.
void hold_or_post(std::function<void()> completion) {
  // The variable is read anew for each completion, so setting or clearing it between calls changes
  // which completions are held.
  if (environment_variable(kHoldVariable).empty()) {
    Dispatcher::current().post(std::move(completion));
  } else {
    held_completions().push_back(std::move(completion));
  }
}

}  // namespace

namespace {

// Each ended environment keeps a reference here, so its address cannot be reused by another object
// while the comparison relies on it.
std::vector<ComPtr<ICoreWebView2Environment>>& ended_environments() {
  static std::vector<ComPtr<ICoreWebView2Environment>> ended;
  return ended;
}

}  // namespace

void end_browser_process(ICoreWebView2Environment* environment) {
  // The environment is added only once.
  if (environment != nullptr && !browser_process_ended(environment)) ended_environments().emplace_back(environment);
}

bool browser_process_ended(ICoreWebView2Environment* environment) {
  for (const auto& ended : ended_environments()) {
    if (ended.Get() == environment) return true;
  }
  return false;
}

void release_held_completions() {
  // A moved-from vector is left in an unspecified state, so it is cleared explicitly. The
  // completions are then posted rather than run, and they run later in their original order.
  auto held = std::move(held_completions());
  held_completions().clear();
  for (auto& completion : held) Dispatcher::current().post(std::move(completion));
}

class Environment final : public Com<ICoreWebView2Environment, ICoreWebView2Environment> {
 public:
  Environment(Place place, std::wstring folder) : place_(place), folder_(std::move(folder)) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // The call is recorded and the thread checked first. Then come the null handler (E_POINTER), a
    // dead parent (E_INVALIDARG) and an ended browser process.
    if (HRESULT hr = enter(place_, nullptr, "CreateCoreWebView2Controller", {handle(parent)}); FAILED(hr)) return hr;
    if (handler == nullptr) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    if (browser_process_ended(this)) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // These references keep the environment and the host's handler alive until the completion
    // runs, even if the host releases them first.
    ComPtr<Environment> self(this);
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
    hold_or_post([self, done, parent] {
      int index = -1;
      ComPtr<ICoreWebView2Controller> controller;
      HRESULT result = S_OK;
      // Both conditions are checked again here, because a held or posted completion runs later,
      // when the parent may be gone or the browser process ended.
      if (!IsWindow(parent)) {
        result = HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
      } else if (browser_process_ended(self.Get())) {
        // Its browser process ended while the view was on its way.
        result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      } else {
        controller = make_controller(self.Get(), parent, &index);
      }
      // The index stays -1 on failure, which is recorded as a null view.
      record_event(-1, "ControllerCompleted", {{"view", index < 0 ? Json(nullptr) : Json(index)}, {"result", hresult_text(result)}});
      done->Invoke(result, controller.Get());
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (HRESULT hr = enter(place_, nullptr, "CreateWebResourceResponse", {num(status), str(reason), str(headers)});
        FAILED(hr)) {
      return hr;
    }
    return make_response(place_, content, status, reason, headers, response);
  }

  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    if (HRESULT hr = enter(place_, nullptr, "get_BrowserVersionString"); FAILED(hr)) return hr;
    return co_string(wide(browser_version()), version);
  }

  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                           EventRegistrationToken* token) override {
    if (HRESULT hr = enter(place_, nullptr, "add_NewBrowserVersionAvailable"); FAILED(hr)) return hr;
    // Never raised: the stand-in is never updated under a running program.
    if (handler == nullptr || token == nullptr) return E_POINTER;
    // The handler is never stored; token 0 is never given out by Handlers.
    token->value = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    // The removal is only recorded; no handler was ever stored for this event.
    return enter(place_, nullptr, "remove_NewBrowserVersionAvailable", {num(token.value)});
  }

  const Place& place() const { return place_; }

  // The version variable wins. Otherwise the name of the folder two levels above the library's own
  // folder is used. It counts only if it starts with a digit and contains a dot; a name like "bin"
  // falls back to kInstalledVersion.
  static std::string browser_version() {
    std::string version = environment_variable(kVersionVariable);
    if (!version.empty()) return version;
    // The library sits at <version>\EBWebView\x64\EmbeddedBrowserWebView.dll.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&Environment::browser_version), &module);
    wchar_t path[MAX_PATH * 4];
    DWORD size = GetModuleFileNameW(module, path, static_cast<DWORD>(std::size(path)));
    std::filesystem::path folder = std::filesystem::path(std::wstring(path, size)).parent_path();
    std::wstring name = folder.parent_path().parent_path().filename().wstring();
    if (!name.empty() && std::iswdigit(name.front()) && name.find(L'.') != std::wstring::npos) return utf8(name);
    return kInstalledVersion;
  }

 private:
  Place place_;
  std::wstring folder_;
};

namespace {

// The host's options, read through their interfaces, as the log shows them.
Json read_options(IUnknown* options) {
  // Defaults stand in for anything the options cannot report, so every record has the same keys.
  Json out = {{"additionalBrowserArguments", ""},
              {"language", ""},
              {"targetCompatibleBrowserVersion", ""},
              {"allowSingleSignOnUsingOSPrimaryAccount", 0},
              {"customSchemes", nullptr}};
  if (options == nullptr) return out;
  // Each string is freed right after it is read, and null reads as empty.
  auto take = [](LPWSTR text) {
    std::string value = text == nullptr ? std::string() : utf8(text);
    CoTaskMemFree(text);
    return value;
  };
  ComPtr<ICoreWebView2EnvironmentOptions> first;
  // Each getter is tried on its own; one that fails leaves its default in place.
  if (SUCCEEDED(options->QueryInterface(IID_PPV_ARGS(&first)))) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(first->get_AdditionalBrowserArguments(&text))) out["additionalBrowserArguments"] = take(text);
    text = nullptr;
    if (SUCCEEDED(first->get_Language(&text))) out["language"] = take(text);
    text = nullptr;
    if (SUCCEEDED(first->get_TargetCompatibleBrowserVersion(&text))) out["targetCompatibleBrowserVersion"] = take(text);
    BOOL sso = FALSE;
    if (SUCCEEDED(first->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso))) {
      out["allowSingleSignOnUsingOSPrimaryAccount"] = sso ? 1 : 0;
    }
  }
  ComPtr<ICoreWebView2EnvironmentOptions4> fourth;
  // customSchemes stays null when this interface is withheld or missing. It becomes an array,
  // perhaps empty, once the interface is read.
  if (!lacks("ICoreWebView2EnvironmentOptions4") && SUCCEEDED(options->QueryInterface(IID_PPV_ARGS(&fourth)))) {
    Json schemes = Json::array();
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    // The caller owns the array and each registration in it: each is released, and both arrays are
    // freed with CoTaskMemFree.
    if (SUCCEEDED(fourth->GetCustomSchemeRegistrations(&count, &list)) && list != nullptr) {
      for (UINT32 i = 0; i < count; ++i) {
        ICoreWebView2CustomSchemeRegistration* registration = list[i];
        if (registration == nullptr) continue;
        Json scheme = {{"scheme", ""}, {"treatAsSecure", 0}, {"hasAuthorityComponent", 0}, {"allowedOrigins", Json::array()}};
        LPWSTR text = nullptr;
        if (SUCCEEDED(registration->get_SchemeName(&text))) scheme["scheme"] = take(text);
        BOOL flag = FALSE;
        if (SUCCEEDED(registration->get_TreatAsSecure(&flag))) scheme["treatAsSecure"] = flag ? 1 : 0;
        flag = FALSE;
        if (SUCCEEDED(registration->get_HasAuthorityComponent(&flag))) scheme["hasAuthorityComponent"] = flag ? 1 : 0;
        UINT32 origins = 0;
        LPWSTR* origin_list = nullptr;
        if (SUCCEEDED(registration->GetAllowedOrigins(&origins, &origin_list)) && origin_list != nullptr) {
          for (UINT32 j = 0; j < origins; ++j) scheme["allowedOrigins"].push_back(take(origin_list[j]));
          CoTaskMemFree(origin_list);
        }
        registration->Release();
        schemes.push_back(std::move(scheme));
      }
      CoTaskMemFree(list);
    }
    out["customSchemes"] = std::move(schemes);
  }
  return out;
}

// Two spellings of the same folder map to one key. The path is made absolute, its trailing
// separators are trimmed, slashes become backslashes, and it is lowercased; "C:/Data/" becomes
// "c:\data". A root such as "c:\" keeps its separator. If the call fails or the buffer is too
// small, the raw folder is used instead.
std::wstring folder_key(const std::wstring& folder) {
  wchar_t full[MAX_PATH * 4];
  DWORD size = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  std::wstring key = size > 0 && size < std::size(full) ? std::wstring(full, size) : folder;
  while (key.size() > 3 && (key.back() == L'\\' || key.back() == L'/')) key.pop_back();
  for (auto& c : key) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
  return key;
}

// The options each data folder of this process is in use with.
std::map<std::wstring, std::string>& folders_in_use() {
  // Each key maps to the dumped options the folder was first used with.
  static std::map<std::wstring, std::string> folders;
  return folders;
}

std::wstring default_folder() {
  // The runtime's own default: beside the program, named after it.
  wchar_t path[MAX_PATH * 4];
  // The program's full path gets a suffix: C:\App\host.exe gives C:\App\host.exe.WebView2.
  DWORD size = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return std::wstring(path, size) + L".WebView2";
}

}  // namespace

}  // namespace kestrune::webview_standin

using namespace kestrune::webview_standin;

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The call is recorded before any check, so even a rejected call is logged.
  record_call(-1, "CreateWebViewEnvironmentWithOptionsInternal",
              {num(check_running_instance ? 1 : 0), num(runtime_type), str(user_data_folder)});
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  HRESULT apartment = CoGetApartmentType(&type, &qualifier);
  if (FAILED(apartment)) return apartment;
  // A thread with no COM initialization sits in the implicit MTA and gets CO_E_NOTINITIALIZED. An
  // explicit MTA or any other non-STA apartment gets RPC_E_CHANGED_MODE.
  if (type == APTTYPE_MTA && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA) return CO_E_NOTINITIALIZED;
  if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
  if (handler == nullptr) return E_POINTER;
  // The relay comes first, so that its peer sees the options too.
  HRESULT driven = start_page_driver();

  Json read = read_options(options);
  record_event(-1, "EnvironmentOptions", read);
  // The real runtime also takes settings from the process's environment:
  // every one that is set is told, so a test sees what the host left there.
  if (Json variables = runtime_variables(); !variables.empty()) record_event(-1, "RuntimeVariables", variables);

  // A null or empty folder means the default one.
  std::wstring folder = user_data_folder != nullptr && *user_data_folder != L'\0' ? user_data_folder : default_folder();
  HRESULT result = S_OK;
  // Base 0 accepts either "0x..." hex or decimal. A forced failure skips both the folder's
  // creation and its registration.
  std::string failure = environment_variable(kFailVariable);
  if (!failure.empty()) {
    result = static_cast<HRESULT>(std::stoul(failure, nullptr, 0));
  }
  if (SUCCEEDED(result)) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder), error);
    if (error) result = HRESULT_FROM_WIN32(static_cast<DWORD>(error.value()));
  }
  if (SUCCEEDED(result)) {
    std::string key = read.dump();
    // The first use of a folder registers its options. A later use with identical options
    // succeeds; with different options it fails with ERROR_INVALID_STATE.
    auto [entry, inserted] = folders_in_use().emplace(folder_key(folder), key);
    if (!inserted && entry->second != key) result = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  }
  // A driver start failure is reported only when everything else has succeeded.
  if (SUCCEEDED(result)) result = driven;

  // The environment is bound to this thread with no view, so enter rejects its calls from any
  // other thread.
  Place place{GetCurrentThreadId(), -1};
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
  // The handler is always invoked later, from this thread's dispatcher, after S_OK has been
  // returned. Failures too arrive only through it.
  Dispatcher::current().post([done, result, folder, place] {
    ComPtr<Environment> environment;
    // Attach takes over the new object's first reference without adding another.
    if (SUCCEEDED(result)) environment.Attach(new Environment(place, folder));
    record_event(-1, "EnvironmentCompleted", {{"result", hresult_text(result)}, {"folder", utf8(folder)}});
    done->Invoke(result, environment.Get());
  });
  return S_OK;
}

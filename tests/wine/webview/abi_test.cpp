// Our declarations of the web view's COM interfaces against the runtime's
// published table (interfaces.tsv, named by KESTRUNE_WEBVIEW_INTERFACES):
// every member is called through its declaration on an object whose slot N
// records N, so a member declared out of order, left out or given another
// number of parameters fails, as does an identity or a base that differs.
#include <kestrune/fw/win32/webview_abi.hpp>

#include "wine_test.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

namespace wt = kestrune::wine_test;

// The recording object: a vtable whose slot N is a function that notes N.
// Under the x64 calling convention the caller passes and clears every
// argument, so one function taking only `this` stands for any member.
int last_slot = -1;

using Slot = HRESULT(STDMETHODCALLTYPE*)(void*);

// Each instantiation is a separate function, so the table below holds distinct addresses, and the
// number recorded shows which entry a call went through.
template <int N>
HRESULT STDMETHODCALLTYPE note_slot(void*) {
  // slot_called ignores the returned HRESULT and reads this global straight after the call, so the
  // global is the only way the slot comes back.
  last_slot = N;
  // S_OK gives every recorded call an ordinary success return, whatever the member it stands for
  // does.
  return S_OK;
}

// std::make_integer_sequence supplies the pack N as 0, 1, ..., count-1, and the expansion below
// places note_slot<N> at index N.
template <int... N>
constexpr std::array<Slot, sizeof...(N)> make_slots(std::integer_sequence<int, N...>) {
  // Element N is &note_slot<N>. For the sequence 0,1,2 this is {note_slot<0>, note_slot<1>,
  // note_slot<2>}.
  return {&note_slot<N>...};
}

// Built at compile time and covers slots 0 to 127. The deepest member checked here,
// ICoreWebView2_2::get_Environment, lands on 67.
constexpr auto kSlots = make_slots(std::make_integer_sequence<int, 128>{});

// Has the layout of a COM object: its first and only word points at the vtable, which is where a
// virtual call through an interface pointer looks for its function table.
struct Recorder {
  // Points at kSlots, so slot N of any interface pointer aimed at the recorder is note_slot<N>.
  const Slot* vtable = kSlots.data();
} recorder;

// Calls `member` of interface I on the recorder with value-made arguments:
// the slot it landed on.
template <class I, class C, class... A>
int slot_called(HRESULT (STDMETHODCALLTYPE C::*member)(A...)) {
  static_assert(std::is_base_of_v<C, I>);
  // Reset so that a call which never reaches a recorder slot leaves -1, a value no published slot
  // has.
  last_slot = -1;
  // The recorder is treated as an object of type I, so the member-pointer call below dispatches
  // through kSlots.
  I* object = reinterpret_cast<I*>(&recorder);
  (object->*member)(std::remove_cv_t<A>{}...);
  // The index reached in I's vtable. For ICoreWebView2::get_Settings this is 3, coming after
  // IUnknown's three slots.
  return last_slot;
}

// Only the signature matters here. The count leaves out the implicit this, so a member taking (a,
// b) gives 2.
template <class C, class... A>
std::size_t parameters_of(HRESULT (STDMETHODCALLTYPE C::*)(A...)) {
  return sizeof...(A);
}

// One entry per SLOT use: what the declaration says about one member, matched against the Row with
// the same interface and member names.
struct Declared {
  std::string interface_name;
  std::string member;
  // The vtable index the call actually reached, as recorded by note_slot.
  int slot;
  // The number of declared parameters, compared with the table's count of comma-separated entries.
  std::size_t parameters;
};

#define SLOT(I, M) Declared{#I, #M, slot_called<I>(&I::M), parameters_of(&I::M)}

// One entry per DECLARED_INTERFACE use, compared with the first table row of the same interface.
struct Identity {
  std::string interface_name;
  // Taken from __uuidof(I), the identity attached to the declaration itself.
  IID iid;
  // The base exactly as written in the DECLARED_INTERFACE call, compared as text with the table's
  // base column.
  std::string base;
};

// Because the check runs at compile time, a named base that is not an ancestor breaks the build
// rather than the run.
template <class I, class Base>
Identity identity(const char* name, const char* base) {
  // Proves only that Base is some proper ancestor of I, not its direct base. The direct base is
  // pinned by comparing the written name with the table.
  static_assert(std::is_base_of_v<Base, I> && !std::is_same_v<Base, I>, "declared on another base");
  return {name, __uuidof(I), base};
}

#define DECLARED_INTERFACE(I, Base) identity<I, Base>(#I, #Base)

// Formats an IID in braced, uppercase, hyphenated form, which must match the table's iid column
// character for character.
std::string iid_text(const IID& iid) {
  // The text is 38 characters (two braces, 32 hex digits, four hyphens) plus the terminator, which
  // fits in 40.
  char text[40];
  // Data1 gives 8 hex digits and Data2 and Data3 give 4 each. Then come the first two bytes of
  // Data4, a hyphen, and its last six bytes.
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(iid.Data1), iid.Data2, iid.Data3, iid.Data4[0], iid.Data4[1], iid.Data4[2],
                iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6], iid.Data4[7]);
  return text;
}

// One line of the published table after parsing.
struct Row {
  // member comes from column 4 and slot from column 3, as the push_back below orders them.
  std::string interface_name, iid, base, member;
  int slot;
  // Derived from column 5: zero when that cell is empty, otherwise one more than the number of
  // commas in it.
  std::size_t parameters;
};

// Reads the tab-separated table named by KESTRUNE_WEBVIEW_INTERFACES, skipping its first line and
// any blank lines.
std::vector<Row> published_table() {
  // If the file can't be opened, every getline fails and no rows come back. The first test's size
  // assertion reports that case.
  std::ifstream in(wt::host_file("KESTRUNE_WEBVIEW_INTERFACES"));
  std::vector<Row> rows;
  std::string line;
  // The first line is taken as column headings and never parsed.
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    // Strips the carriage return of CRLF line ends. Left in, a row with no parameters would end
    // with "\r" in column 5 and count as one parameter.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines, including one at the end, are skipped so they don't become rows with an empty
    // slot cell.
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::stringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    // getline yields no cell for a trailing empty field, so a row whose parameter list is empty
    // can have only five cells. Padding to six makes cells[5] exist and read as empty; any extra
    // cells are dropped.
    cells.resize(6);
    std::size_t parameters = 0;
    // Parameters are counted by commas: "x,y,z" has two commas and counts 3, and an empty cell
    // counts 0.
    if (!cells[5].empty()) parameters = 1 + static_cast<std::size_t>(std::count(cells[5].begin(), cells[5].end(), ','));
    // std::stoi throws on a slot cell that isn't a number, and that exception fails the calling
    // test.
    rows.push_back({cells[0], cells[1], cells[2], cells[4], std::stoi(cells[3]), parameters});
  }
  return rows;
}

// Each published member must be declared with the same slot and parameter count, and each declared
// member must be published.
TEST(WebViewDeclarations, EveryMemberSitsInItsPublishedSlot) {
  // Each SLOT entry calls its member on the recorder while the vector is built, so every slot is
  // measured before any row is read.
  const std::vector<Declared> declared = {
    SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments),
    SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments),
    SLOT(ICoreWebView2EnvironmentOptions, get_Language),
    SLOT(ICoreWebView2EnvironmentOptions, put_Language),
    SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion),
    SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion),
    SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount),
    SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount),
    SLOT(ICoreWebView2EnvironmentOptions4, GetCustomSchemeRegistrations),
    SLOT(ICoreWebView2EnvironmentOptions4, SetCustomSchemeRegistrations),
    SLOT(ICoreWebView2CustomSchemeRegistration, get_SchemeName),
    SLOT(ICoreWebView2CustomSchemeRegistration, get_TreatAsSecure),
    SLOT(ICoreWebView2CustomSchemeRegistration, put_TreatAsSecure),
    SLOT(ICoreWebView2CustomSchemeRegistration, GetAllowedOrigins),
    SLOT(ICoreWebView2CustomSchemeRegistration, SetAllowedOrigins),
    SLOT(ICoreWebView2CustomSchemeRegistration, get_HasAuthorityComponent),
    SLOT(ICoreWebView2CustomSchemeRegistration, put_HasAuthorityComponent),
    SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke),
    SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller),
    SLOT(ICoreWebView2Environment, CreateWebResourceResponse),
    SLOT(ICoreWebView2Environment, get_BrowserVersionString),
    SLOT(ICoreWebView2Environment, add_NewBrowserVersionAvailable),
    SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable),
    SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke),
    SLOT(ICoreWebView2Controller, get_IsVisible),
    SLOT(ICoreWebView2Controller, put_IsVisible),
    SLOT(ICoreWebView2Controller, get_Bounds),
    SLOT(ICoreWebView2Controller, put_Bounds),
    SLOT(ICoreWebView2Controller, get_ZoomFactor),
    SLOT(ICoreWebView2Controller, put_ZoomFactor),
    SLOT(ICoreWebView2Controller, add_ZoomFactorChanged),
    SLOT(ICoreWebView2Controller, remove_ZoomFactorChanged),
    SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor),
    SLOT(ICoreWebView2Controller, MoveFocus),
    SLOT(ICoreWebView2Controller, add_MoveFocusRequested),
    SLOT(ICoreWebView2Controller, remove_MoveFocusRequested),
    SLOT(ICoreWebView2Controller, add_GotFocus),
    SLOT(ICoreWebView2Controller, remove_GotFocus),
    SLOT(ICoreWebView2Controller, add_LostFocus),
    SLOT(ICoreWebView2Controller, remove_LostFocus),
    SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed),
    SLOT(ICoreWebView2Controller, remove_AcceleratorKeyPressed),
    SLOT(ICoreWebView2Controller, get_ParentWindow),
    SLOT(ICoreWebView2Controller, put_ParentWindow),
    SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged),
    SLOT(ICoreWebView2Controller, Close),
    SLOT(ICoreWebView2Controller, get_CoreWebView2),
    SLOT(ICoreWebView2Controller2, get_DefaultBackgroundColor),
    SLOT(ICoreWebView2Controller2, put_DefaultBackgroundColor),
    SLOT(ICoreWebView2Controller3, get_RasterizationScale),
    SLOT(ICoreWebView2Controller3, put_RasterizationScale),
    SLOT(ICoreWebView2Controller3, get_ShouldDetectMonitorScaleChanges),
    SLOT(ICoreWebView2Controller3, put_ShouldDetectMonitorScaleChanges),
    SLOT(ICoreWebView2Controller3, add_RasterizationScaleChanged),
    SLOT(ICoreWebView2Controller3, remove_RasterizationScaleChanged),
    SLOT(ICoreWebView2Controller3, get_BoundsMode),
    SLOT(ICoreWebView2Controller3, put_BoundsMode),
    SLOT(ICoreWebView2Controller4, get_AllowExternalDrop),
    SLOT(ICoreWebView2Controller4, put_AllowExternalDrop),
    SLOT(ICoreWebView2RasterizationScaleChangedEventHandler, Invoke),
    SLOT(ICoreWebView2Settings, get_IsScriptEnabled),
    SLOT(ICoreWebView2Settings, put_IsScriptEnabled),
    SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled),
    SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled),
    SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled),
    SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled),
    SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled),
    SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled),
    SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled),
    SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled),
    SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled),
    SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled),
    SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed),
    SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed),
    SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled),
    SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled),
    SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled),
    SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled),
    SLOT(ICoreWebView2Settings2, get_UserAgent),
    SLOT(ICoreWebView2Settings2, put_UserAgent),
    SLOT(ICoreWebView2Settings3, get_AreBrowserAcceleratorKeysEnabled),
    SLOT(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled),
    SLOT(ICoreWebView2, get_Settings),
    SLOT(ICoreWebView2, get_Source),
    SLOT(ICoreWebView2, Navigate),
    SLOT(ICoreWebView2, NavigateToString),
    SLOT(ICoreWebView2, add_NavigationStarting),
    SLOT(ICoreWebView2, remove_NavigationStarting),
    SLOT(ICoreWebView2, add_ContentLoading),
    SLOT(ICoreWebView2, remove_ContentLoading),
    SLOT(ICoreWebView2, add_SourceChanged),
    SLOT(ICoreWebView2, remove_SourceChanged),
    SLOT(ICoreWebView2, add_HistoryChanged),
    SLOT(ICoreWebView2, remove_HistoryChanged),
    SLOT(ICoreWebView2, add_NavigationCompleted),
    SLOT(ICoreWebView2, remove_NavigationCompleted),
    SLOT(ICoreWebView2, add_FrameNavigationStarting),
    SLOT(ICoreWebView2, remove_FrameNavigationStarting),
    SLOT(ICoreWebView2, add_FrameNavigationCompleted),
    SLOT(ICoreWebView2, remove_FrameNavigationCompleted),
    SLOT(ICoreWebView2, add_ScriptDialogOpening),
    SLOT(ICoreWebView2, remove_ScriptDialogOpening),
    SLOT(ICoreWebView2, add_PermissionRequested),
    SLOT(ICoreWebView2, remove_PermissionRequested),
    SLOT(ICoreWebView2, add_ProcessFailed),
    SLOT(ICoreWebView2, remove_ProcessFailed),
    SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
    SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated),
    SLOT(ICoreWebView2, ExecuteScript),
    SLOT(ICoreWebView2, CapturePreview),
    SLOT(ICoreWebView2, Reload),
    SLOT(ICoreWebView2, PostWebMessageAsJson),
    SLOT(ICoreWebView2, PostWebMessageAsString),
    SLOT(ICoreWebView2, add_WebMessageReceived),
    SLOT(ICoreWebView2, remove_WebMessageReceived),
    SLOT(ICoreWebView2, CallDevToolsProtocolMethod),
    SLOT(ICoreWebView2, get_BrowserProcessId),
    SLOT(ICoreWebView2, get_CanGoBack),
    SLOT(ICoreWebView2, get_CanGoForward),
    SLOT(ICoreWebView2, GoBack),
    SLOT(ICoreWebView2, GoForward),
    SLOT(ICoreWebView2, GetDevToolsProtocolEventReceiver),
    SLOT(ICoreWebView2, Stop),
    SLOT(ICoreWebView2, add_NewWindowRequested),
    SLOT(ICoreWebView2, remove_NewWindowRequested),
    SLOT(ICoreWebView2, add_DocumentTitleChanged),
    SLOT(ICoreWebView2, remove_DocumentTitleChanged),
    SLOT(ICoreWebView2, get_DocumentTitle),
    SLOT(ICoreWebView2, AddHostObjectToScript),
    SLOT(ICoreWebView2, RemoveHostObjectFromScript),
    SLOT(ICoreWebView2, OpenDevToolsWindow),
    SLOT(ICoreWebView2, add_ContainsFullScreenElementChanged),
    SLOT(ICoreWebView2, remove_ContainsFullScreenElementChanged),
    SLOT(ICoreWebView2, get_ContainsFullScreenElement),
    SLOT(ICoreWebView2, add_WebResourceRequested),
    SLOT(ICoreWebView2, remove_WebResourceRequested),
    SLOT(ICoreWebView2, AddWebResourceRequestedFilter),
    SLOT(ICoreWebView2, RemoveWebResourceRequestedFilter),
    SLOT(ICoreWebView2, add_WindowCloseRequested),
    SLOT(ICoreWebView2, remove_WindowCloseRequested),
    SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke),
    SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri),
    SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated),
    SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected),
    SLOT(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders),
    SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel),
    SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel),
    SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId),
    SLOT(ICoreWebView2NavigationCompletedEventHandler, Invoke),
    SLOT(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess),
    SLOT(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus),
    SLOT(ICoreWebView2NavigationCompletedEventArgs, get_NavigationId),
    SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke),
    SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri),
    SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow),
    SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow),
    SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled),
    SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled),
    SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated),
    SLOT(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral),
    SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures),
    SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke),
    SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source),
    SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson),
    SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString),
    SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke),
    SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request),
    SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response),
    SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response),
    SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral),
    SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext),
    SLOT(ICoreWebView2WebResourceRequest, get_Uri),
    SLOT(ICoreWebView2WebResourceRequest, put_Uri),
    SLOT(ICoreWebView2WebResourceRequest, get_Method),
    SLOT(ICoreWebView2WebResourceRequest, put_Method),
    SLOT(ICoreWebView2WebResourceRequest, get_Content),
    SLOT(ICoreWebView2WebResourceRequest, put_Content),
    SLOT(ICoreWebView2WebResourceRequest, get_Headers),
    SLOT(ICoreWebView2WebResourceResponse, get_Content),
    SLOT(ICoreWebView2WebResourceResponse, put_Content),
    SLOT(ICoreWebView2WebResourceResponse, get_Headers),
    SLOT(ICoreWebView2WebResourceResponse, get_StatusCode),
    SLOT(ICoreWebView2WebResourceResponse, put_StatusCode),
    SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase),
    SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase),
    SLOT(ICoreWebView2Deferral, Complete),
    SLOT(ICoreWebView2HttpRequestHeaders, GetHeader),
    SLOT(ICoreWebView2HttpRequestHeaders, GetHeaders),
    SLOT(ICoreWebView2HttpRequestHeaders, Contains),
    SLOT(ICoreWebView2HttpRequestHeaders, SetHeader),
    SLOT(ICoreWebView2HttpRequestHeaders, RemoveHeader),
    SLOT(ICoreWebView2HttpRequestHeaders, GetIterator),
    SLOT(ICoreWebView2HttpResponseHeaders, AppendHeader),
    SLOT(ICoreWebView2HttpResponseHeaders, Contains),
    SLOT(ICoreWebView2HttpResponseHeaders, GetHeader),
    SLOT(ICoreWebView2HttpResponseHeaders, GetHeaders),
    SLOT(ICoreWebView2HttpResponseHeaders, GetIterator),
    SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke),
    SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke),
    SLOT(ICoreWebView2FocusChangedEventHandler, Invoke),
    SLOT(ICoreWebView2WindowCloseRequestedEventHandler, Invoke),
    SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke),
    SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind),
    SLOT(ICoreWebView2AcceleratorKeyPressedEventHandler, Invoke),
    SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_KeyEventKind),
    SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_VirtualKey),
    SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_KeyEventLParam),
    SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_PhysicalKeyStatus),
    SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, get_Handled),
    SLOT(ICoreWebView2AcceleratorKeyPressedEventArgs, put_Handled),
    SLOT(ICoreWebView2PermissionRequestedEventHandler, Invoke),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, get_Uri),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, get_PermissionKind),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, get_IsUserInitiated),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, get_State),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, put_State),
    SLOT(ICoreWebView2PermissionRequestedEventArgs, GetDeferral),
    SLOT(ICoreWebView2ContentLoadingEventHandler, Invoke),
    SLOT(ICoreWebView2DOMContentLoadedEventHandler, Invoke),
    SLOT(ICoreWebView2_2, add_WebResourceResponseReceived),
    SLOT(ICoreWebView2_2, remove_WebResourceResponseReceived),
    SLOT(ICoreWebView2_2, NavigateWithWebResourceRequest),
    SLOT(ICoreWebView2_2, add_DOMContentLoaded),
    SLOT(ICoreWebView2_2, remove_DOMContentLoaded),
    SLOT(ICoreWebView2_2, get_CookieManager),
    SLOT(ICoreWebView2_2, get_Environment),
  };
  auto rows = published_table();
  // A missing or unreadable table gives zero rows. This bound catches that instead of letting the
  // loop pass with nothing to check.
  ASSERT_GT(rows.size(), 200u) << "the published table did not load";
  // Keyed by interface and member together, because names such as get_Uri and get_NavigationId
  // occur on several interfaces.
  std::map<std::pair<std::string, std::string>, const Declared*> by_name;
  // These pointers into declared stay valid because the vector is not changed after this point.
  for (const auto& entry : declared) by_name[{entry.interface_name, entry.member}] = &entry;
  // Collects the published pairs for the reverse check after the loop.
  std::set<std::pair<std::string, std::string>> published;
  for (const auto& row : rows) {
    // Attaches the interface and member name to every failure raised in this iteration.
    SCOPED_TRACE(row.interface_name + "::" + row.member);
    published.insert({row.interface_name, row.member});
    auto found = by_name.find({row.interface_name, row.member});
    // ASSERT ends the test at the first published member that has no declaration, since found
    // can't be dereferenced then.
    ASSERT_NE(found, by_name.end()) << "not declared";
    // A member declared out of order, or one that follows a left-out member, lands on another
    // slot. For example, leaving out one earlier member puts it one slot too low.
    EXPECT_EQ(found->second->slot, row.slot) << "declared in another slot";
    // Catches a member declared with too few or too many parameters even when its slot is right.
    EXPECT_EQ(found->second->parameters, row.parameters) << "declared with another number of parameters";
  }
  // The reverse direction: without it, a declared member that the table doesn't list would pass
  // unnoticed.
  for (const auto& entry : declared) {
    EXPECT_TRUE(published.count({entry.interface_name, entry.member})) << entry.interface_name << "::" << entry.member
                                                                     << " is not in the published table";
  }
}

// Each interface in the table must be declared with the same IID and base, and every declared
// interface must appear in the table.
TEST(WebViewDeclarations, EveryInterfaceHasItsPublishedIdentityAndBase) {
  const std::vector<Identity> declared = {
    DECLARED_INTERFACE(ICoreWebView2EnvironmentOptions, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2EnvironmentOptions4, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2CustomSchemeRegistration, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2Environment, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2Controller, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2Controller2, ICoreWebView2Controller),
    DECLARED_INTERFACE(ICoreWebView2Controller3, ICoreWebView2Controller2),
    DECLARED_INTERFACE(ICoreWebView2Controller4, ICoreWebView2Controller3),
    DECLARED_INTERFACE(ICoreWebView2RasterizationScaleChangedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2Settings, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2Settings2, ICoreWebView2Settings),
    DECLARED_INTERFACE(ICoreWebView2Settings3, ICoreWebView2Settings2),
    DECLARED_INTERFACE(ICoreWebView2, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2NavigationStartingEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2NavigationStartingEventArgs, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2NavigationCompletedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2NavigationCompletedEventArgs, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2WebResourceRequest, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2WebResourceResponse, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2Deferral, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2HttpRequestHeaders, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2HttpResponseHeaders, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2ExecuteScriptCompletedHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2FocusChangedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2WindowCloseRequestedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2ProcessFailedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2ProcessFailedEventArgs, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2AcceleratorKeyPressedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2AcceleratorKeyPressedEventArgs, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2PermissionRequestedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2PermissionRequestedEventArgs, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2ContentLoadingEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2DOMContentLoadedEventHandler, IUnknown),
    DECLARED_INTERFACE(ICoreWebView2_2, ICoreWebView2),
  };
  // Keyed by interface name alone; the list names each interface once.
  std::map<std::string, const Identity*> by_name;
  for (const auto& entry : declared) by_name[entry.interface_name] = &entry;
  // Holds the names already checked, so an interface with many member rows is compared only once.
  std::set<std::string> seen;
  for (const auto& row : published_table()) {
    // Only the first row of each interface is compared; its later rows are skipped.
    if (!seen.insert(row.interface_name).second) continue;
    SCOPED_TRACE(row.interface_name);
    auto found = by_name.find(row.interface_name);
    // Stops at the first published interface that has no declaration.
    ASSERT_NE(found, by_name.end()) << "not declared";
    // iid_text turns the declared IID into the table's text form before comparing.
    EXPECT_EQ(iid_text(found->second->iid), row.iid);
    // base is the written text, so ICoreWebView2Controller3 must name ICoreWebView2Controller2
    // here, not ICoreWebView2Controller, even though both are its ancestors.
    EXPECT_EQ(found->second->base, row.base);
  }
  // Every seen name was found among the declarations and each is named once, so equal counts mean
  // no declared interface is missing from the table.
  EXPECT_EQ(seen.size(), declared.size());
}

// The recorder itself: a call through a wrong slot is seen. Without this
// the checks above could pass on a recorder that notes nothing.
TEST(WebViewDeclarations, TheRecorderTellsSlotsApart) {
  // Seen through IUnknown, the recorder's slot 0 is QueryInterface.
  auto* unknown = reinterpret_cast<IUnknown*>(&recorder);
  // Cleared so the check below can't pass on a value left over from an earlier test.
  last_slot = -1;
  // note_slot<0> ignores both arguments, so the null output pointer is never written.
  unknown->QueryInterface(IID_IUnknown, nullptr);
  EXPECT_EQ(last_slot, 0);
  // 67 is 3 for IUnknown, plus the 58 ICoreWebView2 members in the first test's list, plus the 6
  // ICoreWebView2_2 members listed before get_Environment.
  EXPECT_EQ(slot_called<ICoreWebView2_2>(&ICoreWebView2_2::get_Environment), 67);
  // A base member called through the derived interface keeps its base slot: get_Settings is the
  // first member after IUnknown's three, so its slot is 3.
  EXPECT_EQ(slot_called<ICoreWebView2_2>(&ICoreWebView2::get_Settings), 3);
}

}  // namespace

// The stand-in web-view runtime: what it writes down, what it can be told to
// do, and how it talks to a browser on the Linux side. These three formats
// are what the Windows host's tests are written against; change them only
// together with those tests.
//
// The stand-in is a library named as the runtime's own
// (EmbeddedBrowserWebView.dll) and exporting the runtime's entry point, so a
// program started in a prefix made by `scripts/wine-prefix DIR --web-view`
// finds and loads it as it would the real runtime. It behaves as the runtime
// does where the host can tell: objects belong to the single-threaded
// apartment that made the environment (CO_E_NOTINITIALIZED without COM,
// RPC_E_CHANGED_MODE in a multi-threaded apartment, RPC_E_WRONG_THREAD for a
// call from another thread); every completion handler and every event
// arrives later, from that thread's message loop, never inside the call that
// caused it; out-strings are CoTaskMemAlloc'd; a second environment on a data
// folder already in use by this process with other options completes with
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE). After Controller::Close every
// further call on that web view's objects fails with
// HRESULT_FROM_WIN32(ERROR_INVALID_STATE).
//
// A script added with AddScriptToExecuteOnDocumentCreated is in place only
// from its completion on, and the completion comes two turns of the message
// loop after the call: a navigation the host starts before then (Navigate
// right after the call) creates its document without the script, as the
// runtime may. Every navigation record lists the scripts its document got.
//
// A crash of kind 0 (the browser process ended) ends every web view of that
// web view's environment and the environment itself: ProcessFailed is
// raised on each of those web views, whose objects then answer every call
// with HRESULT_FROM_WIN32(ERROR_INVALID_STATE), as after Close, and the
// environment makes no more web views (CreateCoreWebView2Controller fails
// with the same, and one asked for before the crash completes with it and no
// controller). A new environment is a new browser process.
//
// ---- Environment variables read by the stand-in
//
//   KESTRUNE_WEBVIEW_LOG      the log file; appended to
//   KESTRUNE_WEBVIEW_SCRIPT   a script of page events (JSON lines)
//                             (both Windows paths: under Wine a Linux file
//                             /tmp/x is Z:\tmp\x)
//   KESTRUNE_WEBVIEW_RELAY    127.0.0.1:PORT of a relay peer
//   KESTRUNE_WEBVIEW_FAIL     an HRESULT (e.g. 0x80004005) every environment
//                             completes with: a runtime that cannot start
//   KESTRUNE_WEBVIEW_LACKS    a comma-separated list of interfaces an older
//                             runtime would not offer: ICoreWebView2_2,
//                             ICoreWebView2Controller2/3/4,
//                             ICoreWebView2Settings2/3 (QueryInterface
//                             answers E_NOINTERFACE) and
//                             ICoreWebView2EnvironmentOptions4 (custom
//                             schemes are not read)
//   KESTRUNE_WEBVIEW_HOLD     when set, CreateCoreWebView2Controller's
//                             completion is held back until the relay peer
//                             sends {"page":"release"}: a runtime slow to
//                             make a web view
//   KESTRUNE_WEBVIEW_ADD_SCRIPT_FAIL
//                             an HRESULT every AddScriptToExecuteOnDocumentCreated
//                             completes with; the script is not added
//   KESTRUNE_WEBVIEW_VERSION  get_BrowserVersionString's answer; by default
//                             the name of the version folder the library
//                             was loaded from
//
// The stand-in reads none of the real runtime's own variables (WEBVIEW2_*:
// browser arguments, browser folder, data folder, release channel), but
// when the host's process has any of them set as an environment is made, it
// tells them in a RuntimeVariables record ({"NAME":"value",...}).
//
// ---- The log (KESTRUNE_WEBVIEW_LOG)
//
// UTF-8 text, one line per record, LF-ended, appended and flushed line by
// line (the file is opened for each line, so several processes may share
// it). Two kinds of line:
//
// 1. A call of the host into the stand-in:
//
//      MEMBER[@VIEW][ ARG]...
//
//    MEMBER is the member's name as interfaces.tsv spells it (plus the entry
//    point, CreateWebViewEnvironmentWithOptionsInternal). Calls on objects of
//    the first web view (view 0) and on the environment carry no @VIEW; the
//    second web view's are MEMBER@1, and so on. IUnknown's three members are
//    not recorded. Arguments follow in declared order, one space apart:
//      - numbers, BOOL and enum values in decimal (`put_AreDevToolsEnabled 0`);
//      - RECT as four numbers, left top right bottom (`put_Bounds 0 0 640 500`);
//      - COREWEBVIEW2_COLOR as four numbers A R G B; double with %g;
//      - window handles as 0x-hex;
//      - a string bare when it is the last argument, in double quotes
//        otherwise; either way \ becomes \\, LF \n, CR \r, TAB \t, other
//        control characters \xHH, and inside quotes " becomes \"; a null
//        string is (null);
//      - interface pointers (handlers, streams, the options object) and
//        out-parameters are not written.
//    Examples:
//      CreateWebViewEnvironmentWithOptionsInternal 1 0 C:\\users\\me\\Temp\\data
//      Navigate kestrune://app/setup.html
//      AddWebResourceRequestedFilter "kestrune://app/*" 0
//      CreateWebResourceResponse 404 "Not Found" Content-Type: text/plain\r\nX-Content-Type-Options: nosniff
//      put_Cancel 1
//    Members the stand-in does not implement are recorded too and answer
//    E_NOTIMPL.
//
// 2. Something the stand-in did or saw, as NAME[@VIEW] {JSON}, the JSON
//    object on one line (key order as below):
//      EnvironmentOptions {"additionalBrowserArguments":S,"language":S,
//          "targetCompatibleBrowserVersion":S,"allowSingleSignOnUsingOSPrimaryAccount":0|1,
//          "customSchemes":[{"scheme":S,"treatAsSecure":0|1,"hasAuthorityComponent":0|1,
//          "allowedOrigins":[S...]}] | null}
//          the options the host passed, read through their interfaces
//          (customSchemes is null when the host's object does not offer
//          ICoreWebView2EnvironmentOptions4, or the runtime "lacks" it)
//      EnvironmentCompleted {"result":"0xHHHHHHHH","folder":S}
//      ControllerCompleted {"view":N,"result":"0xHHHHHHHH"}
//      NavigationStarting {"view":N,"uri":S,"by":"host"|"page","cancelled":0|1,"handlers":N,
//          "scripts":[ID...]}
//      FrameNavigationStarting {...the same...}
//          a navigation the host started with Navigate or Reload ("by":"host")
//          or the page started (a script or relay event, "by":"page"); when not
//          cancelled, a top-level one makes get_Source answer the URI, and
//          NavigationCompleted (FrameNavigationCompleted) follows, successful;
//          "scripts" are the ids of the added scripts in place as it started,
//          in the order added: those its document runs
//      ScriptAdded {"view":N,"id":S,"result":"0xHHHHHHHH"}
//          an added script's completion: from here on (when the result is
//          S_OK) the script is in place for the documents to come
//      WebResourceRequested {"view":N,"uri":S,"method":S,"context":N,"filtered":0|1,
//          "handlers":N,"answered":0|1,"status":N,"reason":S,"headers":{NAME:VALUE...},
//          "body":S | "bodyBase64":S}
//          a request of the page: raised only when a filter of the web view
//          matches it (filtered 1); the response the host put is read back:
//          its headers in the order given (a repeated name's values joined
//          by ", "), its content read from the stream's current position to
//          its end, as text when it is UTF-8, else as base64 (status, reason,
//          headers and body are absent when answered is 0; with filtered 0
//          the record ends after "filtered": no handler ran)
//      WebMessageReceived {"view":N,"source":S,"json":S,"handlers":N}
//          ("disabled":1 after "handlers":0 when the settings turned web
//          messages off: no handler ran)
//      NewWindowRequested {"view":N,"uri":S,"handlers":N,"handled":0|1,"newWindow":0|1}
//      WindowCloseRequested {"view":N,"handlers":N}
//      ProcessFailed {"view":N,"kind":N,"handlers":N}
//          (kind 0: one record for each web view of the environment)
//      ScriptDone {"steps":N}            the script's last step has run
//      ScriptError {"line":N,"error":S}  the script stops here
//      RelayError {"error":S}            a line of the peer was refused
//    Event records of a page event that carried an "id" carry it too.
//
// ---- The script (KESTRUNE_WEBVIEW_SCRIPT)
//
// JSON lines, run in order from the message loop of the thread that made the
// first environment, one step per message, so the host's own posted work
// interleaves with the steps. Blank lines and lines starting with # are
// skipped. A step is either a wait or a page event:
//
//   {"wait":TEXT[,"count":N][,"match":"prefix"|"contains"]}
//       waits until at least N (default 1) log lines of this process begin
//       with TEXT (or contain it), counting every line since the library was
//       loaded
//   {"page":"request","uri":S[,"method":"GET"][,"headers":{NAME:VALUE}]
//       [,"context":"document"|N]}                  -> WebResourceRequested
//       context: a COREWEBVIEW2_WEB_RESOURCE_CONTEXT value or its name's
//       last part in lower case ("document", "script", "fetch", ...)
//   {"page":"message","message":VALUE | "json":TEXT[,"source":URI]}
//       -> WebMessageReceived; the message is VALUE written as compact JSON
//       (keys in the order given), or TEXT exactly; the source defaults to
//       the web view's current document
//   {"page":"navigate","uri":S[,"frame":false][,"user":true][,"redirect":false]}
//       -> NavigationStarting, or FrameNavigationStarting with "frame":true
//   {"page":"open","uri":S[,"user":true]}           -> NewWindowRequested
//   {"page":"close"}                                -> WindowCloseRequested
//   {"page":"crash"[,"kind":N]}                     -> ProcessFailed (kind 1); kind 0
//       ends the browser process (above)
//
// The stand-in loads nothing by itself: the request of a document the host
// navigated to is the script's (or the relay peer's) to make.
//
// Every page event may carry "view":N (default 0: the first web view) and
// "id" (any JSON value, echoed in its record). A page event waits until its
// web view exists; a page's handlers exist once the host has added them, so
// a script usually waits for the host's first Navigate before its first
// event. A step the stand-in cannot read ends the script with ScriptError.
//
// ---- The relay (KESTRUNE_WEBVIEW_RELAY=127.0.0.1:PORT)
//
// The stand-in connects (TCP) when the first environment is made; a failed
// connection fails that environment with the socket's error. Both ways carry
// UTF-8 JSON objects, one per LF-ended line.
//
// Stand-in -> peer: first {"relay":"kestrune-webview","version":1,"process":PID},
// then every log record as it is written:
//   {"call":MEMBER,"view":N|null,"args":[...]}           a call (view null: the
//       environment or the entry point); args typed: numbers, strings (null
//       for a null string), a RECT as four numbers, a handle as a "0x" string
//   AddScriptToExecuteOnDocumentCreated's record also has "id": the script's
//   id, as its completion handler gets it; ExecuteScript's has "id": a number
//   the peer answers with "executed" below (a script executed from another
//   thread, refused, has none)
//   {"record":NAME,...the JSON object of the log line...}
// What a browser needs is there: Navigate is asked through the
// NavigationStarting record with "by":"host" and "cancelled":0 (the host may
// cancel its own navigation); scripts to add, messages posted, scripts to
// execute, settings and bounds are call records.
//
// Peer -> stand-in: page events exactly as in the script (not "wait"), each
// raised at once from the message loop; the peer matches answers by "id".
// Besides:
//   {"page":"executed","call":ID,"result":JSONTEXT}   ExecuteScript ID
//   {"page":"executed","call":ID,"error":"0xHHHHHHHH"} completes with it
//   {"page":"release"}  posts every controller completion held back so far
//       (KESTRUNE_WEBVIEW_HOLD), each as it would have been
//   {"query":"window","view":N[,"id":ID]}  answered by the record
//       WindowState {"view":N,"exists":0|1,"title":S,"visible":0|1,"minimized":0|1,
//           "maximized":0|1,"rect":[L,T,R,B],"id":ID} of the top-level window
//       that holds the web view, as the system tells the program (only
//       "exists" once that window has gone)
// Without a relay, ExecuteScript completes with S_OK and "null".
// The relay's socket is not inherited by the programs the host starts: the
// connection ends when the host's process does.
// When the peer closes the connection the stand-in records RelayError and
// goes on without it.
#pragma once

namespace kestrune::webview_standin {

inline constexpr char kLogVariable[] = "KESTRUNE_WEBVIEW_LOG";
inline constexpr char kScriptVariable[] = "KESTRUNE_WEBVIEW_SCRIPT";
inline constexpr char kRelayVariable[] = "KESTRUNE_WEBVIEW_RELAY";
inline constexpr char kFailVariable[] = "KESTRUNE_WEBVIEW_FAIL";
inline constexpr char kLacksVariable[] = "KESTRUNE_WEBVIEW_LACKS";
inline constexpr char kVersionVariable[] = "KESTRUNE_WEBVIEW_VERSION";
inline constexpr char kHoldVariable[] = "KESTRUNE_WEBVIEW_HOLD";
inline constexpr char kAddScriptFailVariable[] = "KESTRUNE_WEBVIEW_ADD_SCRIPT_FAIL";

inline constexpr int kRelayVersion = 1;

// The runtime version the prefix's runtime folder is named after.
inline constexpr char kInstalledVersion[] = "131.0.2903.70";

}  // namespace kestrune::webview_standin

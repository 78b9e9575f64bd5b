// The relay bridge: a Windows program as built, run under Wine with the
// stand-in web-view runtime, whose web views show their pages in a real
// browser. The bridge is the stand-in's relay peer (KESTRUNE_WEBVIEW_RELAY;
// tests/wine/webview/standin/protocol.hpp): what the program does to its web
// views arrives here, and what the browser's page does goes back as page
// events. The program itself serves its pages (its WebResourceRequested
// handler) and hears its page's bridge (its WebMessageReceived handler); the
// bridge only carries both over HTTP on the loopback address.
//
// Web view N's document APP/X (APP the scheme and authority of the address
// the program navigated it to, e.g. kestrune://app) is the browser's
//   http://127.0.0.1:PORT/view/N/X
// so that the page's relative addresses stay under /view/N/.
//
//   GET  /view/N/X                  a page event {"page":"request","view":N,"uri":"APP/X"
//                                   [?query],"context":C} (C from the browser's
//                                   Sec-Fetch-Dest); the program's answer as the
//                                   stand-in read it back (status, headers, body).
//                                   404 when no handler answered or no filter matched,
//                                   502 when the stand-in refused the event, 503 when
//                                   the program or its relay has gone.
//   GET  /__relay/views             [{"view","uri","page","navigations","closed"}...]: the
//                                   web views the program made, the address it last
//                                   navigated each to (uri, null before; only the
//                                   program's own navigations that it did not cancel)
//                                   and the browser's path for that address (page)
//   GET  /__relay/init.js?view=N    the browser's init script for web view N (below)
//   GET  /__relay/scripts?view=N    the texts the program added with
//                                   AddScriptToExecuteOnDocumentCreated, in order
//   GET  /__relay/events?view=N     server-sent events, each {"event","payload"}:
//                                   "message" (PostWebMessageAsJson's value, or
//                                   PostWebMessageAsString's text), "execute"
//                                   ({"call","script"}: ExecuteScript), "navigate"
//                                   ({"uri"}: a navigation by the program; a page that
//                                   shows another address than the view's latest goes
//                                   there),
//                                   "closed" (the program closed the web view).
//                                   Messages for a view no page listens to wait for
//                                   the first listener.
//   POST /__relay/message?view=N    body: the JSON text of chrome.webview.postMessage's
//                                   value -> {"page":"message","view":N,"json":BODY}
//   POST /__relay/executed          body: {"call":ID,"result":JSON-TEXT} or
//                                   {"call":ID,"error":"0xHHHHHHHH"}, passed on as is
//   POST /__relay/page              body: any page event of the relay (close, open,
//                                   navigate, crash, ...); answers the stand-in's record
//                                   of it (the bridge adds the "id" it matches it by)
//   GET  /__host/app                {"running","exitCode","relay","output"}: whether the
//                                   program still runs, its exit code once ended, the
//                                   relay's connection ("waiting", "open", "closed") and
//                                   what the program wrote to its standard output and error
//   POST /__host/close?view=N       the user closes that window (a "close" page event);
//                                   answers the stand-in's WindowCloseRequested record.
//                                   Whether the window went is the program's to say.
//   GET  /__host/window?view=N      the stand-in's WindowState record of the top-level
//                                   window that holds web view N: exists, title, visible,
//                                   minimized, maximized, rect (as the system tells the
//                                   program; 503 once the program or its relay has gone)
//   GET  /__host/log                every line the stand-in sent so far, as JSON objects
//
// The init script (GET /__relay/init.js?view=N) is what a browser test puts on
// the page before anything else (Playwright's addInitScript; tests/e2e/
// harness.ts `openView` does it all). On a page under /view/N/ of this host
// it gives the page window.chrome.webview: postMessage (each message posted in
// order, one after another), addEventListener/removeEventListener("message")
// (a MessageEvent whose data is the posted value); it runs the scripts the
// program had added for that view and the runtime had put in place when the
// program's latest navigation of the view started (the navigation record's
// "scripts"), each in the order added, inside a function whose `location` is the web view's own
// address (APP/X), as the runtime would show it (`window.location` stays the
// browser's; a script's top-level declarations stay inside that function);
// and it listens to the view's events. The scripts are put into
// the init script's text, not evaluated from it: the program's pages forbid
// eval, and a browser test must see their policy as it is. ExecuteScript runs
// through window.__relayExecute(script) when the test gave the page one
// (openView does, through the browser's own evaluation), else through eval.
//
// What the browser's page does of its own accord besides its requests and
// messages (following a link, opening a window, closing) is not told to the
// program; a test sends such page events through /__relay/page.
//
// Every request must be addressed to the host's own address and port (its
// Host header), and a request with an Origin must come from the host's own
// origin (403 otherwise), as for the test host.
//
// The program runs as `wine EXE ARGS...` with WINEPREFIX=PREFIX, WINEDEBUG=-all,
// WINEDLLOVERRIDES=tasklist.exe=n and KESTRUNE_WEBVIEW_RELAY pointing here; its
// standard output and error go to a file (/__host/app "output"). The first
// process to connect to the relay is the program's; a later one (a program it
// started, which inherits the variable) is turned away and goes on without a
// relay. Stopping the bridge asks every open web view to close, gives the
// program a few seconds to end, and then kills it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fw::testing {

struct RelayBridgeOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: a free port
  // The Wine prefix, made by `scripts/wine-prefix DIR --web-view`.
  std::string prefix;
  // The Windows program (a Linux path, or a Windows one such as
  // C:\Program Files\Kestrune Reader\setup.exe) and its arguments.
  std::string program;
  std::vector<std::string> args;
  // NAME=VALUE entries added to the program's environment.
  std::vector<std::string> environment;
  // Writes "METHOD PATH -> STATUS" to the error stream for every request.
  bool log_requests = false;
};

class RelayBridge {
 public:
  // Listens for the relay, starts the program and starts serving. None, with
  // the reason in `error`, when the program cannot be started or an address
  // cannot be bound. The program's web views come later: /__relay/views.
  static std::unique_ptr<RelayBridge> start(RelayBridgeOptions options, std::string* error);
  ~RelayBridge();
  RelayBridge(const RelayBridge&) = delete;
  RelayBridge& operator=(const RelayBridge&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // None while the program runs; its exit code once it has ended.
  std::optional<int> exit_code() const;

  // Ends the program (see above), stops serving. Safe to call twice.
  void stop();

 private:
  struct Impl;
  explicit RelayBridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The whole life of a host executable in this mode:
//   PROGRAM --prefix DIR --windowed EXE [--port N] [--exit-with-stdin]
//           [--log-requests] [-- EXE-ARGS...]
// Prints exactly "listening on http://127.0.0.1:PORT" as its first line (as
// the test host does), then serves until SIGINT or SIGTERM (or, with
// --exit-with-stdin, until its standard input ends), also after the program
// has ended. Answers 0, 2 for a bad command line, 1 when it cannot start.
// `program_option` names the option that gives EXE, for a host whose mode is
// called otherwise.
int run_relay_host(int argc, char** argv, std::string_view program_option = "--windowed");

// Whether the command line asks for this mode (holds `program_option`
// before any "--").
bool relay_host_wanted(int argc, char** argv, std::string_view program_option = "--windowed");

}  // namespace kestrune::fw::testing

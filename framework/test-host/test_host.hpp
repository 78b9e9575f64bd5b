// The browser test host: a program's real application on a recorded window
// system, with its asset table and command bridge served over HTTP on the
// loopback address, so that real pages in a real browser can drive it.
//
//   GET  /any/asset/key                the asset table through the page service
//   POST /invoke                       {"window","command","args"} -> {"ok":v} | {"error":v}
//                                      with "page" (text) and "seq" (0, 1, ...), as the bridge
//                                      sends them, the calls of one page are handed to the
//                                      program in the order of "seq"; a call that comes before
//                                      an earlier one of its page is answered 425 after a short
//                                      wait, and the bridge sends it again
//   GET  /__host/events?window=L[&page=T]  the window's events as a server-sent stream; with
//                                      the page's token, the end of the page's last stream
//                                      means the page went, and its waiting calls go on
//   GET  /__host/bridge.js?window=L    the bridge object for a page of window L
//   GET  /__host/windows               the recorded windows, keyed by label
//   GET  /__host/log                   what was asked of the window system
//   GET  /__host/app                   whether the program still runs, its exit code
//   GET  /__host/dialog                the options of the last open dialog
//   POST /__host/close?window=L        the user closes window L
//   POST /__host/open?window=L[&page=P]  a further window, as the first configured one
//   POST /__host/emit?event=E[&window=L] body: JSON payload, to every window or one
//   POST /__host/answered              body: {"window","page","seq"}: a numbered call the test
//                                      answered in the browser, so that it never comes; the
//                                      page's later calls go on without it, and should it come
//                                      after all (its page closed while the answer was on its
//                                      way) it is refused (409) and never reaches the program
//   POST /__host/set?window=L          body: {"focused","visible","minimized","maximized","scale","position"}
//                                      (a change of "maximized" also resizes the window)
//   POST /__host/dialog                body: the paths the next open dialog answers, or null
//   POST /__host/refuse?window=L       body: {"operation": "window|minimize", "error": value}; every
//                                      later call of that framework operation from window L is
//                                      refused with that value, until one with "error": null
//
// Every request must be addressed to the host's own address and port (its
// Host header), and a request with an Origin must come from the host's own
// origin: a page of another site in a local browser is refused (403). A call
// to /invoke must be sent as application/json (else 415).
//
// The test-only paths sit under `/__host/`; the host refuses to start when the
// asset table holds a key there or at `/invoke`, so no page file is shadowed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kestrune/fw/app.hpp"
#include "recording_window_system.hpp"

namespace kestrune::fw::testing {

struct TestHostOptions {
  std::string address = "127.0.0.1";
  int port = 0;  // 0: a free port
  // This start's arguments (program path first) and working folder, as the
  // program's own start would hand them to the application.
  std::vector<std::string> args;
  std::string working_folder;
  // Writes "METHOD PATH -> STATUS" to the error stream for every request.
  bool log_requests = false;
};

class TestHost {
 public:
  // Builds the application on a recorded window system, runs its event loop
  // on a thread of its own until the configured windows exist and the setup
  // hook has run, and starts serving. None, with the reason in `error`, when
  // the application cannot be built or the address cannot be bound.
  static std::unique_ptr<TestHost> start(AppContext context, AppBuilder builder, TestHostOptions options,
                                         std::string* error);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;

  // Stops serving, ends the event loop and waits for both. Safe to call twice.
  void stop();

  App& app();
  RecordingWindowSystem& windows();

 private:
  struct Impl;
  explicit TestHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The whole life of a test host executable:
//   PROGRAM [--port N] [--exit-with-stdin] [-- APP-ARGS...]
// Prints exactly "listening on http://127.0.0.1:PORT" as its first line, then
// serves until SIGINT or SIGTERM (or, with --exit-with-stdin, until its
// standard input ends, so that a test runner that dies takes the host along).
// The single-instance lock lives in a private runtime folder, so that hosts
// never hand their starts to one another. Answers the exit code: 0, or 2 for
// a bad command line, or 1 when the host cannot start.
int run_test_host(int argc, char** argv, AppContext context, AppBuilder builder);

}  // namespace kestrune::fw::testing

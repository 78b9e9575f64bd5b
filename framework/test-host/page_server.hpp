#pragma once
// The HTTP server both hosts serve a browser from: the test host and the
// relay bridge.
//
// Each connection carries one request, answered with "Connection: close": a
// browser that takes a kept-alive connection again just as the server lets
// it go fails the request, and after a page load all of a page's connections
// go idle, and would run out, at the same moment.
//
// A connection that has sent nothing yet is never closed by the server: it
// waits for its request for as long as the client keeps it. On a loaded
// machine the browser opens connections ahead of the requests that use them,
// sometimes seconds ahead, and keeps any left over for a later page. Closed
// from this end while the browser sends its request on it, such a connection
// fails that request; several opened together fail together, like every
// style sheet of a page. Stopping the server ends these waits at once.
//
// Answers go uncompressed, whatever the client accepts: on the loopback
// compressing only costs time, and the library's Brotli, which a browser
// always accepts, takes seconds over a long book's copy.
//
// The listening socket has room for many connections waiting to be taken
// (httplib's own backlog is five): on a loaded machine more arrive at once,
// and the kernel drops those past the backlog, which their clients see as a
// connection that never answers.

#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace kestrune::fw::testing {

class PageServer : public httplib::Server {
 public:
  PageServer();

  // Starts serving on `address` at `port` (0: any free port) from a thread
  // of its own, once every route is set; each request is logged to the
  // standard error after `log_as` unless it is empty. Gives the port bound
  // and the thread (stop the server, then join it), or why it cannot listen.
  std::optional<std::string> start(const std::string& address, int port, std::string_view log_as, int& bound,
                                   std::thread& serving);

 private:
  bool process_and_close_socket(socket_t sock) override;
  // Whether the connection has something to read (a request, or its end)
  // before the server stops.
  bool request_comes(socket_t sock) const;
};

}  // namespace kestrune::fw::testing

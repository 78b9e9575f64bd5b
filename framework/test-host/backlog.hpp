#pragma once
// The hosts answer one request per connection, so a page's files each come on
// a connection of their own. httplib listens with room for five connections
// waiting to be taken: on a loaded machine more arrive at once, and the kernel
// drops those past the fifth, which their clients see as a connection that
// never answers. The listening socket is noted as httplib makes it, and is
// listened on again with room for many more once it is bound (a second
// listen sets a new backlog).

#include <sys/socket.h>

#include <functional>
#include <memory>

#include <httplib.h>

namespace kestrune::fw::testing {

// Call before the server binds; call what it gives back once it is bound.
inline std::function<void()> widen_backlog_once_bound(httplib::Server& server) {
  auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
  server.set_socket_options([listening](socket_t sock) {
    httplib::default_socket_options(sock);
    *listening = sock;
  });
  return [listening] {
    if (*listening != INVALID_SOCKET) ::listen(*listening, SOMAXCONN);
  };
}

}  // namespace kestrune::fw::testing

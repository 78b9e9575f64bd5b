#include "page_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

namespace kestrune::fw::testing {

namespace {

// Every open page holds one connection for its event stream and the browser
// opens several more per origin; the pool must outnumber them all.
constexpr std::size_t kServerThreads = 32;
// How often a connection still waiting for its request looks whether the
// server is stopping.
constexpr int kStopLookMs = 50;

int milliseconds(time_t seconds, time_t microseconds) {
  return static_cast<int>(seconds * 1000 + (microseconds + 999) / 1000);
}

// Whether `events` come on `sock` within `limit_ms`.
bool ready(socket_t sock, short events, int limit_ms) {
  pollfd p{sock, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, limit_ms);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

void address_of(int (*name)(int, sockaddr*, socklen_t*), socket_t sock, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ip.clear();
  port = 0;
  if (name(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size())) ip = text.data();
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size())) ip = text.data();
    port = ntohs(v6.sin6_port);
  }
}

// One connection's request and answer, with httplib's own limits on how long
// a read or a write may wait.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, int read_limit_ms, int write_limit_ms)
      : sock_(sock), read_limit_ms_(read_limit_ms), write_limit_ms_(write_limit_ms) {}

  bool is_readable() const override { return start_ < end_ || ready(sock_, POLLIN, read_limit_ms_); }

  // As httplib has it: writable, and not ended by the client, so that an
  // event stream ends once its page has gone.
  bool is_writable() const override {
    if (!ready(sock_, POLLOUT, write_limit_ms_)) return false;
    if (!ready(sock_, POLLIN, 0)) return true;
    char byte;
    return ::recv(sock_, &byte, 1, MSG_PEEK) > 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (start_ == end_) {
      if (!ready(sock_, POLLIN, read_limit_ms_)) return -1;
      ssize_t n;
      do n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_.data() + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, sock_, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, sock_, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  socket_t sock_;
  int read_limit_ms_;
  int write_limit_ms_;
  std::array<char, 4096> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace

PageServer::PageServer() {
  // httplib asks for its pool through this hook and takes ownership.
  new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
}

bool PageServer::request_comes(socket_t sock) const {
  while (svr_sock_ != INVALID_SOCKET) {
    if (ready(sock, POLLIN, kStopLookMs)) return true;
  }
  return false;
}

bool PageServer::process_and_close_socket(socket_t sock) {
  bool answered = false;
  if (request_comes(sock)) {
    ConnectionStream stream(sock, milliseconds(read_timeout_sec_, read_timeout_usec_),
                            milliseconds(write_timeout_sec_, write_timeout_usec_));
    bool closed = false;
    // Answered as they stand, never compressed: the library compresses for
    // any client that accepts it, and a browser accepts Brotli, which the
    // library writes at its slowest setting, seconds for a long book's copy
    // (and every style sheet and script again on each load), which on the
    // loopback saves nothing.
    answered = process_request(stream, /*close_connection=*/true, closed,
                               [](httplib::Request& req) { req.headers.erase("Accept-Encoding"); });
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return answered;
}

std::optional<std::string> PageServer::start(const std::string& address, int port, std::string_view log_as,
                                             int& bound, std::thread& serving) {
  if (!log_as.empty()) {
    set_logger([who = std::string(log_as)](const httplib::Request& req, const httplib::Response& res) {
      std::cerr << who << ": " << req.method << " " << req.path << " -> " << res.status << "\n";
    });
  }
  if (port == 0) {
    bound = bind_to_any_port(address);
    if (bound <= 0) return "cannot listen on " + address;
  } else {
    if (!bind_to_port(address, port)) return "cannot listen on " + address + ":" + std::to_string(port);
    bound = port;
  }
  // A second listen sets a new backlog.
  ::listen(svr_sock_, SOMAXCONN);
  serving = std::thread([this] { listen_after_bind(); });
  // `stop` can end the server only once it runs.
  while (!is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::nullopt;
}

}  // namespace kestrune::fw::testing

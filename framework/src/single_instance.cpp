#include "kestrune/fw/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kestrune::fw {

namespace {

// Makes `path` a folder that only this user can enter; false when it is not
// one, or belongs to someone else.
bool private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

bool fill_address(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Hands the start over; the running instance may still be binding its
// socket, so a refused connection is tried again for a while.
bool hand_over(const std::string& socket_path, const std::string& message) {
  sockaddr_un addr{};
  if (!fill_address(addr, socket_path)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const bool ok = write_all(fd, message);
      ::close(fd);
      return ok;
    }
    ::close(fd);
    ::usleep(50 * 1000);
  }
  return false;
}

}  // namespace

std::string SingleInstance::runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::string(runtime) + "/kestrune";
  }
  return "/tmp/kestrune-" + std::to_string(::getuid());
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& identifier,
                                                        const std::vector<std::string>& args,
                                                        const std::string& working_folder, Handler handler,
                                                        std::string* error) {
  const std::string folder = runtime_folder();
  if (!private_folder(folder)) {
    if (error) *error = "the runtime folder " + folder + " is not private to this user";
    return nullptr;
  }
  const std::string lock_path = folder + "/" + identifier + ".lock";
  const std::string socket_path = folder + "/" + identifier + ".sock";

  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    if (error) *error = "cannot open " + lock_path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    // Another instance runs: hand this start to it. Arguments that are not
    // UTF-8 travel with their bad bytes replaced.
    nlohmann::json message = {{"args", args}, {"cwd", working_folder}};
    if (!hand_over(socket_path, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
      if (error) *error = "the running instance did not take this start";
    }
    return nullptr;
  }

  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->lock_fd_ = lock_fd;
  self->socket_path_ = socket_path;
  self->handler_ = std::move(handler);
  ::unlink(socket_path.c_str());  // left by an instance that ended without cleaning up
  sockaddr_un addr{};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !fill_address(addr, socket_path) ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::pipe2(self->wake_fd_, O_CLOEXEC) != 0) {
    if (error) *error = "cannot listen on " + socket_path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  self->listen_fd_ = fd;
  self->listener_ = std::thread([raw = self.get()] { raw->listen(); });
  return self;
}

void SingleInstance::listen() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Only this user's own processes may hand a start over.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      ::close(client);
      continue;
    }
    std::string data;
    char buf[4096];
    constexpr std::size_t kLimit = 1 << 20;
    for (;;) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const auto n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (data.size() > kLimit) break;
    }
    ::close(client);
    // A message that is not a start is dropped; nothing in it may end the
    // running program.
    auto message = nlohmann::json::parse(data, nullptr, false);
    if (message.is_discarded() || !message.is_object()) continue;
    const auto args_it = message.find("args");
    if (args_it == message.end() || !args_it->is_array()) continue;
    std::vector<std::string> args;
    for (const auto& a : *args_it) {
      if (a.is_string()) args.push_back(a.get<std::string>());
    }
    const auto cwd_it = message.find("cwd");
    std::string cwd = cwd_it != message.end() && cwd_it->is_string() ? cwd_it->get<std::string>() : std::string();
    handler_(std::move(args), std::move(cwd));
  }
}

SingleInstance::~SingleInstance() {
  if (wake_fd_[1] >= 0) {
    const char c = 0;
    [[maybe_unused]] auto n = ::write(wake_fd_[1], &c, 1);
  }
  if (listener_.joinable()) listener_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  for (int fd : wake_fd_) {
    if (fd >= 0) ::close(fd);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace kestrune::fw

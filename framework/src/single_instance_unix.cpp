// The single-instance service on Unix: the lock is an flock on a file, the
// endpoint a unix socket beside it, both in a folder only this user can
// enter. Only the same user's processes are heard.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrune/fw/single_instance.hpp"
#include "single_instance_platform.hpp"

namespace kestrune::fw {

namespace {

bool absolute(const char* path) { return path && path[0] == '/'; }

// The user's cache folder: $XDG_CACHE_HOME, else the home's .cache; empty
// when there is no home to find. Relative paths do not count, as the XDG
// rules say.
std::string cache_folder() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); absolute(cache)) return cache;
  if (const char* home = std::getenv("HOME"); absolute(home)) return std::string(home) + "/.cache";
  if (const passwd* user = ::getpwuid(::getuid()); user && absolute(user->pw_dir)) {
    return std::string(user->pw_dir) + "/.cache";
  }
  return {};
}

// Makes the folders of `path` that are missing, each one private.
void make_parents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

// Makes `path` a folder that only this user can enter; false when it is not
// one, or belongs to someone else.
bool private_folder(const std::string& path) {
  make_parents(path);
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

// Milliseconds from now until `deadline`, rounded up, never below 0.
int wait_ms(instance::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - instance::Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

class FileLock : public instance::Lock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }

 private:
  int fd_;
};

class SocketPeer : public instance::Peer {
 public:
  explicit SocketPeer(int fd) : fd_(fd) {}
  ~SocketPeer() override { ::close(fd_); }
  bool answer_taken() override {
    // A few bytes into a fresh connection never block; a later start that
    // gave up has closed its end, and the send fails.
    const auto n = ::send(fd_, instance::kTaken.data(), instance::kTaken.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n == static_cast<ssize_t>(instance::kTaken.size());
  }

 private:
  int fd_;
};

// One thread polls the socket and every peer being read, so that each peer
// is read on its own: a slow one holds up nobody, and is let go when its
// whole message has not come by its deadline.
class SocketListener : public instance::Listener {
 public:
  SocketListener(int socket_fd, std::string path, const int wake[2], instance::MessageHandler on_message)
      : socket_fd_(socket_fd), path_(std::move(path)), wake_{wake[0], wake[1]}, on_message_(std::move(on_message)) {
    thread_ = std::thread([this] { run(); });
  }

  ~SocketListener() override {
    const char c = 0;
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    thread_.join();
    ::close(socket_fd_);
    ::unlink(path_.c_str());
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

 private:
  struct Reading {
    int fd;
    std::string data;
    instance::Clock::time_point deadline;
  };

  void run() {
    std::vector<Reading> peers;
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({wake_[0], POLLIN, 0});
      const bool accepting = peers.size() < instance::kMaxPeers;
      fds.push_back({socket_fd_, static_cast<short>(accepting ? POLLIN : 0), 0});
      auto next_deadline = instance::Clock::time_point::max();
      for (const auto& peer : peers) {
        fds.push_back({peer.fd, POLLIN, 0});
        next_deadline = std::min(next_deadline, peer.deadline);
      }
      const int timeout = peers.empty() ? -1 : wait_ms(next_deadline);
      if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents) break;

      const auto now = instance::Clock::now();
      std::vector<Reading> still;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        Reading& peer = peers[i];
        if (fds[i + 2].revents && read_some(peer)) continue;  // finished with
        if (now >= peer.deadline) {
          ::close(peer.fd);  // too slow: let go
          continue;
        }
        still.push_back(std::move(peer));
      }
      peers.swap(still);
      if (accepting && (fds[1].revents & POLLIN)) accept_peers(peers, now);
    }
    for (const auto& peer : peers) ::close(peer.fd);
  }

  // Reads what the peer has sent; true when it is finished with (its
  // message handed on, or the peer let go).
  bool read_some(Reading& peer) {
    char buf[4096];
    for (;;) {
      const auto n = ::read(peer.fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n < 0) {
        ::close(peer.fd);
        return true;
      }
      if (n == 0) break;  // the whole message: the peer closed its end
      peer.data.append(buf, static_cast<std::size_t>(n));
      if (auto end = peer.data.find('\n'); end != std::string::npos) {
        peer.data.resize(end);
        break;
      }
      if (peer.data.size() > instance::kMessageLimit) {
        ::close(peer.fd);
        return true;
      }
    }
    on_message_(std::move(peer.data), std::make_unique<SocketPeer>(peer.fd));
    return true;
  }

  void accept_peers(std::vector<Reading>& peers, instance::Clock::time_point now) {
    while (peers.size() < instance::kMaxPeers) {
      const int fd = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      ucred peer{};
      socklen_t len = sizeof peer;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        continue;
      }
      peers.push_back({fd, {}, now + instance::kMessageDeadline});
    }
  }

  int socket_fd_;
  std::string path_;
  int wake_[2];
  instance::MessageHandler on_message_;
  std::thread thread_;
};

// Writes all of `data` before `deadline`.
bool send_all(int fd, std::string_view data, instance::Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, wait_ms(deadline)) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

std::string SingleInstance::runtime_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); absolute(runtime)) {
    return std::string(runtime) + "/kestrune";
  }
  const std::string cache = cache_folder();
  return cache.empty() ? std::string() : cache + "/kestrune/run";
}

namespace instance {

std::optional<Place> place_for(const std::string& identifier, std::string* error) {
  const std::string folder = SingleInstance::runtime_folder();
  if (folder.empty()) {
    *error = "there is no folder for the running instance: neither XDG_RUNTIME_DIR nor a home folder is set";
    return std::nullopt;
  }
  if (!private_folder(folder)) {
    *error = "the runtime folder " + folder + " is not private to this user";
    return std::nullopt;
  }
  return Place{folder + "/" + identifier + ".lock", folder + "/" + identifier + ".sock"};
}

std::unique_ptr<Lock> try_lock(const Place& place, std::string* error) {
  error->clear();
  const int fd = ::open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot open " + place.lock + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    ::close(fd);
    if (why != EWOULDBLOCK) *error = "cannot lock " + place.lock + ": " + std::strerror(why);
    return nullptr;
  }
  return std::make_unique<FileLock>(fd);
}

std::unique_ptr<Listener> listen(const Place& place, MessageHandler on_message, std::string* error) {
  sockaddr_un addr{};
  if (!fill_address(addr, place.endpoint)) {
    *error = "cannot listen on " + place.endpoint + ": the path is too long";
    return nullptr;
  }
  ::unlink(place.endpoint.c_str());  // left by an instance that ended without cleaning up
  int wake[2] = {-1, -1};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    *error = "cannot listen on " + place.endpoint + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketListener>(fd, place.endpoint, wake, std::move(on_message));
}

Sent send(const Place& place, const std::string& message, Clock::time_point deadline) {
  sockaddr_un addr{};
  if (!fill_address(addr, place.endpoint)) return Sent::NoEndpoint;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Sent::NoEndpoint;
  // Not connected: no socket, nobody listening, or every place in the
  // queue taken (EAGAIN); all pass.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return Sent::NoEndpoint;
  }
  Sent result = Sent::NotTaken;
  if (send_all(fd, message + "\n", deadline)) {
    std::string answer;
    char buf[64];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, wait_ms(deadline)) <= 0) break;
      const auto n = ::read(fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
      if (answer.find('\n') != std::string::npos || answer.size() >= kTaken.size()) break;
    }
    if (answer == kTaken) result = Sent::Taken;
  }
  ::close(fd);
  return result;
}

}  // namespace instance
}  // namespace kestrune::fw

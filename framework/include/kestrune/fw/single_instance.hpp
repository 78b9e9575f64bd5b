// One running instance per application identifier. The first start holds a
// lock file and listens on a socket in the user's runtime folder; a later
// start finds the lock taken, hands its arguments and working folder over the
// socket and ends. Works without a desktop session (no D-Bus needed).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::fw {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string working_folder)>;

  // The folder that holds the lock and the socket: $XDG_RUNTIME_DIR/kestrune,
  // else /tmp/kestrune-{uid}; made private to the user.
  static std::string runtime_folder();

  // Becomes the instance for `identifier`, or hands `args` and
  // `working_folder` to the one that runs. Answers the service when this
  // process is the first (it then calls `handler` on its own listener thread
  // for every later start), none when the arguments were handed over.
  static std::unique_ptr<SingleInstance> acquire(const std::string& identifier,
                                                 const std::vector<std::string>& args,
                                                 const std::string& working_folder, Handler handler,
                                                 std::string* error);
  ~SingleInstance();

 private:
  SingleInstance() = default;
  void listen();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::string socket_path_;
  Handler handler_;
  std::thread listener_;
};

}  // namespace kestrune::fw

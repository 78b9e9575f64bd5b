// One running instance per application identifier. The first start holds a
// lock and takes later starts at an endpoint beside it; a later start finds
// the lock taken, hands its arguments and working folder over and ends once
// the running instance has said that it took them. Works without a desktop
// session (no D-Bus needed).
//
// This header and single_instance.cpp are the same on every system; what a
// lock and an endpoint are is each system's own (single_instance_unix.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fw {

namespace instance {
class Lock;
class Listener;
class Peer;
}  // namespace instance

// A later start as the running instance receives it. The later start waits
// for `acknowledge`; when this goes unacknowledged, it learns that it was
// not taken and tries again, and becomes the instance itself once this one
// has ended.
class LaterStart {
 public:
  LaterStart(std::vector<std::string> args, std::string working_folder, std::unique_ptr<instance::Peer> peer);
  LaterStart(LaterStart&&) noexcept;
  LaterStart& operator=(LaterStart&&) noexcept;
  ~LaterStart();

  // Its arguments, program path first, and its working folder.
  const std::vector<std::string>& args() const { return args_; }
  const std::string& working_folder() const { return working_folder_; }

  // Tells the later start that it has been taken, so that it ends with 0.
  // False when it no longer waits for the answer: it then goes on by
  // itself, and this start must not be carried out here as well.
  bool acknowledge();

 private:
  std::vector<std::string> args_;
  std::string working_folder_;
  std::unique_ptr<instance::Peer> peer_;
};

class SingleInstance {
 public:
  using Handler = std::function<void(LaterStart start)>;

  // The folder of this user's locks and endpoints: $XDG_RUNTIME_DIR/kestrune,
  // else a folder in the user's own cache ($XDG_CACHE_HOME, else
  // $HOME/.cache); made private to the user. Never a fixed name in a folder
  // that other users can write to: they could take it first.
  static std::string runtime_folder();

  // Becomes the instance for `identifier`, or hands `args` and
  // `working_folder` to the one that runs. Answers the service when this
  // process is the first (it then calls `handler` on a thread of its own for
  // every later start), none when the running instance took the start (no
  // error) or when neither could be done (the reason in `error`). A first
  // start that cannot listen for later starts is the instance all the same
  // (the reason goes to the error stream): a program is never kept from
  // running by its endpoint.
  //
  // A running instance that is ending takes no starts; a start that meets
  // one tries the lock again for a while and becomes the instance once it
  // frees.
  static std::unique_ptr<SingleInstance> acquire(const std::string& identifier,
                                                 const std::vector<std::string>& args,
                                                 const std::string& working_folder, Handler handler,
                                                 std::string* error);

  // Takes no more later starts: the endpoint goes, and starts that were
  // still being read are let go unacknowledged. The lock stays held until
  // this object goes, so that a later start waits for this program's end.
  void stop_listening();
  ~SingleInstance();

  // For tests: `hook` is called with the name of each point a start passes
  // and may block there to hold it. "waiting": a later start found the lock
  // held and no instance that took it, and is about to try again.
  static void set_test_hook(std::function<void(std::string_view point)> hook);

 private:
  SingleInstance() = default;

  std::unique_ptr<instance::Lock> lock_;          // goes last
  std::unique_ptr<instance::Listener> listener_;
};

}  // namespace kestrune::fw

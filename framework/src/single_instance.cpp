// The single-instance service's rules, the same on every system: the message
// a later start sends, how long it tries, and when it counts as taken. The
// lock and the endpoint themselves are the system's (single_instance_platform.hpp).
#include "kestrune/fw/single_instance.hpp"

#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "single_instance_platform.hpp"

namespace kestrune::fw {

namespace {

std::mutex test_hook_mutex;
std::function<void(std::string_view)>& test_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void pass_point(std::string_view point) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(test_hook_mutex);
    hook = test_hook();
  }
  if (hook) hook(point);
}

// A later start as one line of JSON (its dump never holds a raw line break).
// Arguments that are not UTF-8 travel with their bad bytes replaced.
std::string start_message(const std::vector<std::string>& args, const std::string& working_folder) {
  const nlohmann::json message = {{"args", args}, {"cwd", working_folder}};
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The start a message carries; none when it is no start. Nothing in a
// message may end the running program: a peer may be any of the user's
// processes.
std::optional<std::pair<std::vector<std::string>, std::string>> read_start(const std::string& text) {
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  const auto args_it = message.find("args");
  if (args_it == message.end() || !args_it->is_array()) return std::nullopt;
  std::vector<std::string> args;
  for (const auto& a : *args_it) {
    if (a.is_string()) args.push_back(a.get<std::string>());
  }
  const auto cwd_it = message.find("cwd");
  std::string cwd = cwd_it != message.end() && cwd_it->is_string() ? cwd_it->get<std::string>() : std::string();
  return std::make_pair(std::move(args), std::move(cwd));
}

}  // namespace

// ------------------------------------------------------------ LaterStart

LaterStart::LaterStart(std::vector<std::string> args, std::string working_folder,
                       std::unique_ptr<instance::Peer> peer)
    : args_(std::move(args)), working_folder_(std::move(working_folder)), peer_(std::move(peer)) {}
LaterStart::LaterStart(LaterStart&&) noexcept = default;
LaterStart& LaterStart::operator=(LaterStart&&) noexcept = default;
LaterStart::~LaterStart() = default;

bool LaterStart::acknowledge() {
  auto peer = std::move(peer_);
  return peer && peer->answer_taken();
}

// ------------------------------------------------------------ SingleInstance

void SingleInstance::set_test_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(test_hook_mutex);
  test_hook() = std::move(hook);
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& identifier,
                                                        const std::vector<std::string>& args,
                                                        const std::string& working_folder, Handler handler,
                                                        std::string* error) {
  auto set_error = [&](std::string text) {
    if (error) *error = std::move(text);
  };
  std::string why;
  const auto place = instance::place_for(identifier, &why);
  if (!place) {
    set_error(why);
    return nullptr;
  }
  const std::string message = start_message(args, working_folder);
  const auto deadline = instance::Clock::now() + instance::kLaterStartPatience;
  for (;;) {
    if (auto lock = instance::try_lock(*place, &why)) {
      std::unique_ptr<SingleInstance> self(new SingleInstance());
      self->lock_ = std::move(lock);
      self->listener_ = instance::listen(
          *place,
          [handler = std::move(handler)](std::string text, std::unique_ptr<instance::Peer> peer) {
            auto start = read_start(text);
            if (!start) return;  // no start: the peer is let go unanswered
            handler(LaterStart(std::move(start->first), std::move(start->second), std::move(peer)));
          },
          &why);
      if (!self->listener_) {
        // This start is the program's only one all the same: it runs, and
        // only later starts go without a running instance to take them.
        std::cerr << "kestrune: later starts cannot reach this program: " << why << std::endl;
      }
      return self;
    }
    if (!why.empty()) {
      set_error(why);
      return nullptr;
    }
    // The lock is held: hand the start over. An instance that is still
    // starting has no endpoint yet, and one that is ending has none any
    // more, or lets the start go unanswered; both free the lock or take
    // starts soon, so the start tries again.
    if (instance::send(*place, message, deadline) == instance::Sent::Taken) return nullptr;
    if (instance::Clock::now() >= deadline) {
      set_error("the running instance did not take this start");
      return nullptr;
    }
    pass_point("waiting");
    std::this_thread::sleep_for(instance::kRetryPause);
  }
}

void SingleInstance::stop_listening() { listener_.reset(); }

SingleInstance::~SingleInstance() {
  // The endpoint goes before the lock is let go, so that it never removes
  // the endpoint of an instance that started after this one.
  listener_.reset();
  lock_.reset();
}

namespace instance {

bool own_pipe_name(std::wstring_view name) {
  if (name.size() != kPipePrefix.size() + kPipeHexDigits || name.substr(0, kPipePrefix.size()) != kPipePrefix) {
    return false;
  }
  for (const wchar_t c : name.substr(kPipePrefix.size())) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

}  // namespace instance
}  // namespace kestrune::fw

// The single-instance service on Windows: the lock is a named semaphore in
// the session's own namespace, its name carrying the user's SID; the
// endpoint a named pipe. Pipe names are one namespace for every user of the
// machine, so a fixed one could be made first by anyone, and no start of
// the program could listen any more: the running instance's pipe has a
// random name, new for every instance, which it publishes where only this
// user can write, in the user's own registry (one value per identifier
// under a key per session). A later start reads it there. Each side also
// checks who is at the other end: the running instance hears only the same
// user in the same session with the same elevation, and a later start hands
// its arguments only to such an instance. The user's registry is the user's
// to write even from an unelevated process, so an elevated start reads
// there only a name of the pipe name's own shape, and the elevation check
// keeps an unelevated process of the same user from taking an elevated
// start's hand-over (or handing its own to an elevated instance).
//
// Any process of the session may make any name in "Local\\", so an
// elevated program's lock could be made first by an unelevated process of
// the same user and the program kept from starting. An elevated program's
// lock therefore has a name of its own, is made owned by the Administrators
// group and open to administrators and the system alone, and one found
// under that name is used only when the Administrators group owns it: only
// an elevated process can make an object with that owner.
#include <windows.h>
// sddl.h, aclapi.h and ntsecapi.h need windows.h first.
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "kestrune/fw/single_instance.hpp"
#include "kestrune/fw/wide_text.hpp"
#include "kestrune/fw/windows_error.hpp"
#include "kestrune/fw/windows_handle.hpp"
#include "single_instance_platform.hpp"

namespace kestrune::fw {

namespace {

// The user (as a SID string) of a process's token; empty when it cannot be read.
std::wstring token_user(HANDLE process) {
  UniqueHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.out())) return {};
  std::wstring sid;
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  wchar_t* text = nullptr;
  if (size > 0 && GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    sid = text;
    LocalFree(text);
  }
  return sid;
}

// Whether a process's token is elevated; none when it cannot be read.
std::optional<bool> token_elevated(HANDLE process) {
  UniqueHandle token;
  if (!OpenProcessToken(process, TOKEN_QUERY, token.out())) return std::nullopt;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

struct Identity {
  std::wstring user;  // SID string
  DWORD session = 0;
  std::optional<bool> elevated;
};

const Identity& own_identity() {
  static const Identity me = [] {
    Identity id;
    id.user = token_user(GetCurrentProcess());
    ProcessIdToSessionId(GetCurrentProcessId(), &id.session);
    id.elevated = token_elevated(GetCurrentProcess());
    return id;
  }();
  return me;
}

// Whether the process at the other end of a pipe is this user's, in this
// session, and as elevated as this one. What cannot be read counts as
// another's.
bool same_user_and_session(DWORD pid, DWORD session) {
  const Identity& me = own_identity();
  if (me.user.empty() || !me.elevated || session != me.session) return false;
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return false;
  return token_user(process.get()) == me.user && token_elevated(process.get()) == me.elevated;
}

// An identifier as part of an object name, where a backslash would mean a
// namespace.
std::string name_part(const std::string& identifier) {
  std::string out = identifier;
  std::replace(out.begin(), out.end(), '\\', '_');
  return out;
}

// The key under HKEY_CURRENT_USER where this session's running instances
// publish their pipes.
constexpr wchar_t kPublishedParent[] = L"Software\\Kestrune\\Single Instance";
std::wstring published_key() {
  return std::wstring(kPublishedParent) + L"\\" + std::to_wstring(own_identity().session);
}

// The pipe the running instance published under `value`; empty when none,
// or when what stands there is not a pipe name of an instance's shape.
std::wstring published_pipe(const std::wstring& value) {
  constexpr DWORD kFlags = RRF_RT_REG_SZ;
  wchar_t buffer[256];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, published_key().c_str(), value.c_str(), kFlags, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  const std::wstring name = buffer;
  return instance::own_pipe_name(name) ? name : std::wstring();
}

// Publishes `pipe` under `value`, in a key that only this user may open.
// The session's key is volatile: the system forgets it when the hive is
// unloaded, so that a name an instance that crashed left behind does not
// stay in a roaming profile. Its parent stays an ordinary key, since a key
// under a volatile one must be volatile too.
bool publish(const std::wstring& value, const std::wstring& pipe, std::string* error) {
  PSECURITY_DESCRIPTOR security = nullptr;
  const std::wstring sddl = L"D:P(A;OICI;KA;;;" + own_identity().user + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &security, nullptr)) {
    *error = "cannot publish the endpoint: " + os_error_text(GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, security, FALSE};
  UniqueKey key;
  UniqueKey parent;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kPublishedParent, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_CREATE_SUB_KEY, nullptr, parent.out(), nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegCreateKeyExW(parent.get(), std::to_wstring(own_identity().session).c_str(), 0, nullptr,
                             REG_OPTION_VOLATILE, KEY_SET_VALUE, &sa, key.out(), nullptr);
  }
  LocalFree(security);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key.get(), value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(pipe.c_str()),
                            static_cast<DWORD>((pipe.size() + 1) * sizeof(wchar_t)));
  }
  if (status != ERROR_SUCCESS) {
    *error = "cannot publish the endpoint under HKEY_CURRENT_USER\\" + utf8(published_key()) + ": " +
             os_error_text(static_cast<DWORD>(status));
    return false;
  }
  return true;
}

void unpublish(const std::wstring& value) {
  UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, published_key().c_str(), 0, KEY_SET_VALUE, key.out()) != ERROR_SUCCESS) return;
  RegDeleteValueW(key.get(), value.c_str());
}

// A pipe name nobody can guess: 128 bits from the system's random source.
std::optional<std::wstring> random_pipe_name() {
  unsigned char bytes[16];
  if (!RtlGenRandom(bytes, sizeof bytes)) return std::nullopt;
  static constexpr wchar_t hex[] = L"0123456789abcdef";
  std::wstring name(instance::kPipePrefix);
  for (const unsigned char b : bytes) {
    name += hex[b >> 4];
    name += hex[b & 0xF];
  }
  return name;
}

// Milliseconds from now until `deadline`, rounded up, never below 0.
DWORD wait_ms(instance::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - instance::Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

class SemaphoreLock : public instance::Lock {
 public:
  explicit SemaphoreLock(HANDLE semaphore) : semaphore_(semaphore) {}
  // A semaphore, unlike a mutex, may be given back from any thread.
  ~SemaphoreLock() override {
    ReleaseSemaphore(semaphore_, 1, nullptr);
    CloseHandle(semaphore_);
  }

 private:
  HANDLE semaphore_;
};

// Waits for an overlapped operation until `deadline`; the bytes it moved, or
// none when it failed or ran out of time (it is then cancelled).
std::optional<DWORD> finish(HANDLE handle, OVERLAPPED& op, BOOL started, instance::Clock::time_point deadline) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
  if (WaitForSingleObject(op.hEvent, wait_ms(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(handle, &op);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &op, &ignored, TRUE);
    return std::nullopt;
  }
  DWORD moved = 0;
  if (!GetOverlappedResult(handle, &op, &moved, FALSE)) return std::nullopt;
  return moved;
}

class PipePeer : public instance::Peer {
 public:
  explicit PipePeer(HANDLE pipe) : pipe_(pipe) {}
  // Closing without disconnecting keeps the answer readable for the later
  // start until it has read it.
  ~PipePeer() override { CloseHandle(pipe_); }
  bool answer_taken() override {
    OVERLAPPED op{};
    op.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL started = WriteFile(pipe_, instance::kTaken.data(), static_cast<DWORD>(instance::kTaken.size()),
                                   nullptr, &op);
    const auto written = finish(pipe_, op, started, instance::Clock::now() + std::chrono::seconds(1));
    CloseHandle(op.hEvent);
    return written && *written == instance::kTaken.size();
  }

 private:
  HANDLE pipe_;
};

// One pipe instance and its pending operation.
struct PipeIo {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED op{};
  char buffer[4096];  // reads land here; the address stays put while one is under way
  PipeIo() { op.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~PipeIo() {
    if (pipe != INVALID_HANDLE_VALUE) {
      CancelIoEx(pipe, &op);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &op, &ignored, TRUE);
      CloseHandle(pipe);
    }
    CloseHandle(op.hEvent);
  }
  PipeIo(const PipeIo&) = delete;
  PipeIo& operator=(const PipeIo&) = delete;
  HANDLE take() {
    HANDLE out = pipe;
    pipe = INVALID_HANDLE_VALUE;
    return out;
  }
};

// One thread waits on the stop event, on the instance waiting for the next
// later start and on every peer being read, so that each peer is read on
// its own: a slow one holds up nobody, and is let go when its whole message
// has not come by its deadline.
class PipeListener : public instance::Listener {
 public:
  PipeListener(std::wstring name, PSECURITY_DESCRIPTOR security, instance::MessageHandler on_message,
               std::wstring published_as)
      : name_(std::move(name)), security_(security), on_message_(std::move(on_message)),
        published_as_(std::move(published_as)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  // Makes the first instance; the reason when the name is not ours to take.
  bool open(std::string* error) {
    listening_ = make_instance(true);
    if (!listening_) {
      *error = "cannot listen on " + utf8(name_) + ": " + os_error_text(GetLastError());
      return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
  }

  ~PipeListener() override {
    SetEvent(stop_);
    if (thread_.joinable()) thread_.join();
    listening_.reset();
    // The lock is still held: no later instance can have published its own
    // pipe meanwhile, but the value is taken back only while it is ours.
    if (published_pipe(published_as_) == name_) unpublish(published_as_);
    CloseHandle(stop_);
    LocalFree(security_);
  }

 private:
  struct Reading {
    std::unique_ptr<PipeIo> io;
    std::string data;
    instance::Clock::time_point deadline;
  };

  // A new pipe instance, waiting for a later start to connect.
  std::unique_ptr<PipeIo> make_instance(bool first) {
    SECURITY_ATTRIBUTES sa{sizeof sa, security_, FALSE};
    auto io = std::make_unique<PipeIo>();
    io->pipe = CreateNamedPipeW(name_.c_str(),
                                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &sa);
    if (io->pipe == INVALID_HANDLE_VALUE) return nullptr;
    if (!ConnectNamedPipe(io->pipe, &io->op)) {
      const DWORD why = GetLastError();
      if (why == ERROR_PIPE_CONNECTED) {
        SetEvent(io->op.hEvent);
      } else if (why != ERROR_IO_PENDING) {
        return nullptr;
      }
    }
    return io;
  }

  // Starts the next read; false when the peer is finished with.
  bool read_more(Reading& peer) {
    ResetEvent(peer.io->op.hEvent);
    if (ReadFile(peer.io->pipe, peer.io->buffer, sizeof peer.io->buffer, nullptr, &peer.io->op)) return true;
    const DWORD why = GetLastError();
    if (why == ERROR_IO_PENDING) return true;
    if (why == ERROR_BROKEN_PIPE) {  // the whole message: the peer closed its end
      on_message_(std::move(peer.data), std::make_unique<PipePeer>(peer.io->take()));
    }
    return false;
  }

  // A read has ended; true while the peer is still being read.
  bool read_done(Reading& peer) {
    DWORD n = 0;
    if (!GetOverlappedResult(peer.io->pipe, &peer.io->op, &n, FALSE)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) {
        on_message_(std::move(peer.data), std::make_unique<PipePeer>(peer.io->take()));
      }
      return false;
    }
    peer.data.append(peer.io->buffer, n);
    if (const auto end = peer.data.find('\n'); end != std::string::npos) {
      peer.data.resize(end);
      on_message_(std::move(peer.data), std::make_unique<PipePeer>(peer.io->take()));
      return false;
    }
    if (peer.data.size() > instance::kMessageLimit) return false;
    return read_more(peer);
  }

  void accept(std::vector<Reading>& peers) {
    auto io = std::move(listening_);
    listening_ = make_instance(false);
    DWORD ignored = 0;
    ULONG pid = 0, session = 0;
    if (!GetOverlappedResult(io->pipe, &io->op, &ignored, FALSE) || !GetNamedPipeClientProcessId(io->pipe, &pid) ||
        !GetNamedPipeClientSessionId(io->pipe, &session) || !same_user_and_session(pid, session)) {
      return;  // someone else: let go unread
    }
    Reading peer;
    peer.io = std::move(io);
    peer.deadline = instance::Clock::now() + instance::kMessageDeadline;
    if (read_more(peer)) peers.push_back(std::move(peer));
  }

  void run() {
    std::vector<Reading> peers;
    for (;;) {
      std::vector<HANDLE> events{stop_};
      const bool accepting = listening_ && peers.size() < instance::kMaxPeers;
      if (accepting) events.push_back(listening_->op.hEvent);
      auto next_deadline = instance::Clock::time_point::max();
      for (const auto& peer : peers) {
        events.push_back(peer.io->op.hEvent);
        next_deadline = std::min(next_deadline, peer.deadline);
      }
      DWORD timeout = peers.empty() ? INFINITE : wait_ms(next_deadline);
      // Without a waiting instance (the system refused one), look again soon.
      if (!listening_) {
        timeout = std::min<DWORD>(timeout, 100);
        listening_ = make_instance(false);
      }
      const DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout);
      if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;

      const auto now = instance::Clock::now();
      std::vector<Reading> still;
      for (auto& peer : peers) {
        if (WaitForSingleObject(peer.io->op.hEvent, 0) == WAIT_OBJECT_0) {
          if (!read_done(peer)) continue;
        } else if (now >= peer.deadline) {
          continue;  // too slow: let go
        }
        still.push_back(std::move(peer));
      }
      peers.swap(still);
      if (accepting && listening_ && WaitForSingleObject(listening_->op.hEvent, 0) == WAIT_OBJECT_0) accept(peers);
    }
  }

  std::wstring name_;
  PSECURITY_DESCRIPTOR security_;
  instance::MessageHandler on_message_;
  std::wstring published_as_;
  HANDLE stop_;
  std::unique_ptr<PipeIo> listening_;
  std::thread thread_;
};

}  // namespace

std::string SingleInstance::runtime_folder() {
  // Windows keeps locks and pipes in its object namespace, not in a folder;
  // this is the key under HKEY_CURRENT_USER where this session's running
  // instances publish their pipes, one value per identifier.
  return utf8(published_key());
}

namespace instance {

std::optional<Place> place_for(const std::string& identifier, std::string* error) {
  const Identity& me = own_identity();
  if (me.user.empty()) {
    *error = "cannot tell which user this is: " + os_error_text(GetLastError());
    return std::nullopt;
  }
  // "Local\" is the session's own namespace. The endpoint is the name the
  // pipe is published under.
  // An elevated program's lock and endpoint are apart from an unelevated
  // one's: neither can hold the other's, nor find the other's instance.
  const bool elevated = me.elevated.value_or(false);
  const std::string kind = elevated ? "kestrune-admin-" : "kestrune-";
  return Place{"Local\\" + kind + utf8(me.user) + "-" + name_part(identifier),
               elevated ? name_part(identifier) + " (elevated)" : name_part(identifier)};
}

namespace {

// Whether the object behind `handle` is owned by the Administrators group;
// false when its owner cannot be read.
bool owned_by_administrators(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR security = nullptr;
  if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &security) != ERROR_SUCCESS) {
    return false;
  }
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  const bool owned = owner && IsValidSid(owner) &&
                     CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
                     EqualSid(owner, administrators);
  LocalFree(security);
  return owned;
}

// The lock's semaphore, made or opened; for an elevated program, owned by
// the Administrators group and open to administrators and the system only,
// and refused when another made it first under that name.
HANDLE lock_semaphore(const Place& place, std::string* error) {
  if (!own_identity().elevated.value_or(false)) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, wide(place.lock).c_str());
    if (!semaphore) *error = "cannot make the lock " + place.lock + ": " + os_error_text(GetLastError());
    return semaphore;
  }
  PSECURITY_DESCRIPTOR security = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAG:BAD:P(A;;GA;;;BA)(A;;GA;;;SY)", SDDL_REVISION_1,
                                                            &security, nullptr)) {
    *error = "cannot make the lock " + place.lock + ": " + os_error_text(GetLastError());
    return nullptr;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, security, FALSE};
  HANDLE semaphore = CreateSemaphoreExW(&sa, 1, 1, wide(place.lock).c_str(), 0, SYNCHRONIZE | SEMAPHORE_MODIFY_STATE |
                                                                                   READ_CONTROL);
  const DWORD why = GetLastError();
  LocalFree(security);
  if (!semaphore) {
    *error = "cannot make the lock " + place.lock + ": " + os_error_text(why);
    return nullptr;
  }
  if (why == ERROR_ALREADY_EXISTS && !owned_by_administrators(semaphore)) {
    CloseHandle(semaphore);
    *error = "the lock " + place.lock + " was made by a process that does not run as an administrator; "
             "it is not used";
    return nullptr;
  }
  return semaphore;
}

}  // namespace

std::unique_ptr<Lock> try_lock(const Place& place, std::string* error) {
  error->clear();
  HANDLE semaphore = lock_semaphore(place, error);
  if (!semaphore) return nullptr;
  if (WaitForSingleObject(semaphore, 0) != WAIT_OBJECT_0) {
    CloseHandle(semaphore);
    return nullptr;  // held by the running instance
  }
  return std::make_unique<SemaphoreLock>(semaphore);
}

std::unique_ptr<Listener> listen(const Place& place, MessageHandler on_message, std::string* error) {
  // Only this user may open the pipe.
  PSECURITY_DESCRIPTOR security = nullptr;
  const std::wstring sddl = L"D:P(A;;GA;;;" + own_identity().user + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &security, nullptr)) {
    *error = "cannot listen on " + place.endpoint + ": " + os_error_text(GetLastError());
    return nullptr;
  }
  const auto pipe = random_pipe_name();
  if (!pipe) {
    LocalFree(security);
    *error = "cannot listen: there is no random source for the endpoint's name";
    return nullptr;
  }
  auto listener = std::make_unique<PipeListener>(*pipe, security, std::move(on_message), wide(place.endpoint));
  if (!listener->open(error)) return nullptr;
  // Published once it listens: a later start that reads the name finds it.
  if (!publish(wide(place.endpoint), *pipe, error)) return nullptr;
  return listener;
}

Sent send(const Place& place, const std::string& message, Clock::time_point deadline) {
  // Identification only: the running instance may learn who this is, but not
  // act as this user.
  // No name published: the instance is still starting, or has ended.
  const std::wstring name = published_pipe(wide(place.endpoint));
  if (name.empty()) return Sent::NoEndpoint;
  HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  // Not connected: no pipe (a name left by an instance that ended), or
  // every instance busy for a moment; both pass.
  if (pipe == INVALID_HANDLE_VALUE) return Sent::NoEndpoint;
  ULONG pid = 0, session = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid) || !GetNamedPipeServerSessionId(pipe, &session) ||
      !same_user_and_session(pid, session)) {
    CloseHandle(pipe);  // not this user's instance: it gets nothing
    return Sent::NoEndpoint;
  }
  // The running instance brings its window forward for this start; Windows
  // lets a process take the foreground only when the one that has it (this
  // start, launched by the user) allows it.
  AllowSetForegroundWindow(pid);

  OVERLAPPED op{};
  op.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Sent result = Sent::NotTaken;
  const std::string line = message + "\n";
  std::size_t sent = 0;
  bool whole = true;
  while (sent < line.size()) {
    ResetEvent(op.hEvent);
    const auto n = finish(pipe, op,
                          WriteFile(pipe, line.data() + sent, static_cast<DWORD>(line.size() - sent), nullptr, &op),
                          deadline);
    if (!n || *n == 0) {
      whole = false;
      break;
    }
    sent += *n;
  }
  if (whole) {
    std::string answer;
    char buffer[64];
    while (answer.find('\n') == std::string::npos && answer.size() < kTaken.size()) {
      ResetEvent(op.hEvent);
      const auto n = finish(pipe, op, ReadFile(pipe, buffer, sizeof buffer, nullptr, &op), deadline);
      if (!n || *n == 0) break;
      answer.append(buffer, *n);
    }
    if (answer == kTaken) result = Sent::Taken;
  }
  CloseHandle(op.hEvent);
  CloseHandle(pipe);
  return result;
}

}  // namespace instance
}  // namespace kestrune::fw

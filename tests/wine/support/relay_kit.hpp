// The Linux-free side of a windowed program's test: the stand-in runtime's
// relay peer (every call the host makes on the web view and every record of
// what the stand-in did, and page events sent back). The program itself is
// started with Started (wine_test.hpp).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace kestrune::wine_test {

using Json = nlohmann::json;

// How long the peer waits for the next record before it gives up, unless
// told otherwise: a failure guard only, never what a test waits for. An
// install under Wine may go a while between records.
inline constexpr auto kPatience = std::chrono::seconds(300);

// Whether `actual` has everything `expected` names: objects by their keys,
// arrays element by element; a string "~text" matches any string holding
// text; {"json": pattern} matches a string whose JSON matches pattern.
inline bool matches(const Json& expected, const Json& actual) {
  if (expected.is_object() && expected.size() == 1 && expected.contains("json") && actual.is_string()) {
    const Json parsed = Json::parse(actual.get<std::string>(), nullptr, false);
    return !parsed.is_discarded() && matches(expected["json"], parsed);
  }
  if (expected.is_object()) {
    if (!actual.is_object()) return false;
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key) || !matches(value, actual[key])) return false;
    }
    return true;
  }
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!matches(expected[i], actual[i])) return false;
    }
    return true;
  }
  if (expected.is_string() && expected.get<std::string>().rfind("~", 0) == 0) {
    return actual.is_string() && actual.get<std::string>().find(expected.get<std::string>().substr(1)) != std::string::npos;
  }
  return expected == actual;
}

// A record of the host's call `member` on the web view with `args`.
inline Json call(const char* member, Json args) { return {{"call", member}, {"args", std::move(args)}}; }

// The window's bridge key in the record of the bridge script the host added
// (AddScriptToExecuteOnDocumentCreated); empty when it holds none.
inline std::string bridge_key(const Json& script) {
  std::smatch found;
  const std::string text = script.at("args").at(0).get<std::string>();
  if (!std::regex_search(text, found, std::regex("var key = \"([0-9a-f]{32})\""))) return {};
  return found[1];
}

// A listening socket on 127.0.0.1, one connection, JSON lines both ways.
class RelayPeer {
 public:
  explicit RelayPeer(std::chrono::seconds patience = kPatience) : patience_(patience) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    int length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RelayPeer() {
    if (connection_ != INVALID_SOCKET) closesocket(connection_);
    closesocket(listener_);
    WSACleanup();
  }
  RelayPeer(const RelayPeer&) = delete;
  RelayPeer& operator=(const RelayPeer&) = delete;

  int port() const { return port_; }
  const std::vector<Json>& seen() const { return seen_; }

  // Waits for the stand-in to connect, or for `program` to end without
  // having connected. A program that ends quickly (a start that fails) may
  // connect, say everything and end between two looks of a busy test: its
  // connection then waits in the listener's queue, its records with it, and
  // is taken all the same; only a program that ended with none waiting
  // never connected.
  bool connect(HANDLE program) {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    for (;;) {
      const bool ended = WaitForSingleObject(program, 0) != WAIT_TIMEOUT;
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(listener_, &ready);
      timeval tick{0, ended ? 0 : 100'000};
      if (select(0, &ready, nullptr, nullptr, &tick) == 1) {
        connection_ = accept(listener_, nullptr, nullptr);
        return connection_ != INVALID_SOCKET;
      }
      if (ended || std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

  // The first record from `from` on that matches `expected`, reading on
  // until one comes; none when the stream ends first. `at` gets its place.
  std::optional<Json> await(const Json& expected, std::size_t from = 0, std::size_t* at = nullptr) {
    for (std::size_t i = from;; ++i) {
      if (i == seen_.size() && !read_line()) return std::nullopt;
      if (matches(expected, seen_[i])) {
        if (at) *at = i;
        return seen_[i];
      }
    }
  }

  // Reads what the program wrote until it has ended, every record into
  // seen(). Not to the end of the stream: a program the host started (an
  // installer, the self-delete's command interpreter) may have inherited the
  // stand-in's socket and keep it open after the host has gone. What the
  // program wrote just before it ended is already here when its end is
  // seen, so after the end the records waiting are read without a wait.
  void drain(HANDLE program) {
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    while (connection_ != INVALID_SOCKET && std::chrono::steady_clock::now() < deadline) {
      const bool ended = WaitForSingleObject(program, 0) != WAIT_TIMEOUT;
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(connection_, &ready);
      timeval tick{0, ended ? 0 : 100'000};
      if (select(0, &ready, nullptr, nullptr, &tick) == 1) {
        char chunk[65536];
        const int n = recv(connection_, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        while (take_buffered()) {
        }
        continue;
      }
      if (ended) return;
    }
  }

  void send(const Json& event) {
    const std::string text = event.dump() + "\n";
    ::send(connection_, text.data(), static_cast<int>(text.size()), 0);
  }

  // The records so far, shortened, for a test that fails.
  std::string history() const {
    std::string text;
    for (const auto& record : seen_) text += record.dump().substr(0, 300) + "\n";
    return text;
  }

 private:
  // The next whole record in the buffer into seen_; false when the buffer
  // holds no whole line with a record.
  bool take_buffered() {
    for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
      const Json record = Json::parse(buffer_.substr(0, end), nullptr, false);
      buffer_.erase(0, end + 1);
      if (!record.is_discarded()) {
        seen_.push_back(record);
        return true;
      }
    }
    return false;
  }

  // One more record into seen_, reading on until one comes; false when the
  // stream ends or stays silent past the patience.
  bool read_line() {
    if (connection_ == INVALID_SOCKET) return false;
    while (!take_buffered()) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(connection_, &ready);
      timeval wait{static_cast<long>(patience_.count()), 0};
      if (select(0, &ready, nullptr, nullptr, &wait) != 1) return false;
      char chunk[65536];
      const int n = recv(connection_, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  std::chrono::seconds patience_;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET connection_ = INVALID_SOCKET;
  int port_ = 0;
  std::string buffer_;
  std::vector<Json> seen_;
};

}  // namespace kestrune::wine_test

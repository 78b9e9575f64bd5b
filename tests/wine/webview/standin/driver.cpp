// What drives the page: the script of page events and the relay to a
// browser. Both run on the message loop of the thread that made the first
// environment; see protocol.hpp for their formats.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "protocol.hpp"
#include "standin.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

// Older MinGW headers lack it; Windows and Wine know it.
#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace kestrune::webview_standin {

namespace {

struct Driver {
  Dispatcher* home = nullptr;
  bool started = false;
  HRESULT start_result = S_OK;

  // The script: its lines (number, text), the next to run, and whether a
  // look at it is already posted.
  std::vector<std::pair<int, std::string>> steps;
  bool scripted = false;
  std::size_t next = 0;
  bool done = false;
  std::atomic<bool> scheduled{false};

  // The relay.
  SOCKET socket = INVALID_SOCKET;
  std::mutex send_mutex;
  std::string inbox;
  bool reading = false;
  int next_call = 1;
  std::map<int, ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>> executing;
};

Driver& driver() {
  static Driver* one = new Driver();
  return *one;
}

void schedule();

void pump() {
  Driver& d = driver();
  d.scheduled = false;
  if (d.done) return;
  if (d.next >= d.steps.size()) {
    d.done = true;
    record_event(-1, "ScriptDone", {{"steps", d.steps.size()}});
    return;
  }
  const auto& [line, text] = d.steps[d.next];
  auto fail = [&](const std::string& error) {
    d.done = true;
    record_event(-1, "ScriptError", {{"line", line}, {"error", error}});
  };
  Json step = Json::parse(text, nullptr, false);
  if (!step.is_object()) return fail("not a JSON object");
  try {
    if (step.contains("wait")) {
      std::string wanted = step["wait"].get<std::string>();
      std::size_t count = step.value("count", std::size_t{1});
      std::string match = step.value("match", std::string("prefix"));
      if (match != "prefix" && match != "contains") return fail("unknown match \"" + match + "\"");
      // Not yet: the next log line looks again.
      if (count_lines(wanted, match == "prefix") < count) return;
      ++d.next;
      schedule();
      return;
    }
    int index = step.value("view", 0);
    auto view = view_at(index);
    if (!view) return;  // made later; its ControllerCompleted line looks again
    ++d.next;
    std::string error;
    if (!raise_page_event(*view, step, &error)) return fail(error);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  schedule();
}

void schedule() {
  Driver& d = driver();
  if (!d.scripted || d.done || d.home == nullptr) return;
  if (d.scheduled.exchange(true)) return;
  d.home->post(pump);
}

void load_script(const std::string& path) {
  Driver& d = driver();
  d.scripted = true;
  std::ifstream in(std::filesystem::path(wide(path)), std::ios::binary);
  if (!in) {
    d.done = true;
    record_event(-1, "ScriptError", {{"line", 0}, {"error", "cannot read " + path}});
    return;
  }
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] == '#') continue;
    d.steps.emplace_back(number, text);
  }
  schedule();
}

// ---- The relay

void close_relay(const std::string& why) {
  Driver& d = driver();
  if (d.socket == INVALID_SOCKET) return;
  closesocket(d.socket);
  d.socket = INVALID_SOCKET;
  record_event(-1, "RelayError", {{"error", why}});
  // Scripts still running in a browser that has gone end without a value.
  auto executing = std::move(d.executing);
  d.executing.clear();
  for (auto& [id, handler] : executing) handler->Invoke(HRESULT_FROM_WIN32(ERROR_CONNECTION_ABORTED), nullptr);
}

// The state of the top-level window that holds web view `index`, as the
// system reports it to the program itself.
void answer_window_query(const Json& line) {
  int index = line.value("view", 0);
  auto view = view_at(index);
  if (!view) throw std::invalid_argument("no web view " + std::to_string(index));
  HWND top = view->parent != nullptr ? GetAncestor(view->parent, GA_ROOT) : nullptr;
  Json record = {{"view", index}};
  bool exists = top != nullptr && IsWindow(top);
  record["exists"] = exists ? 1 : 0;
  if (exists) {
    wchar_t title[512] = {};
    GetWindowTextW(top, title, 512);
    RECT rect{};
    GetWindowRect(top, &rect);
    record["title"] = utf8(title);
    record["visible"] = IsWindowVisible(top) ? 1 : 0;
    record["minimized"] = IsIconic(top) ? 1 : 0;
    record["maximized"] = IsZoomed(top) ? 1 : 0;
    record["rect"] = {rect.left, rect.top, rect.right, rect.bottom};
  }
  if (line.contains("id")) record["id"] = line["id"];
  record_event(index, "WindowState", record);
}

void relay_line(const std::string& text) {
  Json line = Json::parse(text, nullptr, false);
  if (!line.is_object()) {
    record_event(-1, "RelayError", {{"error", "not a JSON object: " + text}});
    return;
  }
  Json id = line.contains("id") ? line["id"] : Json(nullptr);
  try {
    if (line.value("page", std::string()) == "executed") {
      Driver& d = driver();
      int call = line.at("call").get<int>();
      auto found = d.executing.find(call);
      if (found == d.executing.end()) throw std::invalid_argument("no ExecuteScript call " + std::to_string(call));
      auto handler = found->second;
      d.executing.erase(found);
      if (line.contains("error")) {
        handler->Invoke(static_cast<HRESULT>(std::stoul(line["error"].get<std::string>(), nullptr, 0)), nullptr);
      } else {
        handler->Invoke(S_OK, wide(line.at("result").get<std::string>()).c_str());
      }
      return;
    }
    if (line.value("query", std::string()) == "window") return answer_window_query(line);
    if (line.value("page", std::string()) == "release") return release_held_completions();
    int index = line.value("view", 0);
    auto view = view_at(index);
    if (!view) throw std::invalid_argument("no web view " + std::to_string(index));
    std::string error;
    if (!raise_page_event(*view, line, &error)) throw std::invalid_argument(error);
  } catch (const std::exception& e) {
    Json record = {{"error", e.what()}};
    if (!id.is_null()) record["id"] = id;
    record_event(-1, "RelayError", record);
  }
}

void on_socket(WPARAM, LPARAM lparam) {
  Driver& d = driver();
  if (d.socket == INVALID_SOCKET) return;
  bool closed = WSAGETSELECTEVENT(lparam) == FD_CLOSE;
  char buffer[65536];
  for (;;) {
    int got = recv(d.socket, buffer, sizeof buffer, 0);
    if (got > 0) {
      d.inbox.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) closed = true;
    break;
  }
  // A handler that runs a nested message loop may bring more lines; the
  // outer loop takes them in order.
  if (!d.reading) {
    d.reading = true;
    std::size_t end;
    while ((end = d.inbox.find('\n')) != std::string::npos) {
      std::string text = d.inbox.substr(0, end);
      d.inbox.erase(0, end + 1);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (!text.empty()) relay_line(text);
    }
    d.reading = false;
  }
  if (closed) close_relay("the peer closed the relay");
}

HRESULT connect_relay(const std::string& target) {
  Driver& d = driver();
  std::size_t colon = target.rfind(':');
  if (colon == std::string::npos) return E_INVALIDARG;
  std::string host = target.substr(0, colon);
  std::string port = target.substr(colon + 1);
  WSADATA data;
  if (int error = WSAStartup(MAKEWORD(2, 2), &data); error != 0) return HRESULT_FROM_WIN32(error);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) return HRESULT_FROM_WIN32(error);
  // Not inherited: a program the host starts (the reader a setup opens, the
  // command interpreter of a remover's self-delete) must not hold the
  // relay open after the host has ended.
  SOCKET s = WSASocketW(found->ai_family, found->ai_socktype, found->ai_protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    freeaddrinfo(found);
    return HRESULT_FROM_WIN32(WSAGetLastError());
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  if (connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
    HRESULT hr = HRESULT_FROM_WIN32(WSAGetLastError());
    freeaddrinfo(found);
    closesocket(s);
    return hr;
  }
  freeaddrinfo(found);
  BOOL no_delay = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
  d.socket = s;
  relay_send({{"relay", "kestrune-webview"}, {"version", kRelayVersion}, {"process", GetCurrentProcessId()}});
  d.home->on_socket = on_socket;
  WSAAsyncSelect(s, d.home->window(), Dispatcher::kSocketMessage, FD_READ | FD_CLOSE);
  return S_OK;
}

}  // namespace

HRESULT start_page_driver() {
  Driver& d = driver();
  if (d.started) return d.start_result;
  d.started = true;
  d.home = &Dispatcher::current();
  if (std::string target = environment_variable(kRelayVariable); !target.empty()) {
    d.start_result = connect_relay(target);
  }
  if (std::string script = environment_variable(kScriptVariable); !script.empty()) load_script(script);
  return d.start_result;
}

void log_grew() { schedule(); }

bool relay_connected() { return driver().socket != INVALID_SOCKET; }

void relay_send(const Json& record) {
  Driver& d = driver();
  std::lock_guard lock(d.send_mutex);
  if (d.socket == INVALID_SOCKET) return;
  std::string bytes = record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    int n = send(d.socket, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      // The socket is non-blocking once it reports to the window: wait
      // until the peer has taken some.
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(d.socket, &writable);
      select(0, nullptr, &writable, nullptr, nullptr);
      continue;
    }
    // The peer is gone; the record of that comes from the socket's close.
    break;
  }
}

int relay_execute(ICoreWebView2ExecuteScriptCompletedHandler* handler) {
  Driver& d = driver();
  int id = d.next_call++;
  d.executing[id] = handler;
  return id;
}

}  // namespace kestrune::webview_standin

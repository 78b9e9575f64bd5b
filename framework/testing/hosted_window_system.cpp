/*
 * Wraps the recorded window system for a host process. `find` hands out one forwarding window per
 * label; that window looks up its recorded window on each call and, when an event is delivered,
 * also passes the event to the sink given at construction. `quit` only stores the program's exit
 * code, while `end_loop` ends the loop with that code (0 if none was asked for). So the loop and
 * its record outlive the program's wish to end.
 */
#include "hosted_window_system.hpp"

namespace kestrune::fw::testing {

class HostedWindowSystem::Window : public NativeWindow {
 public:
  Window(HostedWindowSystem& system, std::string label) : system_(system), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  std::optional<bool> is_focused() override { return ask(&NativeWindow::is_focused); }
  std::optional<bool> is_maximized() override { return ask(&NativeWindow::is_maximized); }
  std::optional<bool> is_minimized() override { return ask(&NativeWindow::is_minimized); }
  std::optional<bool> is_visible() override { return ask(&NativeWindow::is_visible); }
  std::optional<double> scale_factor() override { return ask(&NativeWindow::scale_factor); }
  std::optional<PhysicalPosition> outer_position() override { return ask(&NativeWindow::outer_position); }
  std::optional<std::pair<double, double>> inner_size() override { return ask(&NativeWindow::inner_size); }
  std::string title() override {
    auto* w = inner();
    return w ? w->title() : std::string();
  }

  bool show() override { return change([](NativeWindow& w) { return w.show(); }); }
  bool unminimize() override { return change([](NativeWindow& w) { return w.unminimize(); }); }
  bool focus() override { return change([](NativeWindow& w) { return w.focus(); }); }
  bool minimize() override { return change([](NativeWindow& w) { return w.minimize(); }); }
  bool toggle_maximize() override { return change([](NativeWindow& w) { return w.toggle_maximize(); }); }
  bool close() override { return change([](NativeWindow& w) { return w.close(); }); }
  bool start_dragging() override { return change([](NativeWindow& w) { return w.start_dragging(); }); }
  bool set_progress(ProgressState state, std::optional<int> percent) override {
    return change([&](NativeWindow& w) { return w.set_progress(state, percent); });
  }
  bool with_webview(const std::function<void(WebViewSettings&)>& work) override {
    return change([&](NativeWindow& w) { return w.with_webview(work); });
  }

  // Passes the event to the sink only after the recorded window has taken it, so nothing goes out
  // for a window that is gone.
  void deliver_event(std::string_view event, std::string_view payload_json) override {
    auto* w = inner();
    if (!w) return;
    w->deliver_event(event, payload_json);
    system_.sink_(label_, event, payload_json);
  }

 private:
  // Looked up on each call rather than held, so once the recorded window is destroyed every
  // question answers none, every change answers false and the title is empty.
  NativeWindow* inner() { return system_.recorded(label_); }

  template <class R>
  std::optional<R> ask(std::optional<R> (NativeWindow::*question)()) {
    auto* w = inner();
    return w ? (w->*question)() : std::nullopt;
  }

  template <class F>
  bool change(F op) {
    auto* w = inner();
    return w ? op(*w) : false;
  }

  HostedWindowSystem& system_;
  std::string label_;
};

HostedWindowSystem::HostedWindowSystem(EventSink sink) : sink_(std::move(sink)) {}
HostedWindowSystem::~HostedWindowSystem() = default;

// Answers null for a label with no recorded window. Otherwise it answers the forwarder made the
// first time that label was found, which is kept even after its window goes, so a pointer handed
// out earlier still points at a live object.
NativeWindow* HostedWindowSystem::find(std::string_view label) {
  if (!recorded(label)) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = forwarders_.find(label);
  if (it == forwarders_.end()) {
    it = forwarders_.emplace(std::string(label), std::make_unique<Window>(*this, std::string(label))).first;
  }
  return it->second.get();
}

void HostedWindowSystem::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  // The first code asked for wins, 0 included; later calls keep it.
  if (!exit_code_) exit_code_ = exit_code;
}

void HostedWindowSystem::end_loop() {
  int code = 0;
  {
    std::lock_guard lock(mutex_);
    code = exit_code_.value_or(0);
  }
  RecordingWindowSystem::quit(code);
}

std::optional<int> HostedWindowSystem::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace kestrune::fw::testing

#include "gtk_window_system.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "bridge_script.hpp"
#include "browser_keys.hpp"
#include "font_config.hpp"
#include "kestrune/fw/assets.hpp"
#include "kestrune/fw/gtk.hpp"
#include "kestrune/fw/trace.hpp"

namespace kestrune::fw::gtk_backend {

namespace {

// Owns a g_free'd string.
struct OwnedText {
  gchar* text = nullptr;
  ~OwnedText() { g_free(text); }
  std::string str() const { return text ? std::string(text) : std::string(); }
};

// The address of a page key: "reader.html" or "/reader.html" both give
// "kestrune://app/reader.html".
std::string page_address(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kPageOrigin) + "/" + std::string(page);
}

// Whether the web view may show `uri`: only the program's own pages, and
// the blank documents that frames begin with. Anything else, a dropped
// file or a followed link included, would put foreign content next to the
// command bridge.
bool own_address(std::string_view uri) {
  const std::string origin = std::string(kPageOrigin) + "/";
  return uri.substr(0, origin.size()) == origin || uri == "about:blank" || uri == "about:srcdoc";
}

// Whether `uri` is a page of the page service itself: the only documents
// that may use the command bridge. The blank documents a frame begins with
// may be shown, but they are no page of the program.
bool own_page(std::string_view uri) {
  const std::string origin = std::string(kPageOrigin) + "/";
  return uri.substr(0, origin.size()) == origin;
}

// A window's bridge key: 128 bits from the system's random source, as hex.
std::string new_bridge_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // A key anyone could guess would leave the bridge open to every frame.
      std::cerr << "kestrune: no random source for the command bridge\n";
      std::abort();
    }
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 0xF];
  }
  return key;
}

// The page's steps to its first page: every "kestrune:" mark it sets goes
// to its console, and the console to standard output, while the program is
// traced (kestrune/fw/trace.hpp).
using fw::tracing;

void trace_point(std::string_view name) { fw::trace_step(name); }

constexpr const char* kTraceScript = R"JS((function () {
  var origin = performance.timeOrigin;
  function say(name, at) { console.info("kestrune-trace " + name + " " + (origin + at).toFixed(1)); }
  say("navigation", 0);
  new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (entry) {
      if (entry.name.indexOf("kestrune:") === 0) say(entry.name.slice(9), entry.startTime);
    });
  }).observe({ type: "mark", buffered: true });
})();
)JS";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) trace_point("page-committed");
  if (event == WEBKIT_LOAD_FINISHED) trace_point("page-loaded");
}

// A command's answer travels back to the page through the web view's reply
// object; this holds it until the core answers, exactly once.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (reply_) answer(false, "\"the command was dropped unanswered\"");
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(bool ok, std::string_view json) {
    if (!reply_) return;
    // The text goes to the string as it is, without a copy or a search for
    // its end: an opened copy's answer is a megabyte long, and every pass
    // over it here holds the UI thread while the page waits for it.
    auto* text = new std::string(reply_envelope(ok, json));
    GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                               [](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value && jsc_value_is_string(value)) {
    OwnedText text{jsc_value_to_string(value)};
    out = text.str();
  }
  if (value) g_object_unref(value);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- window

GtkNativeWindow::GtkNativeWindow(GtkWindowSystem& system, const WindowConfig& config, WebKitWebContext* context,
                                 std::string data_folder)
    : system_(system),
      label_(config.label),
      data_folder_(std::move(data_folder)),
      bridge_key_(new_bridge_key()),
      maximizable_(config.maximizable),
      minimizable_(config.minimizable) {
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageChannel, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageChannel;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
  // The bridge goes into the top document only, and only into pages of the
  // page service: frames and other documents never get the key.
  const std::string bridge = bridge_script(label_, bridge_key_);
  const std::string own_pages = std::string(kPageOrigin) + "/*";
  const gchar* const allowed[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  if (tracing()) {
    WebKitUserScript* trace = webkit_user_script_new(kTraceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content_, trace);
    webkit_user_script_unref(trace);
  }

  // Developer tools, the context menu and the browser keys are on until the
  // program locks the web view down, as in a browser.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (const char* console = std::getenv("KESTRUNE_WEBVIEW_CONSOLE"); tracing() || (console && *console == '1')) {
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_, "settings", settings, nullptr));
  g_object_unref(settings);

  // WebKit makes its view a drop site for files, links and text alike. GTK
  // offers a drop to a widget whole, not kind by kind, so a window without
  // file drop makes its view no drop site at all: a dropped file then never
  // reaches the page, nor replaces it.
  if (!config.file_drop) gtk_drag_dest_unset(GTK_WIDGET(view_));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  const int width = static_cast<int>(std::lround(config.width));
  const int height = static_cast<int>(std::lround(config.height));
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_focus_on_map(window, config.focused);
  if (!config.resizable) {
    // A window that cannot be resized takes its size from its content.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_set_resizable(window, FALSE);
  } else if (config.min_width || config.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(std::lround(config.min_width.value_or(1)));
    geometry.min_height = static_cast<int>(std::lround(config.min_height.value_or(1)));
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.position) {
    gtk_window_move(window, static_cast<int>(std::lround(config.position->x)),
                    static_cast<int>(std::lround(config.position->y)));
  } else if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  if (tracing()) g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  if (config.locked_down) {
    set_developer_tools(false);
    set_default_context_menu(false);
    set_browser_accelerator_keys(false);
  }

  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, page_address(config.page).c_str());
  if (config.visible) gtk_widget_show(window_);
  trace_point("window");
}

GtkNativeWindow::~GtkNativeWindow() {
  // The GtkWindow is being destroyed, or already is: nothing of it may call
  // back into this object any more.
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, kMessageChannel);
    g_object_unref(content_);
  }
}

std::optional<bool> GtkNativeWindow::is_focused() { return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE; }

std::optional<bool> GtkNativeWindow::is_maximized() {
  return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
}

std::optional<bool> GtkNativeWindow::is_minimized() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::optional<bool> GtkNativeWindow::is_visible() { return gtk_widget_get_visible(window_) != FALSE; }

std::optional<double> GtkNativeWindow::scale_factor() {
  return static_cast<double>(gtk_widget_get_scale_factor(window_));
}

std::optional<PhysicalPosition> GtkNativeWindow::outer_position() {
  const int scale = gtk_widget_get_scale_factor(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  int x = 0;
  int y = 0;
  if (gdk && gtk_widget_get_mapped(window_)) {
    // The frame's corner, where the window manager drew one.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  }
  return PhysicalPosition{x * scale, y * scale};
}

std::optional<std::pair<double, double>> GtkNativeWindow::inner_size() {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return std::make_pair(static_cast<double>(width), static_cast<double>(height));
}

std::string GtkNativeWindow::title() {
  const char* text = gtk_window_get_title(GTK_WINDOW(window_));
  return text ? text : "";
}

bool GtkNativeWindow::show() {
  trace_point("shown");
  gtk_widget_show(window_);
  return true;
}

bool GtkNativeWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return true;
}

bool GtkNativeWindow::focus() {
  gtk_window_present(GTK_WINDOW(window_));
  return true;
}

bool GtkNativeWindow::minimize() {
  if (!minimizable_) return false;
  gtk_window_iconify(GTK_WINDOW(window_));
  return true;
}

bool GtkNativeWindow::toggle_maximize() {
  if (!maximizable_) return false;
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
  return true;
}

bool GtkNativeWindow::close() {
  // Later, from the loop: the page that asked gets its answer first, and a
  // window that has never been shown closes as well as a shown one.
  system_.post([&system = system_, label = label_] {
    if (auto* window = system.find_window(label)) window->request_close();
  });
  return true;
}

void GtkNativeWindow::request_close() {
  BackendEvents* events = system_.events();
  if (events && !events->on_close_requested(label_)) return;
  // Destroying the GtkWindow ends this object too (on_destroy).
  gtk_widget_destroy(window_);
}

bool GtkNativeWindow::start_dragging() {
  // The window manager moves the window for as long as the button that
  // started it is held; without a held button there is nothing to drag by.
  if (!press_) return false;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<int>(press_->button),
                             static_cast<int>(std::lround(press_->root_x)),
                             static_cast<int>(std::lround(press_->root_y)), press_->time);
  return true;
}

bool GtkNativeWindow::set_progress(ProgressState state, std::optional<int> percent) {
  // GTK has no taskbar progress of its own: the request is kept, so that a
  // later desktop hook can show it, and answered as done.
  progress_ = std::make_pair(state, percent);
  return true;
}

bool GtkNativeWindow::with_webview(const std::function<void(WebViewSettings&)>& work) {
  work(*this);
  return true;
}

void GtkNativeWindow::deliver_event(std::string_view event, std::string_view payload_json) {
  const std::string script = deliver_script(event, payload_json);
  if (script.empty()) {
    std::cerr << "kestrune: event " << event << " not delivered: its payload is not JSON\n";
    return;
  }
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool GtkNativeWindow::set_developer_tools(bool enabled) {
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), enabled);
  if (!enabled) webkit_web_inspector_close(webkit_web_view_get_inspector(view_));
  return true;
}

bool GtkNativeWindow::set_default_context_menu(bool enabled) {
  context_menu_ = enabled;
  return true;
}

bool GtkNativeWindow::set_browser_accelerator_keys(bool enabled) {
  accelerator_keys_ = enabled;
  return true;
}

gtk_testing::WebViewState GtkNativeWindow::testing_state() const {
  gtk_testing::WebViewState state;
  state.developer_extras = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_));
  state.context_menu = context_menu_;
  state.accelerator_keys = accelerator_keys_;
  state.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
  state.resizable = gtk_window_get_resizable(GTK_WINDOW(window_));
  state.context_menus_blocked = context_menus_blocked_;
  state.refused_navigations = refused_navigations_;
  state.refused_messages = refused_messages_;
  if (GtkTargetList* targets = gtk_drag_dest_get_target_list(GTK_WIDGET(view_))) {
    state.drop_site = true;
    gint count = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(targets, &count);
    for (gint i = 0; i < count; ++i) state.drop_targets.emplace_back(entries[i].target);
    gtk_target_table_free(entries, count);
  }
  state.browser_keys = browser_keys_;
  state.progress = progress_;
  const char* uri = webkit_web_view_get_uri(view_);
  state.uri = uri ? uri : "";
  state.data_folder = data_folder_;
  return state;
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkNativeWindow*>(self)->request_close();
  return TRUE;  // handled here: either kept open or already destroyed
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->system_.forget(window->label_);  // deletes `window`
}

gboolean GtkNativeWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  const BrowserAction action = browser_action(KeyPress{event->keyval, (mods & GDK_CONTROL_MASK) != 0,
                                                       (mods & GDK_SHIFT_MASK) != 0, (mods & GDK_MOD1_MASK) != 0});
  if (action == BrowserAction::None) return FALSE;
  // The page sees the key first. The web view takes it, asks the page, and
  // when the page leaves it alone hands the same key back to the window:
  // only then does it get its browser meaning. Either way the window's own
  // key bindings never see it.
  if (gtk_window_propagate_key_event(GTK_WINDOW(window->window_), event)) return TRUE;
  OwnedText name{gtk_accelerator_name(event->keyval, static_cast<GdkModifierType>(mods))};
  const bool acted = window->accelerator_keys_ && window->act_on_browser_key(action);
  window->browser_keys_.push_back({name.str(), acted});
  return TRUE;
}

bool GtkNativeWindow::act_on_browser_key(BrowserAction action) {
  constexpr double kZoomStep = 1.1;
  switch (action) {
    case BrowserAction::Reload: webkit_web_view_reload(view_); return true;
    case BrowserAction::ReloadBypassingCache: webkit_web_view_reload_bypass_cache(view_); return true;
    case BrowserAction::ZoomIn:
      webkit_web_view_set_zoom_level(view_, webkit_web_view_get_zoom_level(view_) * kZoomStep);
      return true;
    case BrowserAction::ZoomOut:
      webkit_web_view_set_zoom_level(view_, webkit_web_view_get_zoom_level(view_) / kZoomStep);
      return true;
    case BrowserAction::ZoomReset: webkit_web_view_set_zoom_level(view_, 1.0); return true;
    case BrowserAction::Back:
      if (!webkit_web_view_can_go_back(view_)) return false;
      webkit_web_view_go_back(view_);
      return true;
    case BrowserAction::Forward:
      if (!webkit_web_view_can_go_forward(view_)) return false;
      webkit_web_view_go_forward(view_);
      return true;
    case BrowserAction::Inspector:
      if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view_))) return false;
      webkit_web_inspector_show(webkit_web_view_get_inspector(view_));
      return true;
    default: return false;
  }
}

void GtkNativeWindow::on_active_changed(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  if (BackendEvents* events = window->system_.events()) {
    events->on_focus_changed(window->label_, gtk_window_is_active(GTK_WINDOW(window->window_)) != FALSE);
  }
}

void GtkNativeWindow::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  if (allocation->width == window->last_width_ && allocation->height == window->last_height_) return;
  const bool first = window->last_width_ < 0;
  window->last_width_ = allocation->width;
  window->last_height_ = allocation->height;
  if (first) return;  // the first size is the one it was made with
  if (BackendEvents* events = window->system_.events()) events->on_resized(window->label_);
}

void GtkNativeWindow::on_realize(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  // Tell the window manager which buttons the frame may offer.
  int excluded = 0;
  if (!window->maximizable_) excluded |= GDK_FUNC_MAXIMIZE;
  if (!window->minimizable_) excluded |= GDK_FUNC_MINIMIZE;
  if (excluded) {
    gdk_window_set_functions(gtk_widget_get_window(window->window_),
                             static_cast<GdkWMFunction>(GDK_FUNC_ALL | excluded));
  }
}

gboolean GtkNativeWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    window->press_ = Press{event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

gboolean GtkNativeWindow::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  if (event->button == GDK_BUTTON_PRIMARY) window->press_.reset();
  return FALSE;
}

gboolean GtkNativeWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                          gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  if (window->context_menu_) return FALSE;
  ++window->context_menus_blocked_;
  return TRUE;  // handled: no menu
}

gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_address(address)) return FALSE;
  window->refused_navigations_.push_back(address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkNativeWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages open no windows of their own
}

gboolean GtkNativeWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                            WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // The channel is reachable from every frame of the view. Only the window's
  // own page, in its top document, holds the key, and the view must still
  // show a page of the page service: anything else is answered, and never
  // dispatched.
  const std::optional<std::string> key =
      jsc_value_is_object(value) ? string_property(value, "key") : std::nullopt;
  const char* shown = webkit_web_view_get_uri(window->view_);
  if (!key || *key != window->bridge_key_ || !shown || !own_page(shown)) {
    ++window->refused_messages_;
    pending->answer(false, "\"the command bridge answers only the window's own page\"");
    return TRUE;
  }
  std::optional<std::string> command;
  std::optional<std::string> args;
  if (jsc_value_is_object(value)) {
    command = string_property(value, "command");
    args = string_property(value, "args");
  }
  if (!command || !args) {
    pending->answer(false, "\"a command message needs a command and its arguments\"");
    return TRUE;
  }
  BackendEvents* events = window->system_.events();
  if (!events) {
    pending->answer(false, "\"the program is ending\"");
    return TRUE;
  }
  trace_point("asked-" + *command);
  events->on_invoke(window->label_, *command, std::move(*args),
                    [pending, name = *command](bool ok, std::string json) {
                      pending->answer(ok, json);
                      trace_point("answered-" + name);
                    });
  return TRUE;
}

// ---------------------------------------------------------------- system

GtkWindowSystem::GtkWindowSystem() = default;

GtkWindowSystem::~GtkWindowSystem() {
  // The core that listened may already be gone.
  shutting_down_ = true;
  events_ = nullptr;
  if (ready_source_) g_source_remove(ready_source_);
  if (dialog_) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_));
    dialog_ = nullptr;
  }
  while (!windows_.empty()) {
    // Destroying the GtkWindow forgets it (on_destroy), which shrinks the map.
    GtkWidget* widget = windows_.begin()->second->widget();
    gtk_widget_destroy(widget);
  }
  {
    std::lock_guard lock(queue_mutex_);
    if (drain_source_) g_source_remove(drain_source_);
    drain_source_ = 0;
    queue_.clear();
  }
  // What a page stored is written out by WebKit's network process, which
  // outlives this one long enough to finish when its connection closes.
  for (auto& [folder, context] : contexts_) g_object_unref(context);
  contexts_.clear();
  if (loop_) g_main_loop_unref(loop_);
}

void GtkWindowSystem::start(const AppContext& context, BackendEvents& events) {
  events_ = &events;
  identifier_ = context.identifier;
  policy_ = context.content_security_policy;
  assets_ = context.assets;
  // Before any web context: WebKit's processes take the environment, and
  // with it the font configuration, of this one as they start.
  if (assets_) answer_fonts_ahead(*assets_, identifier_);
  // GLib takes the name once per process.
  static const bool named = [&] {
    if (!context.product_name.empty()) g_set_application_name(context.product_name.c_str());
    return true;
  }();
  (void)named;
}

WebKitWebContext* GtkWindowSystem::context_for(const std::string& folder) {
  if (auto it = contexts_.find(folder); it != contexts_.end()) return it->second;
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string cache = folder + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // A small memory cache: what a page preloads (its faces) is taken from it
  // when the page then uses it. Without one, each preloaded file is served
  // twice, on the UI thread, while the page starts.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkWindowSystem*>(self)->serve(request); },
      this, nullptr);
  // Secure, so that the page is a secure context; CORS-enabled, so that its
  // module scripts, which are fetched in CORS mode, load from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  contexts_.emplace(folder, context);
  return context;
}

void GtkWindowSystem::serve(WebKitURISchemeRequest* request) {
  PageResponse response{404, "text/plain; charset=utf-8", "not found", std::nullopt};
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
  if (parsed && assets_ && g_strcmp0(g_uri_get_host(parsed), "app") == 0) {
    if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
      response = {405, "text/plain; charset=utf-8", "method not allowed", std::nullopt};
    } else {
      response = serve_asset(*assets_, policy_, g_uri_get_path(parsed));
    }
  }
  if (parsed) g_uri_unref(parsed);

  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (response.content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", response.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::optional<std::string> GtkWindowSystem::create_window(const WindowConfig& config) {
  if (windows_.count(config.label)) return "a window labelled " + config.label + " exists";
  if (config.label.empty()) return std::string("a window needs a label");
  const std::string folder = config.data_folder.empty() ? default_webview_folder(identifier_) : config.data_folder;
  if (folder.empty()) return std::string("there is no folder for the web view's data");
  WebKitWebContext* context = context_for(folder);
  auto window = std::make_unique<GtkNativeWindow>(*this, config, context, folder);
  windows_.emplace(config.label, std::move(window));
  return std::nullopt;
}

GtkNativeWindow* GtkWindowSystem::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

NativeWindow* GtkWindowSystem::find(std::string_view label) { return find_window(label); }

std::vector<std::string> GtkWindowSystem::labels() {
  std::vector<std::string> out;
  out.reserve(windows_.size());
  for (const auto& [label, window] : windows_) out.push_back(label);
  return out;
}

void GtkWindowSystem::forget(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::unique_ptr<GtkNativeWindow> gone = std::move(it->second);
  windows_.erase(it);
  if (BackendEvents* events = this->events()) events->on_destroyed(label);
}

int GtkWindowSystem::run_loop() {
  if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
  ready_source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* system = static_cast<GtkWindowSystem*>(self);
        system->ready_source_ = 0;
        if (system->events_) system->events_->on_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  if (!quit_asked_) g_main_loop_run(loop_);
  return exit_code_;
}

void GtkWindowSystem::quit(int exit_code) {
  exit_code_ = exit_code;
  quit_asked_ = true;
  if (loop_) g_main_loop_quit(loop_);
}

void GtkWindowSystem::post(std::function<void()> work) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(work));
  // One idle source drains the queue in order; g_idle_add may be called
  // from any thread.
  if (!drain_source_) drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkWindowSystem::drain, this, nullptr);
}

gboolean GtkWindowSystem::drain(gpointer self) {
  auto* system = static_cast<GtkWindowSystem*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(system->queue_mutex_);
    batch.swap(system->queue_);
  }
  for (auto& work : batch) work();
  std::lock_guard lock(system->queue_mutex_);
  if (!system->queue_.empty()) return G_SOURCE_CONTINUE;
  system->drain_source_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace kestrune::fw::gtk_backend

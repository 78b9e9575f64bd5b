// The GTK window system: GTK 3 toplevels, each holding one WebKitGTK web
// view that shows a page of the asset table. Internal to the backend; the
// programs see only kestrune/fw/gtk.hpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "browser_keys.hpp"
#include "kestrune/fw/backend.hpp"
#include "kestrune/fw/gtk_testing.hpp"

namespace kestrune::fw::gtk_backend {

class GtkWindowSystem;

class GtkNativeWindow final : public NativeWindow, public WebViewSettings {
 public:
  GtkNativeWindow(GtkWindowSystem& system, const WindowConfig& config, WebKitWebContext* context,
                  std::string data_folder);
  ~GtkNativeWindow() override;
  GtkNativeWindow(const GtkNativeWindow&) = delete;
  GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

  // --- NativeWindow
  const std::string& label() const override { return label_; }
  std::optional<bool> is_focused() override;
  std::optional<bool> is_maximized() override;
  std::optional<bool> is_minimized() override;
  std::optional<bool> is_visible() override;
  std::optional<double> scale_factor() override;
  std::optional<PhysicalPosition> outer_position() override;
  std::optional<std::pair<double, double>> inner_size() override;
  std::string title() override;
  bool show() override;
  bool unminimize() override;
  bool focus() override;
  bool minimize() override;
  bool toggle_maximize() override;
  bool close() override;
  bool start_dragging() override;
  bool set_progress(ProgressState state, std::optional<int> percent) override;
  bool with_webview(const std::function<void(WebViewSettings&)>& work) override;
  void deliver_event(std::string_view event, std::string_view payload_json) override;

  // --- WebViewSettings
  bool set_developer_tools(bool enabled) override;
  bool set_default_context_menu(bool enabled) override;
  bool set_browser_accelerator_keys(bool enabled) override;

  // The close request, as from the window manager or `close`.
  void request_close();

  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }
  gtk_testing::WebViewState testing_state() const;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);

  // Carries out a browser key's action; whether it did.
  bool act_on_browser_key(BrowserAction action);

  GtkWindowSystem& system_;
  std::string label_;
  std::string data_folder_;
  // The secret that the window's bridge sends with every command.
  std::string bridge_key_;
  bool maximizable_;
  bool minimizable_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;

  bool context_menu_ = true;
  bool accelerator_keys_ = true;
  int context_menus_blocked_ = 0;
  std::vector<std::string> refused_navigations_;
  int refused_messages_ = 0;
  std::vector<gtk_testing::BrowserKeySeen> browser_keys_;
  std::optional<std::pair<ProgressState, std::optional<int>>> progress_;

  // The last press of the primary button on the web view, for a drag that
  // the page starts while the button is held.
  struct Press {
    guint button = 0;
    double root_x = 0;
    double root_y = 0;
    guint32 time = 0;
  };
  std::optional<Press> press_;
  int last_width_ = -1;
  int last_height_ = -1;
};

class GtkWindowSystem final : public WindowSystem {
 public:
  GtkWindowSystem();
  ~GtkWindowSystem() override;

  // --- WindowSystem
  void start(const AppContext& context, BackendEvents& events) override;
  std::optional<std::string> create_window(const WindowConfig& config) override;
  NativeWindow* find(std::string_view label) override;
  std::vector<std::string> labels() override;
  int run_loop() override;
  void quit(int exit_code) override;
  void post(std::function<void()> work) override;
  void open_dialog(const std::string& label, const OpenDialogOptions& options,
                   std::function<void(DialogAnswer)> done) override;

  // None while the system shuts down: nothing is told to the core then.
  BackendEvents* events() const { return shutting_down_ ? nullptr : events_; }
  // A window's GtkWindow went: forgets it and tells the core.
  void forget(const std::string& label);
  GtkNativeWindow* find_window(std::string_view label);

  // The page service for every web context of this system.
  void serve(WebKitURISchemeRequest* request);

  GtkFileChooserNative* standing_dialog() const { return dialog_; }
  void dialog_done(GtkFileChooserNative* dialog) {
    if (dialog_ == dialog) dialog_ = nullptr;
  }

 private:
  static gboolean drain(gpointer self);
  WebKitWebContext* context_for(const std::string& folder);

  BackendEvents* events_ = nullptr;
  std::string identifier_;
  std::string policy_;
  const AssetTable* assets_ = nullptr;
  bool shutting_down_ = false;

  std::map<std::string, std::unique_ptr<GtkNativeWindow>, std::less<>> windows_;
  std::map<std::string, WebKitWebContext*> contexts_;  // by data folder, owned

  GMainLoop* loop_ = nullptr;
  guint ready_source_ = 0;
  bool quit_asked_ = false;
  int exit_code_ = 0;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  guint drain_source_ = 0;

  GtkFileChooserNative* dialog_ = nullptr;
};

}  // namespace kestrune::fw::gtk_backend

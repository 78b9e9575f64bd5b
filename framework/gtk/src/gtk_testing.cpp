// Hooks for the backend's own tests: real input events through GTK's event
// dispatch, scripts in the page, and a look at a window's web view.
#include "kestrune/fw/gtk_testing.hpp"

#include "gtk_window_system.hpp"

namespace kestrune::fw::gtk_testing {

namespace {

using gtk_backend::GtkNativeWindow;
using gtk_backend::GtkWindowSystem;

// Finds a window only when the system is the GTK backend. For any other WindowSystem this gives
// null, so each hook below then answers false or nullopt.
GtkNativeWindow* window_of(WindowSystem& system, std::string_view label) {
  auto* gtk = dynamic_cast<GtkWindowSystem*>(&system);
  return gtk ? gtk->find_window(label) : nullptr;
}

// Synthetic events are given the default seat's keyboard or pointer as their device, matching the
// kind of event being sent.
GdkDevice* device(GdkWindow* window, bool keyboard) {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  return keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat);
}

// The standing file chooser's own dialog, when GTK shows one.
GtkWidget* file_chooser_dialog() {
  // Walks every toplevel and keeps the last visible file chooser dialog in list order. Only the
  // list is freed here; the widgets in it are not released.
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* at = toplevels; at; at = at->next) {
    auto* widget = GTK_WIDGET(at->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(toplevels);
  return found;
}

}  // namespace

std::optional<WebViewState> state(WindowSystem& system, std::string_view label) {
  auto* window = window_of(system, label);
  if (!window) return std::nullopt;
  return window->testing_state();
}

// The key text is parsed as a GTK accelerator, so "<Control>r" gives keyval r with the Control
// mask. Text that does not parse leaves keyval at 0, and nothing is sent.
bool press_key(WindowSystem& system, std::string_view label, std::string_view key) {
  auto* window = window_of(system, label);
  if (!window) return false;
  GdkWindow* gdk = gtk_widget_get_window(window->widget());
  if (!gdk) return false;
  guint keyval = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(std::string(key).c_str(), &keyval, &mods);
  if (keyval == 0) return false;
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The event holds its own reference to the GdkWindow, which gdk_event_free drops at the end.
  event->key.window = GDK_WINDOW(g_object_ref(gdk));
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = mods;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // The first keymap entry for the keyval supplies the hardware keycode and group. When there is
  // no entry, both stay zero.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(gdk)), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  gdk_event_set_device(event, device(gdk, true));
  gtk_main_do_event(event);
  // The same event is sent again as a release, so handlers see a whole keystroke rather than a key
  // left down.
  event->type = GDK_KEY_RELEASE;
  gtk_main_do_event(event);
  gdk_event_free(event);
  return true;
}

bool click(WindowSystem& system, std::string_view label, int button, double x, double y) {
  auto* window = window_of(system, label);
  if (!window) return false;
  // Clicks target the web view's own GdkWindow, so x and y are relative to the view. Root
  // coordinates come from the truncated values, so x = 10.7 is mapped as 10.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->view()));
  if (!gdk) return false;
  int root_x = 0;
  int root_y = 0;
  gdk_window_get_root_coords(gdk, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  event->button.window = GDK_WINDOW(g_object_ref(gdk));
  event->button.time = GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.x_root = root_x;
  event->button.y_root = root_y;
  event->button.button = static_cast<guint>(button);
  gdk_event_set_device(event, device(gdk, false));
  gtk_main_do_event(event);
  event->type = GDK_BUTTON_RELEASE;
  // The release carries the mask of the button being let go: 1 gives BUTTON1, 3 gives BUTTON3, and
  // any other number gives BUTTON2.
  event->button.state = button == 1 ? GDK_BUTTON1_MASK : button == 3 ? GDK_BUTTON3_MASK : GDK_BUTTON2_MASK;
  gtk_main_do_event(event);
  gdk_event_free(event);
  return true;
}

bool evaluate(WindowSystem& system, std::string_view label, std::string_view script,
              std::function<void(std::optional<std::string>)> done) {
  auto* window = window_of(system, label);
  if (!window) return false;
  using Done = std::function<void(std::optional<std::string>)>;
  const std::string text(script);
  // The callback moves to the heap, and its pointer travels as the async user data. Returning true
  // only means the script was started; the answer comes later through done.
  webkit_web_view_evaluate_javascript(
      window->view(), text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        // Taking the pointer back into a unique_ptr frees the callback after its single run. A
        // failed evaluation answers nullopt; otherwise the answer is the result's JSON, or "null"
        // when there is none.
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          g_clear_error(&error);
          (*done)(std::nullopt);
          return;
        }
        gchar* json = jsc_value_to_json(value, 0);
        std::string answer = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(std::move(answer));
      },
      new Done(std::move(done)));
  return true;
}

bool resize(WindowSystem& system, std::string_view label, int width, int height) {
  auto* window = window_of(system, label);
  if (!window) return false;
  // The call is not awaited: true means only that the window was found and the resize was
  // requested.
  gtk_window_resize(GTK_WINDOW(window->widget()), width, height);
  return true;
}

std::optional<DialogSeen> open_dialog_seen(WindowSystem& system) {
  auto* gtk = dynamic_cast<GtkWindowSystem*>(&system);
  GtkFileChooserNative* dialog = gtk ? gtk->standing_dialog() : nullptr;
  if (!dialog) return std::nullopt;
  DialogSeen seen;
  const char* title = gtk_native_dialog_get_title(GTK_NATIVE_DIALOG(dialog));
  seen.title = title ? title : "";
  // folders is true only for the select-folder action. Every other action counts as choosing
  // files.
  seen.folders = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
  for (GSList* at = filters; at; at = at->next) {
    auto* filter = GTK_FILE_FILTER(at->data);
    std::pair<std::string, std::vector<std::string>> entry;
    const char* name = gtk_file_filter_get_name(filter);
    entry.first = name ? name : "";
    // (sa(us)): the name, then each rule's kind and text.
    GVariant* form = gtk_file_filter_to_gvariant(filter);
    // Child 1 of the filter's serialized form is its rule list. Only rules of kind 0 that carry
    // text are kept in the entry.
    GVariant* rules = g_variant_get_child_value(form, 1);
    for (gsize i = 0; i < g_variant_n_children(rules); ++i) {
      guint32 kind = 0;
      const char* text = nullptr;
      g_variant_get_child(rules, i, "(u&s)", &kind, &text);
      if (kind == 0 && text) entry.second.emplace_back(text);
    }
    g_variant_unref(rules);
    g_variant_unref(form);
    seen.filters.push_back(std::move(entry));
  }
  g_slist_free(filters);
  return seen;
}

bool answer_open_dialog(WindowSystem& system, std::optional<std::string> path) {
  auto* gtk = dynamic_cast<GtkWindowSystem*>(&system);
  // An answer is possible only while the native dialog stands and GTK shows it as a real dialog
  // widget.
  if (!gtk || !gtk->standing_dialog()) return false;
  GtkWidget* dialog = file_chooser_dialog();
  if (!dialog) return false;
  if (!path) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return true;
  }
  // The chooser selects a file once its folder has been read: answer only
  // when the selection is there, and let the caller ask again until then.
  gchar* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  const bool ready = selected && *path == selected;
  g_free(selected);
  if (!ready) {
    // Selecting starts the chooser reading the folder and answers false. A later call that finds
    // the path already selected then accepts the dialog.
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), path->c_str());
    return false;
  }
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return true;
}

}  // namespace kestrune::fw::gtk_testing

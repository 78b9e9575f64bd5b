// The open dialog: the desktop's own file chooser (a portal where the
// desktop offers one, GTK's dialog otherwise), answered through a callback
// on the UI thread.
#include <cctype>

#include "gtk_window_system.hpp"

namespace kestrune::fw::gtk_backend {

namespace {

// "proof" gives "*.[pP][rR][oO][oO][fF]": file names on Linux keep their
// case, and a copy named TALE.PROOF is still a reading copy.
std::string case_blind_pattern(const std::string& extension) {
  // Each letter becomes a bracket of both cases, and any glob sign is bracketed so that it matches
  // only itself: "a?b" gives "*.[aA][?][bB]".
  std::string pattern = "*.";
  for (const char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Made on the heap for one dialog and owned by its response handler, which deletes it once the
// answer is taken.
struct DialogCall {
  GtkWindowSystem* system;
  std::function<void(DialogAnswer)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  std::optional<std::vector<std::string>> paths;
  // Anything but an accept, including the dialog being closed, leaves `paths` empty and so reads
  // as a cancel.
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> chosen;
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* at = names; at; at = at->next) {
      chosen.emplace_back(static_cast<const char*>(at->data));
    }
    g_slist_free_full(names, g_free);
    // An accept that names no file is also answered as a cancel.
    if (!chosen.empty()) paths = std::move(chosen);
  }
  // The system is told before the dialog is released, and `done` is moved out before `call` is
  // deleted, so the callback runs last, with nothing of this dialog left behind.
  call->system->dialog_done(GTK_FILE_CHOOSER_NATIVE(dialog));
  auto done = std::move(call->done);
  delete call;
  g_object_unref(dialog);
  done(std::move(paths));
}

}  // namespace

void GtkWindowSystem::open_dialog(const std::string& label, const OpenDialogOptions& options,
                                  std::function<void(DialogAnswer)> done) {
  // With no window of that label the dialog opens without a parent.
  GtkNativeWindow* parent = find_window(label);
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                  parent ? GTK_WINDOW(parent->widget()) : nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Filters apply only to file picks; a folder pick ignores them.
  if (!options.directory) {
    for (const auto& filter : options.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        // A bare "*" is kept as it stands, since case_blind_pattern would turn it into "*.[*]",
        // which matches only names ending in ".*".
        gtk_file_filter_add_pattern(f, extension == "*" ? "*" : case_blind_pattern(extension).c_str());
      }
      gtk_file_chooser_add_filter(chooser, f);  // takes the filter
    }
  }
  if (!options.default_path.empty()) {
    // An existing folder opens the chooser there; any other path is preselected as a file name.
    if (g_file_test(options.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* call = new DialogCall{this, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  // Kept as the standing dialog until on_response hands it back through dialog_done.
  dialog_ = dialog;
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace kestrune::fw::gtk_backend

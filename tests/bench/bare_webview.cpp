// The floor of the start-up benchmark: a bare GTK window of the reader's
// size, centred, holding one WebKitGTK web view that shows one static page
// of text, and nothing else: no page service, no bridge, no scripts. What
// the reader takes beyond this to show a book's first page is its own.
//
//   bare-webview PAGE.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The same trace lines as the reader's, with KESTRUNE_TRACE=1.
void trace_point(const char* name) {
  const char* on = std::getenv("KESTRUNE_TRACE");
  if (!on || *on != '1') return;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::fprintf(stderr, "kestrune-trace %s %.1f\n", name, std::chrono::duration<double, std::milli>(now).count());
  std::fflush(stderr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) trace_point("page-committed");
  if (event == WEBKIT_LOAD_FINISHED) trace_point("page-loaded");
}

}  // namespace

int main(int argc, char** argv) {
  trace_point("main");
  if (argc != 2) {
    std::cerr << "usage: bare-webview PAGE.html\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream page;
  page << in.rdbuf();
  if (!in) {
    std::cerr << "bare-webview: cannot read " << argv[1] << "\n";
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 800);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.str().c_str(), "file:///");
  gtk_widget_show_all(window);
  trace_point("window");
  gtk_main();
  return 0;
}

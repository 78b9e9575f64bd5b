// The browser's own keys: the shortcuts by which a web browser reloads,
// zooms, goes back and forth, opens its inspector, prints or shows the page's
// source. A Kestrune window hands every key to its page first; only a key the
// page leaves alone has its browser meaning, and only while the window's
// browser keys are on.
#pragma once

namespace kestrune::fw::gtk_backend {

enum class BrowserAction {
  None,         // not a browser key: the window treats it as usual
  Reload,
  ReloadBypassingCache,
  ZoomIn,
  ZoomOut,
  ZoomReset,
  Back,
  Forward,
  Inspector,
  Inert,        // a browser key that this host gives no action (print, view
                // source, find, the toolkit's own inspector): it still never
                // reaches the window's key bindings
};

struct KeyPress {
  unsigned keyval = 0;  // a GDK key value
  bool control = false;
  bool shift = false;
  bool alt = false;
};

// What the browser would do with `key`; a pure rule.
BrowserAction browser_action(KeyPress key);

}  // namespace kestrune::fw::gtk_backend

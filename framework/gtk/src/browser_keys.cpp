#include "browser_keys.hpp"

#include <gdk/gdkkeysyms.h>

namespace kestrune::fw::gtk_backend {

namespace {

// The letter of `keyval`, upper- and lower-case folded together, or 0. With
// Shift held GDK reports the capital letter.
unsigned letter(unsigned keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return keyval - GDK_KEY_a + 'a';
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return keyval - GDK_KEY_A + 'a';
  return 0;
}

}  // namespace

BrowserAction browser_action(KeyPress key) {
  switch (key.keyval) {
    // Keys that mean one thing whatever is held with them.
    case GDK_KEY_F5:
      return key.control || key.shift ? BrowserAction::ReloadBypassingCache : BrowserAction::Reload;
    case GDK_KEY_Refresh: return BrowserAction::Reload;
    case GDK_KEY_F12: return BrowserAction::Inspector;
    case GDK_KEY_Back: return BrowserAction::Back;
    case GDK_KEY_Forward: return BrowserAction::Forward;
    case GDK_KEY_ZoomIn: return BrowserAction::ZoomIn;
    case GDK_KEY_ZoomOut: return BrowserAction::ZoomOut;
    case GDK_KEY_Search:
    case GDK_KEY_Print:
    case GDK_KEY_F3:
    case GDK_KEY_F7:  // caret browsing
      return BrowserAction::Inert;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return key.alt && !key.control && !key.shift ? BrowserAction::Back : BrowserAction::None;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return key.alt && !key.control && !key.shift ? BrowserAction::Forward : BrowserAction::None;
    default: break;
  }
  if (!key.control || key.alt) return BrowserAction::None;
  switch (key.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return BrowserAction::ZoomIn;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      return BrowserAction::ZoomOut;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      return key.shift ? BrowserAction::None : BrowserAction::ZoomReset;
    default: break;
  }
  switch (letter(key.keyval)) {
    case 'r': return key.shift ? BrowserAction::ReloadBypassingCache : BrowserAction::Reload;
    case 'i':
    case 'j':
    case 'c':
      // Ctrl+C copies; only Ctrl+Shift+C is the inspector's picker.
      return key.shift ? BrowserAction::Inspector : BrowserAction::None;
    case 'd':
      // Ctrl+Shift+D opens the toolkit's own inspector.
      return key.shift ? BrowserAction::Inert : BrowserAction::None;
    case 'u':
    case 'p':
    case 'g':
      return BrowserAction::Inert;  // view source, print, find next
    default: return BrowserAction::None;
  }
}

}  // namespace kestrune::fw::gtk_backend

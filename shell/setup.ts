// The setup page's entry. Until the page's screens stand, it only shows the
// window, so that the window does not wait for the native side's delayed
// show.
import { show } from "../framework/page/window";

void show();

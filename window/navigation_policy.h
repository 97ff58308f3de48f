// What the dashboard window does with a navigation: the decision alone, free
// of WebKit, so that it can be tested as a table.
#pragma once

namespace zarvo {

// A navigation the web view asks about, as far as the decision needs it.
struct NavigationRequest {
  bool main_frame = true;       // the window's own page navigates, not a frame inside it
  bool user_initiated = false;  // a click or key press of the user led to it
  bool same_origin = false;     // it leads to the dashboard's own origin
  bool new_window = false;      // it asks for a new window (target="_blank", window.open)
};

enum class NavigationChoice {
  load_here,        // the web view follows it
  open_in_browser,  // the default browser is handed the address; the window stays
  refuse,           // nothing happens
};

// The window shows the dashboard and nothing else. Only the page itself, on
// the user's own click, may send the user elsewhere (to another origin, or to
// a new window), and that goes to the default browser. A frame never starts
// the browser, whatever it is made to do, and nothing a script does on its
// own leaves the dashboard's origin.
NavigationChoice choose_navigation(const NavigationRequest& request);

}  // namespace zarvo

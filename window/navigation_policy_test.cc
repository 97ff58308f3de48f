/*
 * Runs choose_navigation over a full truth table. Four yes-or-no facts make sixteen requests, each
 * with a story that is printed when its row fails. Four rows load in place, three go to the
 * browser and nine are refused.
 */
#include "window/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvo {
namespace {

// Comparing words instead of enum values lets a failed row say which choice was made.
std::string name_of(NavigationChoice choice) {
  switch (choice) {
    case NavigationChoice::load_here:
      return "load here";
    case NavigationChoice::open_in_browser:
      return "open in browser";
    case NavigationChoice::refuse:
      return "refuse";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function.
  return "?";
}

// Every combination of the four facts, each with what the window must do.
TEST(NavigationPolicy, OnlyThePagesOwnClicksLeaveTheWindowAndFramesNeverStartTheBrowser) {
  // These names stand in for bare true and false in the rows. All four fields are bool, so the
  // compiler would not notice two swapped values: the order must stay that of NavigationRequest,
  // main_frame, user_initiated, same_origin, new_window.
  constexpr bool page = true, frame = false;
  constexpr bool click = true, script = false;
  constexpr bool own = true, other = false;
  constexpr bool in_place = false, new_window = true;
  using enum NavigationChoice;
  struct Case {
    const char* story;
    NavigationRequest request;
    NavigationChoice expected;
  };
  // The dashboard's own origin loads in place whoever started it, but asking for a new window
  // takes that away: the page's click then goes to the browser, and a script or a frame is
  // refused. A new field in the request would double the rows needed.
  const Case cases[] = {
      {"the page follows its own link", {page, click, own, in_place}, load_here},
      {"the page moves itself by script", {page, script, own, in_place}, load_here},
      {"a frame of the dashboard moves within it", {frame, script, own, in_place}, load_here},
      {"a click in a frame of the dashboard", {frame, click, own, in_place}, load_here},
      {"the user clicks a link elsewhere", {page, click, other, in_place}, open_in_browser},
      {"the user opens a new window elsewhere", {page, click, other, new_window}, open_in_browser},
      {"the user opens the dashboard in a new window",
       {page, click, own, new_window},
       open_in_browser},
      {"a script sends the page elsewhere", {page, script, other, in_place}, refuse},
      {"a script opens a window elsewhere", {page, script, other, new_window}, refuse},
      {"a script opens the dashboard in a new window", {page, script, own, new_window}, refuse},
      {"a click in a frame leads elsewhere", {frame, click, other, in_place}, refuse},
      {"a click in a frame opens a window elsewhere", {frame, click, other, new_window}, refuse},
      {"a click in a frame opens a new window of the dashboard",
       {frame, click, own, new_window},
       refuse},
      {"a frame loads another origin by itself", {frame, script, other, in_place}, refuse},
      {"a frame's script opens a window elsewhere", {frame, script, other, new_window}, refuse},
      {"a frame's script opens a new window of the dashboard",
       {frame, script, own, new_window},
       refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_of(choose_navigation(c.request)), name_of(c.expected)) << c.story;
  }
}

}  // namespace
}  // namespace zarvo

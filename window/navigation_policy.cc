#include "window/navigation_policy.h"

namespace zarvo {

NavigationChoice choose_navigation(const NavigationRequest& request) {
  if (!request.new_window && request.same_origin) {
    return NavigationChoice::load_here;
  }
  // A page framed in the dashboard could otherwise open any address in the
  // user's browser with a click the user meant for the dashboard.
  if (!request.main_frame || !request.user_initiated) {
    return NavigationChoice::refuse;
  }
  return NavigationChoice::open_in_browser;
}

}  // namespace zarvo

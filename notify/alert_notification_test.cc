/*
 * Checks the layout of the body, the clock text in two time zones set through TZ, and the escaping
 * of markup characters.
 */
#include "notify/alert_notification.h"

#include <gtest/gtest.h>

#include <ctime>

#include "common/testing/env_override.h"

namespace zarvo {
namespace {

// The C library keeps the zone it last read, so a change of TZ needs this call before local times
// follow it.
void reread_time_zone() {
#ifdef _WIN32
  _tzset();
#else
  tzset();
#endif
}

TEST(AlertNotification, BodyHoldsTheRuleTheValueAndTheTime) {
  const AlertEvent event{AlertClock::from_time_t(0), "cpu_percent above 90", "97.5"};
  EXPECT_EQ(alert_body(event, "14:03:09"), "cpu_percent above 90\n97.5 at 14:03:09");
}

TEST(AlertNotification, ClockTextIsInTheLocalTimeZone) {
  // The 999 ms must not round the shown second up to 21.
  const AlertClock::time_point when =
      AlertClock::from_time_t(1'700'000'000) + std::chrono::milliseconds(999);  // 22:13:20 UTC
  {
    testing::EnvOverride zone("TZ", "UTC0");
    reread_time_zone();
    EXPECT_EQ(local_clock_text(when), "22:13:20");
  }
  {
    testing::EnvOverride zone("TZ", "ABC-3");  // three hours east of UTC
    reread_time_zone();
    // 22:13:20 plus three hours passes midnight; the text carries no date to show it.
    EXPECT_EQ(local_clock_text(when), "01:13:20");
  }
  // Runs after both overrides have left their scopes, so later tests do not keep the zone set
  // above.
  reread_time_zone();
}

TEST(AlertNotification, MarkupEscapesOnlyItsOwnCharacters) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"ch0 above 5\n6.5 at 10:00:00", "ch0 above 5\n6.5 at 10:00:00"},
      {"label equals <b>a & b</b>", "label equals &lt;b&gt;a &amp; b&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},
      {"\xC3\xA9t\xC3\xA9 \"'", "\xC3\xA9t\xC3\xA9 \"'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_body_markup(c.text), c.escaped) << c.text;
  }
}

}  // namespace
}  // namespace zarvo

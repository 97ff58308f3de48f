/*
 * Checks the choice of port from raw settings through to the returned number or the exception's
 * text. Each table row becomes a Settings value, is typed by read_agent_settings and then handed
 * to the function under test, so the settings reader's conversions and refusals are covered
 * together with the precedence rule.
 */
#include "app/dashboard_port.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/json_text.h"
#include "settings/agent_settings.h"

namespace zarvo {
namespace {

// The start-up reader as app.cc calls it, with the settings typed by the table of keys.
uint16_t choose_dashboard_port(std::optional<int64_t> command_line_port, const Settings& settings) {
  // The qualified name reaches the real function: lookup in zarvo finds its own declaration first
  // and leaves this helper overload out.
  return zarvo::choose_dashboard_port(command_line_port, read_agent_settings(settings));
}

Settings with_port_setting(const Json& value) { return Settings{{"dashboard_port", value}}; }

TEST(DashboardPort, CommandLineWinsThenSettingThenAFreePort) {
  const struct {
    std::optional<int64_t> command_line;
    std::optional<Json> setting;  // nullopt: the key is missing
    uint16_t port;
  } cases[] = {
      {std::nullopt, std::nullopt, 0},
      {std::nullopt, Json(8080), 8080},
      {std::nullopt, Json(0), 0},
      {std::nullopt, Json(65535), 65535},
      // The usual whole-number conversions of a setting.
      {std::nullopt, Json("8080"), 8080},
      {std::nullopt, Json(" +8_080 "), 8080},
      {std::nullopt, Json(8080.9), 8080},
      {9090, Json(8080), 9090},
      {0, Json(8080), 0},
      // Given on the command line, the setting is not read at all.
      {9090, Json("not a port"), 9090},
  };
  for (const auto& c : cases) {
    // A row without a setting leaves the key out altogether, which is not the same as null: a null
    // port is refused in the test below.
    const Settings settings = c.setting ? with_port_setting(*c.setting) : Settings{};
    const std::string label = "--port " + (c.command_line ? std::to_string(*c.command_line) : "-") +
                              ", setting " + (c.setting ? to_json_text(*c.setting) : "missing");
    EXPECT_EQ(choose_dashboard_port(c.command_line, settings), c.port) << label;
  }
}

// The messages show text values in quotes and numbers or null bare, so "80.5" as text can be told
// from a number.
TEST(DashboardPort, ABadPortNamesTheValueAndWhereItCameFrom) {
  const std::string kBadSetting = "dashboard_port must be a TCP port number from 0 to 65535, not ";
  const struct {
    std::optional<int64_t> command_line;
    Json setting;
    std::string message;
  } cases[] = {
      {70000, Json(8080), "cannot listen on 127.0.0.1:70000: not a valid TCP port"},
      {-1, Json(8080), "cannot listen on 127.0.0.1:-1: not a valid TCP port"},
      {std::nullopt, Json(65536), kBadSetting + "65536"},
      {std::nullopt, Json(-1), kBadSetting + "-1"},
      {std::nullopt, Json("abc"), kBadSetting + "'abc'"},
      {std::nullopt, Json("80.5"), kBadSetting + "'80.5'"},
      {std::nullopt, Json(), kBadSetting + "null"},
      {std::nullopt, Json(1e300), kBadSetting + "1e+300"},
  };
  for (const auto& c : cases) {
    try {
      choose_dashboard_port(c.command_line, with_port_setting(c.setting));
      // Reached only when nothing was thrown; without it a wrongly accepted port would pass
      // unnoticed.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::runtime_error& failure) {
      EXPECT_EQ(failure.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace zarvo

#include "agent/settings_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/event.h"
#include "common/testing/log_capture.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

TEST(SettingsStore, SnapshotKeepsItsValuesAcrossChanges) {
  SettingsStore store(Settings{{"service", "voltmere"}});
  const std::shared_ptr<const Settings> before = store.snapshot();
  const std::shared_ptr<const Settings> published =
      store.update([](Settings& settings) { settings.set("service", "maintenance"); });

  EXPECT_EQ(*before, (Settings{{"service", "voltmere"}}));
  EXPECT_EQ(*published, (Settings{{"service", "maintenance"}}));
  EXPECT_EQ(store.snapshot(), published);
}

TEST(SettingsStore, ChangeMadeDuringAnotherIsNotLost) {
  SettingsStore store(Settings{});
  Event first_inside;
  Event second_inside;
  // The first change waits inside for the second one to begin. Were changes
  // not one at a time, both would start from the empty mapping and the one
  // published last would drop the other's key; here the second waits, the
  // first's wait runs out, and the second starts from the first's result.
  std::thread first([&] {
    store.update([&](Settings& settings) {
      first_inside.set();
      second_inside.wait_for(200ms);
      settings.set("api_key", "k-1");
    });
  });
  first_inside.wait();
  std::thread second([&] {
    store.update([&](Settings& settings) {
      second_inside.set();
      settings.set("service", "maintenance");
    });
  });
  first.join();
  second.join();

  EXPECT_EQ(*store.snapshot(), (Settings{{"api_key", "k-1"}, {"service", "maintenance"}}));
}

TEST(SettingsStore, PublishesTheTypedSettingsWithEachMappingAndLogsARefusalOnce) {
  LogCapture log("[%l] %v");
  SettingsStore store(Settings{{"sample_hz", "fast"}});
  EXPECT_EQ(store.typed()->sample_hz, 1.0);
  store.update([](Settings& settings) { settings.set("infer_interval", 60); });
  EXPECT_EQ(store.typed()->infer_interval, 60);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"[error] Invalid sample_hz \"fast\": using the default 1"});

  store.update([](Settings& settings) { settings.set("sample_hz", 4); });
  EXPECT_EQ(store.typed()->sample_hz, 4.0);
  EXPECT_EQ(log.lines().size(), 1u) << log.text();
}

TEST(SettingsStore, AChangeThatThrowsPublishesNothing) {
  SettingsStore store(Settings{{"sample_hz", 2}});
  EXPECT_THROW(store.update([](Settings& settings) {
    settings.set("sample_hz", 9);
    throw std::runtime_error("cannot write");
  }),
               std::runtime_error);
  EXPECT_EQ(*store.snapshot(), (Settings{{"sample_hz", 2}}));
  EXPECT_EQ(store.typed()->sample_hz, 2.0);
}

}  // namespace
}  // namespace zarvo

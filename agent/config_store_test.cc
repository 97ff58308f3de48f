#include "agent/config_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/event.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;

TEST(ConfigStore, SnapshotKeepsItsValuesAcrossChanges) {
  ConfigStore store(Settings{{"service", "voltmere"}});
  const std::shared_ptr<const Settings> before = store.snapshot();
  const std::shared_ptr<const Settings> published =
      store.update([](Settings& settings) { settings.set("service", "maintenance"); });

  EXPECT_EQ(*before, (Settings{{"service", "voltmere"}}));
  EXPECT_EQ(*published, (Settings{{"service", "maintenance"}}));
  EXPECT_EQ(store.snapshot(), published);
}

TEST(ConfigStore, ChangeMadeDuringAnotherIsNotLost) {
  ConfigStore store(Settings{});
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

}  // namespace
}  // namespace zarvo

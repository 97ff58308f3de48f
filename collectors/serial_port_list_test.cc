// The platform-free parts of the serial port list: macOS's call-out devices,
// read here from a fake /dev.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collectors/serial_port_list.h"
#include "common/testing/temp_dir.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

TEST(CallOutDevices, TheCuDevicesOfDevByName) {
  // A Mac with a USB serial adapter, a Bluetooth port and their tty.* twins.
  const testing::TempDir root;
  const fs::path dev = root.path() / "dev";
  fs::create_directories(dev);
  for (const char* name : {"tty.usbserial-1420", "cu.usbserial-1420", "cu.Bluetooth-Incoming-Port",
                           "tty.Bluetooth-Incoming-Port", "cu.", "cuda", "null", "ttys000"}) {
    std::ofstream(dev / name).put('\0');
  }
  const auto device = [&](const char* name) { return (dev / name).string(); };
  const std::vector<SerialPortEntry> expected = {
      {device("cu.Bluetooth-Incoming-Port"), device("cu.Bluetooth-Incoming-Port"),
       "Bluetooth-Incoming-Port", true},
      {device("cu.usbserial-1420"), device("cu.usbserial-1420"), "usbserial-1420", true},
  };
  EXPECT_EQ(list_call_out_devices(dev), expected);
  EXPECT_TRUE(list_call_out_devices(root.path() / "missing").empty());
}

}  // namespace
}  // namespace zarvo

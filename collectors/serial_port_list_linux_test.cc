/*
 * Checks the Linux port list against a folder tree built in a temporary directory, and the JSON
 * answer against hand-made entries. The fixture lays out the device files, by-id links and sysfs
 * folders before each test, and the tests pass its folders to list_serial_ports in place of the
 * real ones. One test then deletes parts of the tree to see what the list does without them. The
 * answer's test needs no files, since it hands its entries straight to serial_ports_answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collectors/serial_port_list.h"
#include "common/json_text.h"
#include "common/testing/temp_dir.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, because an ofstream cannot open a file in a folder that does
// not exist.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A fake /dev, /dev/serial/by-id and /sys/class/tty, laid out as a computer
// with one FTDI adapter (ttyUSB0, named by a by-id link), one modem without
// a link (ttyACM1), two ttyS ports of which only ttyS1 has a UART, a ttyS10
// with one, a stale by-id link and some devices that are no serial port.
class FakeComputer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_folders.by_id);
    for (const char* name :
         {"ttyUSB0", "ttyACM1", "ttyS0", "ttyS1", "ttyS10", "tty0", "ttyUSBx", "null", "ttyS2"}) {
      write(m_folders.dev / name, "");
    }
    // The target is relative to the link's own folder: dev/serial/by-id/../../ttyUSB0 comes out as
    // dev/ttyUSB0, the text by which the list recognises the device as linked.
    fs::create_symlink("../../ttyUSB0", m_folders.by_id / "usb-FTDI_FT232R-if00-port0");
    // No ttyUSB9 is ever created, so the list has to drop this link.
    fs::create_symlink("../../ttyUSB9", m_folders.by_id / "usb-gone-if00");
    // sysfs: the USB device two folders above the tty's device folder.
    const fs::path usb = m_root.path() / "sys/devices/usb1/1-1";
    write(usb / "manufacturer", "FTDI\n");
    write(usb / "product", "FT232R USB UART\n");
    // The search for "product" starts in this ttyUSB0 folder and climbs through 1-1:1.0 to 1-1,
    // the third and last folder it looks in.
    fs::create_directories(usb / "1-1:1.0/ttyUSB0");
    link_device("ttyUSB0", usb / "1-1:1.0/ttyUSB0");
    const fs::path platform = m_root.path() / "sys/devices/platform/serial8250";
    const fs::path driver = m_root.path() / "sys/bus/platform/drivers/serial8250";
    fs::create_directories(driver);
    for (const char* name : {"ttyS0", "ttyS1", "ttyS10", "ttyS2"}) {
      fs::create_directories(platform / name);
      link_device(name, platform / name);
      // No folder above these ports has a "product" file, so the description falls back to the
      // last part of this link's target, "serial8250".
      fs::create_symlink(driver, platform / name / "driver");
    }
    write(m_folders.sys_tty / "ttyS0" / "type", "0\n");
    write(m_folders.sys_tty / "ttyS1" / "type", "4\n");
    write(m_folders.sys_tty / "ttyS10" / "type", "4\n");  // ttyS2 has no type: left out
  }

  // The tty's own folder is a real one and only its "device" is a link, so a "type" file can be
  // written beside that link.
  void link_device(const std::string& tty, const fs::path& device) {
    fs::create_directories(m_folders.sys_tty / tty);
    fs::create_symlink(device, m_folders.sys_tty / tty / "device");
  }

  std::string dev(const std::string& name) const { return (m_folders.dev / name).string(); }

  testing::TempDir m_root;
  // Initialised from m_root, so it must stay declared after it.
  SerialPortFolders m_folders{m_root.path() / "dev", m_root.path() / "dev/serial/by-id",
                              m_root.path() / "sys/class/tty"};
};

// ttyUSB0 appears once, under its link. ttyACM1 has no sysfs folder and so no description, while
// tty0 and ttyUSBx fail the check for a known prefix followed by a number.
TEST_F(FakeComputer, ListsLinksThenDevicesThatHaveHardware) {
  const std::vector<SerialPortEntry> expected = {
      {(m_folders.by_id / "usb-FTDI_FT232R-if00-port0").string(), dev("ttyUSB0"),
       "FTDI FT232R USB UART", true},
      {dev("ttyACM1"), dev("ttyACM1"), "", true},
      {dev("ttyS1"), dev("ttyS1"), "serial8250", true},
      {dev("ttyS10"), dev("ttyS10"), "serial8250", true},
  };
  EXPECT_EQ(list_serial_ports(m_folders), expected);
}

// Without its link ttyUSB0 is listed under its own path, and without sysfs the ttyS ports have no
// type and drop out. ttyUSB0 still precedes ttyACM1, because the order of kinds is not
// alphabetical.
TEST_F(FakeComputer, MissingFoldersGiveNoEntries) {
  fs::remove_all(m_folders.by_id);
  fs::remove_all(m_root.path() / "sys");
  const std::vector<SerialPortEntry> expected = {
      {dev("ttyUSB0"), dev("ttyUSB0"), "", true},
      {dev("ttyACM1"), dev("ttyACM1"), "", true},
  };
  EXPECT_EQ(list_serial_ports(m_folders), expected);
  EXPECT_EQ(
      list_serial_ports({m_root.path() / "none", m_root.path() / "none", m_root.path() / "none"}),
      std::vector<SerialPortEntry>{});
}

TEST(SerialPortsAnswer, TheConfiguredPortIsListedOnce) {
  const std::vector<SerialPortEntry> ports = {
      {"/dev/serial/by-id/usb-X", "/dev/ttyUSB0", "X", true},
  };
  struct Case {
    std::string configured;
    bool exists;
    std::string expected_ports;
  };
  const std::string listed =
      R"({"path": "/dev/serial/by-id/usb-X", "device": "/dev/ttyUSB0", "description": "X", )"
      R"("present": true})";
  // The configured port matches by device, then by path; two unlisted ports are appended with
  // "present" as given, and an empty setting appends nothing.
  const Case cases[] = {
      {"/dev/ttyUSB0", true, "[" + listed + "]"},
      {"/dev/serial/by-id/usb-X", true, "[" + listed + "]"},
      {"/dev/ttyUSB7", false,
       "[" + listed +
           R"(, {"path": "/dev/ttyUSB7", "device": "/dev/ttyUSB7", "description": )"
           R"("the configured port", "present": false}])"},
      {"/tmp/pty", true,
       "[" + listed +
           R"(, {"path": "/tmp/pty", "device": "/tmp/pty", "description": )"
           R"("the configured port", "present": true}])"},
      {"", false, "[" + listed + "]"},
  };
  for (const Case& c : cases) {
    const JsonObject answer = serial_ports_answer(ports, c.configured, c.exists);
    // Compares the exact text, so the order of the keys is checked as well.
    EXPECT_EQ(to_json_text(*answer.find("ports")), c.expected_ports) << c.configured;
    EXPECT_EQ(*answer.find("configured"), Json(c.configured)) << c.configured;
  }
}

}  // namespace
}  // namespace zarvo

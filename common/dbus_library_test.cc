#include "common/dbus_library.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(DbusLibrary, LoadsTheSystemsLibdbusWithEveryFunction) {
  std::string failure;
  const DbusLibrary* dbus = dbus_library(&failure);
  ASSERT_NE(dbus, nullptr) << failure;
#define ZARVO_DBUS_CHECK(name) EXPECT_NE(dbus->name, nullptr) << #name;
  ZARVO_DBUS_FUNCTIONS(ZARVO_DBUS_CHECK)
#undef ZARVO_DBUS_CHECK
  EXPECT_EQ(dbus_library(), dbus) << "loaded once";
}

TEST(DbusLibrary, MissingLibraryIsNamedInTheFailure) {
  std::string failure;
  EXPECT_EQ(load_dbus_library_from("libdbus-none-such.so.9", &failure), nullptr);
  EXPECT_EQ(failure.rfind("cannot load libdbus-none-such.so.9: ", 0), 0u) << failure;
}

TEST(DbusLibrary, LibraryWithoutTheFunctionsIsRefusedByName) {
  std::string failure;
  // The C library loads but has none of libdbus's functions.
  EXPECT_EQ(load_dbus_library_from("libc.so.6", &failure), nullptr);
  EXPECT_EQ(failure, "libc.so.6 lacks dbus_bus_set_unique_name");
}

}  // namespace
}  // namespace zarvo

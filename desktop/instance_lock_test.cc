#include "desktop/instance_lock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/testing/temp_dir.h"

namespace zarvo {
namespace {

using testing::TempDir;

TEST(InstanceRecord, ReadsBackWhatItWrites) {
  for (const InstanceRecord record :
       {InstanceRecord{1, 1}, InstanceRecord{8080, 4242}, InstanceRecord{65535, 9999999999}}) {
    EXPECT_EQ(parse_instance_record(instance_record_text(record)), record)
        << instance_record_text(record);
  }
}

TEST(InstanceRecord, RefusesAnythingButAWholeRecord) {
  for (const char* text : {"", "port=8080", "port=8080 pid=12", "port=0 pid=12\n",
                           "port=65536 pid=12\n", "port=8080 pid=0\n", "port=-1 pid=12\n",
                           "port=8080 pid=12\nport=9090 pid=13\n", "port=08080 pid=12\n",
                           "pid=12 port=8080\n", "port=8080  pid=12\n"}) {
    EXPECT_EQ(parse_instance_record(text), std::nullopt) << text;
  }
}

class InstanceLockFile : public ::testing::Test {
 protected:
  TempDir m_dir;
  std::filesystem::path m_path = m_dir.path() / "data" / kInstanceLockFileName;
};

TEST_F(InstanceLockFile, IsHeldByOneHolderUntilReleased) {
  std::unique_ptr<InstanceLock> first = InstanceLock::try_take(m_path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(InstanceLock::try_take(m_path), nullptr);
  first.reset();
  EXPECT_NE(InstanceLock::try_take(m_path), nullptr);
}

TEST_F(InstanceLockFile, RecordIsReadableByOthersWhileHeldAndReplacesTheLast) {
  std::filesystem::create_directories(m_path.parent_path());
  std::ofstream(m_path) << "port=65535 pid=1234567890\n";  // left by a killed holder
  std::unique_ptr<InstanceLock> lock = InstanceLock::try_take(m_path);
  ASSERT_NE(lock, nullptr);
  lock->record(80);
  const std::optional<InstanceRecord> read = read_instance_record(m_path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->port, 80);
  EXPECT_GT(read->pid, 0);
  EXPECT_NE(read->pid, 1234567890);
}

TEST_F(InstanceLockFile, NoRecordBeforeTheHolderWritesOne) {
  EXPECT_EQ(read_instance_record(m_path), std::nullopt);
  std::unique_ptr<InstanceLock> lock = InstanceLock::try_take(m_path);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(read_instance_record(m_path), std::nullopt);
}

TEST_F(InstanceLockFile, AFileThatCannotBeOpenedIsAnError) {
  std::filesystem::create_directories(m_path);  // a folder where the file should be
  try {
    InstanceLock::try_take(m_path);
    FAIL() << "took a lock on a folder";
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("cannot open the instance lock"), std::string::npos)
        << failure.what();
  }
}

}  // namespace
}  // namespace zarvo

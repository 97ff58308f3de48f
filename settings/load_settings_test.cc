/*
 * Checks load_settings against real files in a temporary folder: missing, empty, unreadable and
 * oversized ones, and what the reader makes of their content. The tests compare either the
 * settings rendered by shown or the message that failure catches. The reader test depends on the
 * build, as the two readers treat the same text differently.
 */
#include "settings/load_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/locale_text.h"
#include "settings/test_support.h"

namespace zarvo {
namespace {

using testing::shown;
using testing::write_file;

class LoadSettingsTest : public ::testing::Test {
 protected:
  // The message of the SettingsError that loading `path` throws.
  static std::string failure(const std::filesystem::path& path) {
    // A load that succeeds yields a fixed text, which then fails the comparison with the expected
    // message.
    try {
      load_settings(path);
    } catch (const SettingsError& error) {
      return error.what();
    }
    return "(no error)";
  }

  testing::TempDir m_dir;
  // Built from m_dir, so it must stay declared after it: members are initialized in declaration
  // order.
  std::filesystem::path m_file = m_dir.path() / "config.yaml";
};

TEST_F(LoadSettingsTest, NothingAtThePathGivesEmptySettingsAndCreatesNothing) {
  EXPECT_TRUE(load_settings(m_file).empty());
  // Here the folder is missing as well, which counts as absence and not as an error.
  EXPECT_TRUE(load_settings(m_dir.path() / "missing" / "config.yaml").empty());
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

TEST_F(LoadSettingsTest, EmptyFileGivesEmptySettings) {
  write_file(m_file, "");
  EXPECT_TRUE(load_settings(m_file).empty());
}

TEST_F(LoadSettingsTest, FilesThatCannotBeReadNameThePathAndTheCause) {
  std::filesystem::create_directory(m_file);
  EXPECT_EQ(failure(m_file), "cannot read " + m_file.string() + ": Is a directory");

  // The byte E9 followed by a newline is broken UTF-8 but a valid letter in Latin-1, so the
  // message depends on the locale.
  if (codeset_is_utf8(locale_codeset())) {
    const std::filesystem::path latin = m_dir.path() / "latin.yaml";
    write_file(latin, "service: caf\xE9\n");
    EXPECT_EQ(failure(latin), "cannot read " + latin.string() + ": not valid UTF-8 text");
  }
}

TEST_F(LoadSettingsTest, RefusesFilesLargerThan1MiB) {
  // Comment lines: the limit is on the bytes, whatever they hold.
  const std::string line = "# " + std::string(1021, '.') + "\n";  // 1 KiB
  // Each line is 2 + 1021 + 1 = 1024 bytes, so 1024 of them make exactly 1048576, the largest size
  // accepted; the newline added further down is one byte too many.
  std::string text;
  for (int i = 0; i < 1024; ++i) {
    text += line;
  }
  write_file(m_file, text);
  EXPECT_TRUE(load_settings(m_file).empty());

  write_file(m_file, text + "\n");
  EXPECT_EQ(failure(m_file),
            "cannot read " + m_file.string() +
                ": the file is larger than 1048576 bytes (1 MiB), the most a settings file may "
                "hold");
}

#if ZARVO_WITH_YAML
TEST_F(LoadSettingsTest, ReadsYamlAndReportsItsProblemsWithFileAndPosition) {
  write_file(m_file, "service: \"voltmere\"\nsample_hz: 2 # fast\napi_key:\nmode: on\n");
  EXPECT_EQ(shown(load_settings(m_file)),
            "{\"service\": \"voltmere\", \"sample_hz\": 2, \"api_key\": null, \"mode\": true}");

  const std::string prefix = "settings file " + m_file.string() + ": ";
  write_file(m_file, "service: x\nbad: a: b\n");
  // Column 7 is the second colon of "bad: a: b".
  EXPECT_EQ(failure(m_file), prefix + "line 2, column 7: illegal map value");
  write_file(m_file, "a: 1\n---\nb: 2\n");
  EXPECT_EQ(failure(m_file), prefix +
                                 "line 3, column 1: expected a single document, found a "
                                 "second one");
  write_file(m_file, "- a\n- b\n");
  EXPECT_EQ(failure(m_file), prefix + "the document is not a mapping but a sequence");
  write_file(m_file, "false\n");
  EXPECT_TRUE(load_settings(m_file).empty());
}
#else
TEST_F(LoadSettingsTest, ReadsLinesWhenBuiltWithoutYaml) {
  // This reader keeps the text after 2 as part of the value, so it is no integer, and an empty
  // value is empty text, not null.
  write_file(m_file, "service: \"voltmere\"\r\nsample_hz: 2 # fast\r\napi_key:\r\n");
  EXPECT_EQ(shown(load_settings(m_file)),
            "{\"service\": \"voltmere\", \"sample_hz\": \"2 # fast\", \"api_key\": \"\"}");
}
#endif

}  // namespace
}  // namespace zarvo

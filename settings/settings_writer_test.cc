#include "settings/settings_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/line_end.h"
#include "settings/line_reader.h"
#include "settings/load_settings.h"
#include "settings/test_support.h"
#if ZARVO_WITH_YAML
#include "settings/yaml_reader.h"
#endif

namespace zarvo {
namespace {

using namespace std::string_literals;
using testing::read_file;
using testing::shown;

const double kInf = std::numeric_limits<double>::infinity();

TEST(SettingsWriterTest, WritesEachValueInItsForm) {
  struct FormCase {
    Json value;
    std::string_view line;
  };
  const FormCase cases[] = {
      {Json("voltmere"), "k: \"voltmere\""},
      {Json(""), "k: \"\""},
      {Json("it's # not a comment: really"), "k: \"it's # not a comment: really\""},
      {Json("caf\xC3\xA9 \xE6\x97\xA5"), "k: \"caf\xC3\xA9 \xE6\x97\xA5\""},
      {Json("say \"hi\""), "k: \"say \\\"hi\\\"\""},
      {Json("C:\\dir"), "k: \"C:\\\\dir\""},
      {Json("a\nb\r\tc"), "k: \"a\\nb\\r\\tc\""},
      {Json("nul\0bel\a del\x7F"s), "k: \"nul\\x00bel\\x07 del\\x7F\""},
      {Json("nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9"), "k: \"nel\\x85 ls\\u2028 ps\\u2029\""},
      {Json(true), "k: true"},
      {Json(false), "k: false"},
      {Json(300), "k: 300"},
      {Json(-5), "k: -5"},
      {Json::big_integer("-123456789012345678901234567890"), "k: -123456789012345678901234567890"},
      {Json(300.0), "k: 300.0"},
      {Json(0.0001), "k: 0.0001"},
      {Json(1e-05), "k: 1.0e-05"},
      {Json(1e16), "k: 1.0e+16"},
      {Json(1.5e300), "k: 1.5e+300"},
      {Json(kInf), "k: .inf"},
      {Json(-kInf), "k: -.inf"},
      {Json(std::nan("")), "k: .nan"},
      {Json(), "k:"},
      {Json(JsonArray{Json(1), Json("a\"b"), Json(), Json(JsonArray{})}),
       "k: [1, \"a\\\"b\", null, []]"},
      {Json(JsonObject{{"x y", Json(0.5)}, {"z", Json(JsonObject{})}}),
       "k: {\"x y\": 0.5, \"z\": {}}"},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(format_settings_text(Settings{{"k", c.value}}), std::string(c.line) + "\n") << c.line;
  }
}

TEST(SettingsWriterTest, KeepsTheOrderAndQuotesOnlyKeysThatCannotStandPlain) {
  // A double quote matters only as the first character of a key, so odd "key" stays plain with its
  // quotes unescaped. The line feed in the last key forces quotes and an escape, since written raw
  // it would split the entry in two.
  const Settings settings{
      {"b", Json(1)}, {"a", Json(2)}, {"odd \"key\"", Json(3)}, {"two\nlines", Json(4)}};
  EXPECT_EQ(format_settings_text(settings), "b: 1\na: 2\nodd \"key\": 3\n\"two\\nlines\": 4\n");
  // An empty mapping still gives one line end, not an empty text.
  EXPECT_EQ(format_settings_text(Settings{}), "\n");
}

// Written bare, these keys would read back as numbers, booleans, null, time
// stamps or a merge, and two of them could become one key.
TEST(SettingsWriterTest, QuotesKeysThatYamlWouldReadAsAnotherType) {
  const Settings settings{{"1", Json(1)},    {"0x1", Json(2)},  {"1:30", Json(3)},
                          {"1.5", Json(4)},  {"true", Json(5)}, {"yes", Json(6)},
                          {"null", Json(7)}, {"~", Json(8)},    {"2001-12-14", Json(9)},
                          {"<<", Json(10)},  {"=", Json(11)},   {"0o17", Json(12)},
                          {"y", Json(13)},   {"1e5", Json(14)}, {"._5", Json(15)}};
  const std::string text = format_settings_text(settings);
  EXPECT_EQ(text,
            "\"1\": 1\n\"0x1\": 2\n\"1:30\": 3\n\"1.5\": 4\n\"true\": 5\n\"yes\": 6\n"
            "\"null\": 7\n\"~\": 8\n\"2001-12-14\": 9\n\"<<\": 10\n\"=\": 11\n"
            "0o17: 12\ny: 13\n1e5: 14\n._5: 15\n");
  // Both readers give every key back as written; the line reader splits a
  // line at its first colon, so not "1:30".
  Settings without_colon = settings;
  without_colon.erase("1:30");
  EXPECT_EQ(shown(read_settings_lines(format_settings_text(without_colon))), shown(without_colon));
#if ZARVO_WITH_YAML
  EXPECT_EQ(shown(read_settings_yaml(text)), shown(settings));
#endif
}

// Every kind of value the settings can hold, as the reader of this build
// gives it back once written: the YAML reader every one of them; the line
// reader of a build without YAML those marked, and for the others the save
// refuses the value with the reason, rather than write what reads back as
// another value.
#if ZARVO_WITH_YAML
constexpr bool kWithYaml = true;
#else
constexpr bool kWithYaml = false;
#endif

struct RoundTrip {
  Json value;
  bool line_reader_reads_back;
};

const RoundTrip kRoundTrips[] = {
    {Json("hello world"), true},
    {Json("caf\xC3\xA9"), true},
    {Json("https://host:8080/a#b"), true},
    {Json(" blanks at both ends "), true},
    {Json(""), true},
    {Json("yes"), false},
    {Json("300"), false},
    {Json("1e-05"), false},
    {Json("2001-12-14"), true},
    {Json("temperature \xC2\xB0" "C, , flow l / min, ratio (%)"), true},  // serial_channels
    {Json("'single'"), false},
    {Json("say \"hi\""), false},
    {Json("C:\\dir"), false},
    {Json("READ?\n"), false},
    {Json("a\r\nb\tc"), false},
    {Json("nul\0 del\x7F"s), false},
    {Json("nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9 ff\xEF\xBF\xBF"), false},
    {Json(true), true},
    {Json(false), true},
    {Json(0), true},
    {Json(-42), true},
    {Json::big_integer("123456789012345678901234567890"), true},
    {Json(300.0), true},
    {Json(0.0001), true},
    {Json(-2.5), true},
    {Json(-0.0), true},
    {Json(1.5e300), true},
    {Json(1e-05), true},
    {Json(1e16), true},
    {Json(5e-324), true},
    {Json(kInf), false},
    {Json(-kInf), false},
    {Json(std::nan("")), false},
    {Json(), false},
    {Json(JsonArray{Json(1), Json("a\nb"), Json(), Json(1e-05), Json(JsonArray{})}), false},
    {Json(JsonObject{{"yes", Json(kInf)}, {"", Json(JsonObject{})}}), false},
};

TEST(SettingsWriterTest, WrittenValuesReadBackAsDocumented) {
  Settings every_one;  // all of them in one file
  for (const RoundTrip& c : kRoundTrips) {
    const Settings settings{{"k", c.value}};
    const std::string text = format_settings_text(settings);
    const bool reads_back = kWithYaml || c.line_reader_reads_back;
    if (!reads_back) {
      try {
        encode_settings_text(settings, "UTF-8");
        ADD_FAILURE() << "written although it reads back as another value: " << text;
      } catch (const SettingsError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("the setting \"k\" cannot be written so that it reads back "
                                "unchanged: its value (", 0),
                  0u)
            << message;
        // The value itself is not shown: it may be a key.
        if (c.value.is_text() && !c.value.as_text().empty()) {
          EXPECT_EQ(message.find(c.value.as_text()), std::string::npos) << message;
        }
      }
      continue;
    }
    EXPECT_EQ(shown(read_settings_text(text)), shown(settings)) << text;
    EXPECT_NO_THROW(encode_settings_text(settings, "UTF-8")) << text;
    every_one.set("k" + std::to_string(every_one.size()), c.value);
  }
  EXPECT_EQ(shown(read_settings_text(format_settings_text(every_one))), shown(every_one));
}

// The file as saved and read again, in the locale's encoding with the
// platform's line ends (CR LF on Windows).
TEST(WriteSettingsTest, ASavedFileReadsBackAsTheSettingsSaved) {
  testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "config.yaml";
  Settings settings;
  for (const RoundTrip& c : kRoundTrips) {
    // Written in ASCII, so that any locale's encoding holds it.
    const std::string line = format_settings_text(Settings{{"k", c.value}});
    const bool ascii = std::all_of(line.begin(), line.end(), [](char b) { return b >= 0; });
    if (ascii && (kWithYaml || c.line_reader_reads_back)) {
      settings.set("k" + std::to_string(settings.size()), c.value);
    }
  }
  write_settings(path, settings);
  EXPECT_EQ(shown(load_settings(path)), shown(settings));
  // A second save of what was read changes no byte.
  const std::string first = read_file(path);
  write_settings(path, load_settings(path));
  EXPECT_EQ(read_file(path), first);
}

#if ZARVO_WITH_YAML
TEST(SettingsWriterTest, EscapedTextAndKeysReadBackUnchangedWithYaml) {
  const std::string every_special =
      "q\" b\\ n\n r\r t\t nul\0 del\x7F nel\xC2\x85 ls\xE2\x80\xA8 ff\xEF\xBF\xBF"s;
  const Settings settings{{"k", Json(every_special)},
                          {"key\nwith\tbreaks", Json(JsonObject{{every_special, Json(1)}})}};
  EXPECT_EQ(shown(read_settings_yaml(format_settings_text(settings))), shown(settings));
}

// Keys from a hand-edited file that would start another construct, end
// early or lose characters when written plain.
TEST(SettingsWriterTest, KeysThatCannotStandPlainReadBackUnchangedWithYaml) {
  // The first row is the counterexample: a blank inside a key needs no quotes, while one at either
  // end does. The byte order mark is written raw between the quotes, and its literal is split
  // because "\xBFb" would take the b as another hex digit.
  const struct {
    std::string_view key;
    std::string_view line;
  } cases[] = {
      {"plain key", "plain key: 1"},
      {"a: b", "\"a: b\": 1"},
      {"a #b", "\"a #b\": 1"},
      {"ends:", "\"ends:\": 1"},
      {"'quoted'", "\"'quoted'\": 1"},
      {"\"dq\"", "\"\\\"dq\\\"\": 1"},
      {"- item", "\"- item\": 1"},
      {"? x", "\"? x\": 1"},
      {"[a]", "\"[a]\": 1"},
      {"{a}", "\"{a}\": 1"},
      {"#hash", "\"#hash\": 1"},
      {"&anchor", "\"&anchor\": 1"},
      {"*alias", "\"*alias\": 1"},
      {"!tag", "\"!tag\": 1"},
      {"|block", "\"|block\": 1"},
      {">fold", "\">fold\": 1"},
      {"%dir", "\"%dir\": 1"},
      {"@at", "\"@at\": 1"},
      {"`tick", "\"`tick\": 1"},
      {"...", "\"...\": 1"},
      {" lead", "\" lead\": 1"},
      {"trail ", "\"trail \": 1"},
      {"\xEF\xBB\xBF" "bom", "\"\xEF\xBB\xBF" "bom\": 1"},
      {"", "\"\": 1"},
  };
  // The exact line shows that quotes were added, and reading it back shows that they were enough.
  for (const auto& c : cases) {
    const Settings settings{{std::string(c.key), Json(1)}};
    const std::string text = format_settings_text(settings);
    EXPECT_EQ(text, std::string(c.line) + "\n") << c.key;
    EXPECT_EQ(shown(read_settings_yaml(text)), shown(settings)) << c.key;
  }
}

// The limit counts the key as written, with its quotes and escapes, not the bytes of the key
// itself.
TEST(SettingsWriterTest, KeysLongerThan1024BytesWrittenReadBackUnchangedWithYaml) {
  // 1024 is the longest written key that goes without "? "; one more byte in the next row crosses
  // the limit.
  const std::string plain(1024, 'k');
  // With its two quotes this key takes 1202 bytes, so a key of only 300 bytes still needs the
  // indicator.
  std::string escapes;  // how 300 bytes 0x16 are written: 1200 bytes
  for (int i = 0; i < 300; ++i) {
    escapes += "\\x16";
  }
  const struct {
    // The same key is used outside and inside, because the two places can differ: the 1024-byte
    // key stands alone outside but needs "? " in the flow mapping.
    std::string key;
    std::string lines;  // the key with a mapping of the same key as its value
  } cases[] = {
      // Exactly 1024 bytes plain; between quotes, in the flow mapping, 1026.
      {plain, plain + ": {? \"" + plain + "\": 1}\n"},
      {plain + "k", "? " + plain + "k\n: {? \"" + plain + "k\": 1}\n"},
      {std::string(300, '\x16'), "? \"" + escapes + "\"\n: {? \"" + escapes + "\": 1}\n"},
  };
  for (const auto& c : cases) {
    // The "next" entry shows that the reader finds the following key again after an entry spread
    // over two lines. Its null value leaves nothing after the colon.
    const Settings settings{{c.key, Json(JsonObject{{c.key, Json(1)}})}, {"next", Json()}};
    const std::string text = format_settings_text(settings);
    // The key's size labels a failure, as the key itself is too long to be useful in a message.
    EXPECT_EQ(text, c.lines + "next:\n") << c.key.size();
    EXPECT_EQ(shown(read_settings_yaml(text)), shown(settings)) << c.key.size();
  }
}
#endif

TEST(SettingsWriterTest, EncodesInTheGivenCodesetAndNamesTheKeyItCannotHold) {
  // The expected bytes take the platform's line end, so the same test holds where lines end in LF
  // and where they end in CR LF.
  const std::string eol(PLATFORM_LINE_END);
  // CP1252 is a name that both iconv and Windows know.
  EXPECT_EQ(encode_settings_text(Settings{{"k", Json("caf\xC3\xA9")}}, "CP1252"),
            "k: \"caf\xE9\"" + eol);
  // The same setting in UTF-8 keeps both bytes of the accented letter, which CP1252 holds in one.
  EXPECT_EQ(encode_settings_text(Settings{{"k", Json("caf\xC3\xA9")}}, "UTF-8"),
            "k: \"caf\xC3\xA9\"" + eol);
  // The first line converts and the second does not, so the error has to name "unit" rather than
  // simply the first key. This works because the writer encodes line by line.
  const Settings omega{{"ok", Json("x")}, {"unit", Json("5 \xCE\xA9")}};
  try {
    encode_settings_text(omega, "CP1252");
    // Reached only when nothing was thrown; without it, a missing exception would let the test
    // pass unnoticed.
    ADD_FAILURE() << "the Greek capital omega has no CP1252 form";
  } catch (const SettingsError& error) {
    EXPECT_NE(std::string(error.what()).find("\"unit\""), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("CP1252"), std::string::npos) << error.what();
  }
  // The byte FF occurs in no UTF-8 text, so the writer refuses it even when the target is UTF-8
  // itself.
  EXPECT_THROW(encode_settings_text(Settings{{"k", Json("bad \xFF")}}, "UTF-8"), SettingsError);
}

TEST(WriteSettingsTest, WritesTheFileAndTouchesNothingWhenALineCannotBeFormed) {
  testing::TempDir dir;
  const std::filesystem::path path = dir.path() / "new" / "config.yaml";
  const Settings settings{{"service", Json("voltmere")}, {"sample_hz", Json(1)}};
  write_settings(path, settings);
  const std::string eol(PLATFORM_LINE_END);
  EXPECT_EQ(read_file(path), "service: \"voltmere\"" + eol + "sample_hz: 1" + eol);

  // Text that is not UTF-8 has no form in any encoding.
  const std::filesystem::path other = dir.path() / "other" / "config.yaml";
  try {
    write_settings(other, Settings{{"api_key", Json("bad \xFF")}});
    ADD_FAILURE() << "invalid UTF-8 was written";
  } catch (const SettingsError& error) {
    EXPECT_NE(std::string(error.what()).find(other.string()), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("\"api_key\""), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(other.parent_path()));
}

}  // namespace
}  // namespace zarvo

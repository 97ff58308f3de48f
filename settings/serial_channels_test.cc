/*
 * Checks the parser of the channel names and the titles built from its result. Two tables of texts
 * go through parse_serial_channels, one of accepted texts and one of refused ones, and shown()
 * turns either outcome into one string, so a text that lands on the wrong side fails with its
 * channels or its fault in view. The titles are checked on a list built by hand, independent of
 * the parser.
 */
#include "settings/serial_channels.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zarvo {
namespace {

// No channels at all give an empty string, which is what the cases "" and ",," expect.
std::string shown(const std::variant<SerialChannels, std::string>& parsed) {
  if (const std::string* fault = std::get_if<std::string>(&parsed)) {
    return "fault: " + *fault;
  }
  std::string out;
  for (const SerialChannel& channel : std::get<SerialChannels>(parsed)) {
    // The key comes from the channel's number, not its place in the list, so the gap in "a, , c"
    // shows as ch2 right after ch0.
    out += fmt::format("[{} {}|{}]", channel.key(), channel.name, channel.unit);
  }
  return out;
}

// The last two cases sit exactly on the limits: a name of 32 letters, and a unit of 16 Å, which is
// 32 bytes in UTF-8 and passes because code points are counted.
TEST(SerialChannels, NamesTheChannelsInTheirOrder) {
  const struct {
    std::string text;
    const char* channels;
  } cases[] = {
      {"", ""},
      {" \t ", ""},
      {"temperature °C, pressure kPa", "[ch0 temperature|°C][ch1 pressure|kPa]"},
      {"temperature", "[ch0 temperature|]"},
      // Blanks inside a unit stay; around it and the name they go.
      {"  flow   l / min  ,level", "[ch0 flow|l / min][ch1 level|]"},
      {"temperature\t°C", "[ch0 temperature|°C]"},
      {"temperature (°C), depth [m]", "[ch0 temperature|°C][ch1 depth|m]"},
      {"ratio ()", "[ch0 ratio|]"},
      // Empty entries leave their channels unnamed.
      {"a, , c", "[ch0 a|][ch2 c|]"},
      {",b,", "[ch1 b|]"},
      {",,", ""},
      {"Température °C, Druck_2 hPa, 温度 K, flow-in µS/cm",
       "[ch0 Température|°C][ch1 Druck_2|hPa][ch2 温度|K][ch3 flow-in|µS/cm]"},
      // Names that only look like readings' members.
      {"channel, chx, raw_value, temperature, anomaly2",
       "[ch0 channel|][ch1 chx|][ch2 raw_value|][ch3 temperature|][ch4 anomaly2|]"},
      {std::string(32, 'n'), "[ch0 nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn|]"},
      {"v ÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅ", "[ch0 v|ÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅ]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(parse_serial_channels(c.text)), c.channels) << c.text;
  }
}

// When two names clash, the message quotes the later spelling: "Level, LEVEL" reports LEVEL.
TEST(SerialChannels, NamesTheFirstFault) {
  // 256 commas separate 257 entries, one too many; all are empty, so unnamed entries count toward
  // the limit too.
  const std::string too_many(kMostChannelNames, ',');
  const struct {
    std::string text;
    const char* fault;
  } cases[] = {
      {"7up V", "\"7up\" is no channel name: a letter first, then letters, digits, _ or -"},
      {"_ts", "\"_ts\" is no channel name: a letter first, then letters, digits, _ or -"},
      {"-x", "\"-x\" is no channel name: a letter first, then letters, digits, _ or -"},
      {"a.b", "\"a.b\" is no channel name: a letter first, then letters, digits, _ or -"},
      {"1st", "\"1st\" is no channel name: a letter first, then letters, digits, _ or -"},
      {"te\xC2\xA0mp",
       "\"te\xC2\xA0mp\" is no channel name: a letter first, then letters, "
       "digits, _ or -"},
      {"temperature °C, pressure kPa, temperature K", "the name temperature is given twice"},
      {"Level, LEVEL", "the name LEVEL is given twice"},
      {"cpu_percent %", "cpu_percent is a name that readings already use"},
      {"a, CH3", "CH3 is a name that readings already use"},
      {"ch12_raw", "ch12_raw is a name that readings already use"},
      {"temp_coretemp_0", "temp_coretemp_0 is a name that readings already use"},
      {"anomaly", "anomaly is a name that readings already use"},
      {"Inference", "Inference is a name that readings already use"},
      {"serial_error", "serial_error is a name that readings already use"},
      {std::string(33, 'n'),
       "the name \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\" is longer than 32 "
       "characters"},
      {"v ÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅÅ", "the unit of v is longer than 16 characters"},
      {"v m\x7Fs", "the unit of v holds a control character"},
      {"v m\xC2\x85s", "the unit of v holds a control character"},
      {"v \xff", "the names are not UTF-8 text"},
      {too_many, "257 entries: at most 256 channels can be named"},
  };
  for (const auto& c : cases) {
    // The rows share this line, so the streamed text tells which one failed.
    EXPECT_EQ(shown(parse_serial_channels(c.text)), std::string("fault: ") + c.fault) << c.text;
  }
}

TEST(SerialChannels, TitlesNameTheChannelAndItsUnit) {
  // Number 3 stands at index 1, so a key taken from the position would give ch1 and fail below.
  const SerialChannels channels = {{0, "temperature", "°C"}, {3, "state", ""}};
  EXPECT_EQ(channel_title(channels[0]), "temperature (°C)");
  EXPECT_EQ(channel_title(channels[1]), "state");
  // Each channel gives two pairs, its number before its text, and the text's title leaves out the
  // unit.
  EXPECT_EQ(channel_member_titles(channels),
            (std::vector<std::pair<std::string, std::string>>{{"ch0", "temperature (°C)"},
                                                              {"ch0_raw", "temperature (text)"},
                                                              {"ch3", "state"},
                                                              {"ch3_raw", "state (text)"}}));
}

}  // namespace
}  // namespace zarvo

/*
 * Runs parse_remote_write_labels over a table of accepted texts and a table of faulty ones. The
 * helper shown flattens either outcome into one string, so the tests compare plain text. Faults
 * get a prefix that tells them from pairs, which appear in brackets.
 */
#include "settings/remote_write_labels.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

std::string shown(const std::variant<LabelPairs, std::string>& parsed) {
  if (const std::string* fault = std::get_if<std::string>(&parsed)) {
    return "fault: " + *fault;
  }
  std::string out;
  for (const auto& [name, value] : std::get<LabelPairs>(parsed)) {
    out += "[" + name + "=" + value + "]";
  }
  return out;
}

TEST(RemoteWriteLabels, ReadsThePairsOfTheSetting) {
  // Blanks inside a value stay, and just the first "=" splits, so "_x1=a=b" has the value "a=b".
  const struct {
    const char* text;
    const char* labels;
  } cases[] = {
      {"", ""},
      {"  ", ""},
      {"desktop=lab-07, room=b2", "[desktop=lab-07][room=b2]"},
      {" desktop = lab 07 ,room=b2 ", "[desktop=lab 07][room=b2]"},
      {"_x1=a=b", "[_x1=a=b]"},
      {"salle=Büro ☕", "[salle=Büro ☕]"},
      {"job=lab", "[job=lab]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(parse_remote_write_labels(c.text)), c.labels) << c.text;
  }
}

TEST(RemoteWriteLabels, NamesTheFirstFault) {
  // A comma at the end and a doubled comma both leave an empty entry, which lacks "=". "=x" gets
  // past that check and fails on its empty name.
  const struct {
    const char* text;
    const char* fault;
  } cases[] = {
      {"desktop", "\"desktop\" is not name=value"},
      {"desktop=lab-07,", "\"\" is not name=value"},
      {"a=1,,b=2", "\"\" is not name=value"},
      {"7up=x", "\"7up\" is no label name: letters, digits and _, not first a digit, not beginning "
                "with __"},
      {"__name__=x", "\"__name__\" is no label name: letters, digits and _, not first a digit, not "
                     "beginning with __"},
      {"room-no=2", "\"room-no\" is no label name: letters, digits and _, not first a digit, not "
                    "beginning with __"},
      {"=x", "\"\" is no label name: letters, digits and _, not first a digit, not beginning "
             "with __"},
      {"room=", "the label room has no value"},
      {"room=b2, room=b3", "the label room is given twice"},
      {"room=\xff", "the labels are not UTF-8 text"},
  };
  // The input is streamed into the assertion so that a failing row can be told from the others.
  for (const auto& c : cases) {
    EXPECT_EQ(shown(parse_remote_write_labels(c.text)), std::string("fault: ") + c.fault) << c.text;
  }
}

}  // namespace
}  // namespace zarvo

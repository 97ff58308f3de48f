#include "desktop/login_item_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvo {
namespace {

// Line `index` (from 0) of `text`, without its line end. Lines are told
// apart by `separator`, so that a line feed inside a path can be kept whole.
std::string line_of(const std::string& text, int index, const std::string& separator = "\n") {
  size_t start = 0;
  for (int i = 0; i < index && start != std::string::npos; ++i) {
    start = text.find(separator, start);
    // Steps over the separator's first character only. With a line feed plus "<" as separator, the
    // "<" therefore stays at the head of the next line, as the expected property list lines have
    // it.
    start = start == std::string::npos ? start : start + 1;
  }
  // Too few lines give a marker that shows up in the failure message; substr() from npos would
  // throw instead.
  if (start == std::string::npos) {
    return "<no line " + std::to_string(index) + ">";
  }
  const size_t end = text.find(separator, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct PathCase {
  const char* path;
  const char* exec_line;
  const char* plist_line;  // the line of ProgramArguments
};

// The Exec value is built in three steps: quoting, doubling percent signs, escaping as a string
// value. For a\b the quoting gives a\\b, and the last step doubles both backslashes to a\\\\b; a$b
// goes by way of a\$b to a\\$b. A percent sign alone needs no quotes, so 100% becomes 100%%, while
// the blank in "50% off" does need them. In the tab and line feed rows the path holds the real
// character, but the raw string holds a backslash and a letter. The property list changes only &,
// < and >.
const PathCase kPathCases[] = {
    {"/usr/bin/zarvo-desktop", "Exec=/usr/bin/zarvo-desktop",
     "<key>ProgramArguments</key><array><string>/usr/bin/zarvo-desktop</string></array>"},
    {"/opt/ZARVO Desktop/zarvo", R"(Exec="/opt/ZARVO Desktop/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/ZARVO Desktop/zarvo</string></array>"},
    {"/opt/a$b/zarvo", R"(Exec="/opt/a\\$b/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/a$b/zarvo</string></array>"},
    {"/opt/100%/zarvo", "Exec=/opt/100%%/zarvo",
     "<key>ProgramArguments</key><array><string>/opt/100%/zarvo</string></array>"},
    {"/opt/50% off/zarvo", R"(Exec="/opt/50%% off/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/50% off/zarvo</string></array>"},
    {R"(/opt/a\b/zarvo)", R"(Exec="/opt/a\\\\b/zarvo")",
     R"(<key>ProgramArguments</key><array><string>/opt/a\b/zarvo</string></array>)"},
    {R"(/opt/a"b/zarvo)", R"(Exec="/opt/a\\"b/zarvo")",
     R"(<key>ProgramArguments</key><array><string>/opt/a"b/zarvo</string></array>)"},
    {"/opt/a'b/zarvo", R"(Exec="/opt/a'b/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/a'b/zarvo</string></array>"},
    {"/opt/a`b/zarvo", R"(Exec="/opt/a\\`b/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/a`b/zarvo</string></array>"},
    {"/opt/a\tb/zarvo", R"(Exec="/opt/a\tb/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/a\tb/zarvo</string></array>"},
    {"/opt/a\nb/zarvo", R"(Exec="/opt/a\nb/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/a\nb/zarvo</string></array>"},
    // A carriage return needs no quotes, only the string-value escape.
    {"/opt/a\rb/zarvo", R"(Exec=/opt/a\rb/zarvo)",
     "<key>ProgramArguments</key><array><string>/opt/a\rb/zarvo</string></array>"},
    {"/opt/a~b/zarvo", R"(Exec="/opt/a~b/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/a~b/zarvo</string></array>"},
    {"/opt/a&b/zarvo", R"(Exec="/opt/a&b/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/a&amp;b/zarvo</string></array>"},
    {"/opt/a<b/zarvo", R"(Exec="/opt/a<b/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/a&lt;b/zarvo</string></array>"},
    {"/opt/a>b/zarvo", R"(Exec="/opt/a>b/zarvo")",
     "<key>ProgramArguments</key><array><string>/opt/a&gt;b/zarvo</string></array>"},
    {"/opt/Zärvo/zarvo", "Exec=/opt/Zärvo/zarvo",
     "<key>ProgramArguments</key><array><string>/opt/Zärvo/zarvo</string></array>"},
};

TEST(LoginItemTexts, PathIsQuotedInTheExecLineAndEscapedInThePropertyList) {
  for (const PathCase& c : kPathCases) {
    // The entry escapes line feeds, so its lines split plainly; the property
    // list keeps them, and each of its lines starts with "<".
    EXPECT_EQ(line_of(desktop_entry_text(c.path), 3), c.exec_line) << c.path;
    EXPECT_EQ(line_of(launch_agent_plist(c.path), 4, "\n<"), c.plist_line) << c.path;
  }
}

TEST(LoginItemTexts, DesktopEntryIsSixLinesEachEnded) {
  EXPECT_EQ(desktop_entry_text("/opt/ZARVO Desktop/zarvo-desktop"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=ZARVO Desktop\n"
            "Exec=\"/opt/ZARVO Desktop/zarvo-desktop\"\n"
            "Hidden=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// The label is written out, so a change of LAUNCH_AGENT_LABEL fails here. The ampersand in the
// path must come out as an entity, since a bare one would make the XML malformed.
TEST(LoginItemTexts, PropertyListIsSevenLinesTheLastUnended) {
  EXPECT_EQ(launch_agent_plist("/Applications/A&B.app/Contents/MacOS/zarvo"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict>\n"
            "<key>Label</key><string>com.zarvo.desktop</string>\n"
            "<key>ProgramArguments</key><array><string>/Applications/A&amp;B.app/Contents/MacOS/"
            "zarvo</string></array>\n"
            "<key>RunAtLoad</key><true/>\n"
            "</dict></plist>");
}

// The backslashes stay single: the path is copied as it is between the quotes, with none of the
// Exec line's escaping.
TEST(LoginItemTexts, RunValueIsThePathInDoubleQuotes) {
  EXPECT_EQ(run_value_data(R"(C:\Program Files\ZARVO\zarvo-desktop.exe)"),
            R"("C:\Program Files\ZARVO\zarvo-desktop.exe")");
  // A path without a blank gets the quotes as well, unlike in the Exec line.
  EXPECT_EQ(run_value_data(R"(C:\Zarvo\zarvo-desktop.exe)"), R"("C:\Zarvo\zarvo-desktop.exe")");
}

TEST(LoginItemTexts, DesktopEntryNamesThisProgramOnlyByItsExecKey) {
  const std::string exe = "/opt/ZARVO Desktop/zarvo-desktop";
  const std::string ours = desktop_entry_text(exe);
  struct Case {
    std::string text;
    bool expected;
  };
  const Case cases[] = {
      {ours, true},
      {"[Desktop Entry]\r\nExec = \"/opt/ZARVO Desktop/zarvo-desktop\"\r\n", true},
      // Unquoted, the blank splits the command line in two.
      {"[Desktop Entry]\nExec=/opt/ZARVO Desktop/zarvo-desktop", false},
      {desktop_entry_text("/opt/ZARVO Desktop/zarvo-desktop-old"), false},
      {"[Desktop Entry]\nExec=\"/opt/ZARVO Desktop/zarvo-desktop\" --no-window\n", false},
      {"[Desktop Entry]\nTryExec=\"/opt/ZARVO Desktop/zarvo-desktop\"\n", false},
      {"[Other Group]\nExec=\"/opt/ZARVO Desktop/zarvo-desktop\"\n", false},
      {"Exec=\"/opt/ZARVO Desktop/zarvo-desktop\"\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop_entry_names_program(c.text, exe), c.expected) << c.text;
  }
}

TEST(LoginItemTexts, LaunchAgentNamesThisProgramAsItsFirstArgument) {
  const std::string exe = "/Applications/A&B.app/Contents/MacOS/zarvo";
  EXPECT_TRUE(launch_agent_names_program(launch_agent_plist(exe), exe));
  EXPECT_FALSE(launch_agent_names_program(launch_agent_plist(exe + "2"), exe));
  EXPECT_FALSE(launch_agent_names_program("<string>" + exe + "</string>", exe));
  EXPECT_FALSE(launch_agent_names_program("", exe));
}

}  // namespace
}  // namespace zarvo

#include "collectors/process_command.h"

#include "collectors/host_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvo {
namespace {

TEST(ProcessCommand, SecretLookingArgumentsLoseTheirValues) {
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;
  };
  const Case cases[] = {
      {{"db", "--password=hunter2", "--port=5432"}, "db --password=*** --port=5432"},
      {{"tool", "token=abc"}, "tool token=***"},
      {{"tool", "--api-key", "abc", "next"}, "tool --api-key *** next"},
      {{"tool", "--API_KEY=abc"}, "tool --API_KEY=***"},
      {{"tool", "-p", "x", "--client-secret", "s"}, "tool -p x --client-secret ***"},
      {{"tool", "AWS_SECRET_ACCESS_KEY=abc"}, "tool AWS_SECRET_ACCESS_KEY=***"},
      {{"curl", "https://me:pw@example.org/x"}, "curl https://me:***@example.org/x"},
      // Words merely containing a secret word are not secrets.
      {{"make", "--keyboard=us", "passage=1", "--tokenizer", "bpe"},
       "make --keyboard=us passage=1 --tokenizer bpe"},
      {{"last", "--password"}, "last --password"},
      {{"x", "--password", "--password", "s3cret", "y"}, "x --password *** *** y"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown_command(c.arguments, 200), c.shown) << c.arguments.size() << " " << c.shown;
  }
}

TEST(ProcessCommand, CutToLengthAndMadeSafeText) {
  EXPECT_EQ(shown_command(std::vector<std::string>{"abcdef", "ghi"}, 5), "abcd…");
  EXPECT_EQ(shown_command(std::vector<std::string>{"äöü"}, 3), "äöü");
  EXPECT_EQ(shown_command(std::vector<std::string>{"a\nb", "\xff"}, 20), "a\\nb \xEF\xBF\xBD");
}

// Each process's command is read once while it keeps its pid and name.
TEST(ShownCommands, ReadOncePerProcessAndForgottenWhenItEnds) {
  std::vector<int64_t> read;
  ShownCommands commands([&read](int64_t pid) {
    read.push_back(pid);
    return std::vector<std::string>{"app", "--token=" + std::to_string(read.size())};
  });
  const ProcessCounters app{.pid = 5, .name = "app"};
  EXPECT_EQ(commands.of(app), "app --token=***");
  EXPECT_EQ(commands.of(app), "app --token=***");
  EXPECT_EQ(read, (std::vector<int64_t>{5}));
  // The same pid, another program (exec, or the pid used again): read anew.
  commands.of(ProcessCounters{.pid = 5, .name = "other"});
  EXPECT_EQ(read, (std::vector<int64_t>{5, 5}));
  commands.keep_only({ProcessCounters{.pid = 6, .name = "x"}});
  commands.of(ProcessCounters{.pid = 5, .name = "other"});
  EXPECT_EQ(read, (std::vector<int64_t>{5, 5, 5}));
}

}  // namespace
}  // namespace zarvo

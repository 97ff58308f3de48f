/*
 * Tests the choice of download folder and file name. The parsing and name tables work on text
 * alone, while the folder and numbering tests create real entries in a temporary directory,
 * because those functions ask the file system what exists.
 */
#include "window/download_destination.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/temp_dir.h"

namespace zarvo {
namespace {

// Covers an indented line after other entries, a last line without a newline, and $HOME alone.
// Values that are unquoted, relative or merely begin with the letters $HOME name no folder.
TEST(DownloadDestination, TheUserDirsLineNamesTheFolder) {
  const std::filesystem::path home = "/home/ann";
  const struct {
    std::string_view text;
    std::optional<std::filesystem::path> folder;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", home / "Downloads"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "  XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       home / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/data/incoming\"", std::filesystem::path("/data/incoming")},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", home},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWORK\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/path\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_dir_of_user_dirs(c.text, home), c.folder) << c.text;
  }
}

TEST(DownloadDestination, AMissingFolderFallsBackToDownloadsThenHome) {
  testing::TempDir home;
  // The line parses, but Gone does not exist and neither does Downloads yet, so home is left. The
  // order of the steps matters: each new directory changes the next answer.
  EXPECT_EQ(download_folder(home.path(), "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n"), home.path());
  std::filesystem::create_directory(home.path() / "Downloads");
  EXPECT_EQ(download_folder(home.path(), std::nullopt), home.path() / "Downloads");
  std::filesystem::create_directory(home.path() / "In");
  // Downloads exists by now too, so this shows that the named folder goes first.
  EXPECT_EQ(download_folder(home.path(), "XDG_DOWNLOAD_DIR=\"$HOME/In\"\n"), home.path() / "In");
}

TEST(DownloadDestination, ANameTakenGetsTheFirstFreeNumber) {
  testing::TempDir folder;
  const std::string name = "zarvo-history-24h-20270103-1805.csv";
  EXPECT_EQ(free_path(folder.path(), name), folder.path() / name);
  // The temporary stream closes at the end of the statement, so the file is there before free_path
  // looks. With the plain name and "(1)" both taken, "(2)" is next.
  std::ofstream(folder.path() / name) << "kept";
  std::ofstream(folder.path() / "zarvo-history-24h-20270103-1805 (1).csv") << "kept";
  EXPECT_EQ(free_path(folder.path(), name),
            folder.path() / "zarvo-history-24h-20270103-1805 (2).csv");
}

// Both slash kinds separate parts, so "a\b.csv" gives "b.csv" on every platform. A newline is
// removed, not replaced.
TEST(DownloadDestination, ASuggestedNameCannotLeaveTheFolder) {
  const struct {
    std::string_view suggested;
    std::string name;
  } cases[] = {
      {"zarvo-history.csv", "zarvo-history.csv"}, {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},                  {"a\\b.csv", "b.csv"},
      {"..", "download"},                         {"", "download"},
      {"line\nbreak.csv", "linebreak.csv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_file_name(c.suggested), c.name) << c.suggested;
  }
}

}  // namespace
}  // namespace zarvo

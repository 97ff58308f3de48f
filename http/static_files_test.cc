/*
 * Runs the static-file rule against a real temporary directory tree. The fixture builds a resource
 * folder with a secret beside it and, where the system allows, links pointing in and out. get
 * sends a target through serve_static and splits the answer into status, headers and body, which
 * the tests compare with tables. translate_path and media_type_for are also tested directly, as
 * they only work on names.
 */
#include "http/static_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "common/testing/temp_dir.h"
#include "common/timestamp.h"
#include "http/test_http.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::split_answer;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next step reads it.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A resource folder "res" beside a secret file that nothing may reach.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_base = testing::make_temp_dir("zarvo-static-");
    m_root = m_base / "res";
    fs::create_directories(m_root / "sub");
    fs::create_directories(m_root / "old");
    fs::create_directories(m_root / "plain" / "z dir");
    write_file(m_base / "secret.txt", "secret");
    write_file(m_root / "a.txt", "hello");
    // This folder holds both index names, with different text, so that the test can tell which one
    // was preferred.
    write_file(m_root / "sub" / "index.html", "<p>sub</p>");
    write_file(m_root / "sub" / "index.htm", "<p>not this</p>");
    write_file(m_root / "old" / "index.htm", "<p>old</p>");
    // The name holds characters that need escaping in a URL, in HTML or in both, and the listing
    // test looks for each form.
    write_file(m_root / "plain" / "x&y #b.txt", "");
    write_file(m_root / "plain" / "<b>.txt", "");  // not on Windows, which refuses "<" and ">"
    // Links where the system lets a user make them (not Wine, nor Windows
    // without developer mode).
    std::error_code no_links;
    fs::create_symlink(m_base / "secret.txt", m_root / "out", no_links);
    fs::create_directory_symlink(m_base, m_root / "outdir", no_links);
    fs::create_symlink(m_root / "a.txt", m_root / "in", no_links);
    // Each call overwrites the error code, so this tells whether the last link, "in", was made.
    // That is the one link a test needs to exist; the others are expected to give 404, which a
    // missing file gives too.
    m_links = !no_links;
  }
  void TearDown() override { fs::remove_all(m_base); }

  // The time is fixed at 0, so two answers for the same target can be compared header by header.
  testing::AnswerParts get(std::string_view target, bool with_body = true) const {
    return split_answer(serve_static(target, m_root, with_body, 0));
  }

  fs::path m_base;
  fs::path m_root;
  bool m_links = false;
};

TEST_F(StaticFilesTest, TranslatePathStaysUnderTheResourceFolder) {
  struct Case {
    std::string target;
    std::string expected;  // relative to the resource folder; empty: the folder itself
  };
  // A refused character drops its whole segment: "/a.txt%00.png" is a single segment holding a
  // NUL, so nothing is left but the folder itself. In "/C:/Windows/win.ini" only "C:" goes.
  // Malformed escapes stay as text, and the lone byte FF, which is not UTF-8, becomes the
  // replacement character EF BF BD.
  const Case cases[] = {
      {"/a.txt", "a.txt"},
      {"/a.txt?x=/../y#z", "a.txt"},
      {"/a.txt#f?q", "a.txt"},
      {"//./sub//index.html/", "sub/index.html"},
      {"/../../etc/passwd", "etc/passwd"},
      {"/%2e%2e/%2E%2E/etc/passwd", "etc/passwd"},
      {"/..%2f..%2fetc%2fpasswd", "etc/passwd"},
      {"/sub%2Findex.html", "sub/index.html"},
      {"/..\\..\\secret.txt", ""},
      {"/%5c..%5csecret.txt", ""},
      {"/C:/Windows/win.ini", "Windows/win.ini"},
      {"/c%3a%5csecret.txt", ""},
      {"/a.txt%00.png", ""},
      {"/caf%C3%A9.txt", "caf\xC3\xA9.txt"},
      {"/bad%ZZ%4", "bad%ZZ%4"},
      {"/%FF", "\xEF\xBF\xBD"},
      {"/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Joining an empty name would add a trailing separator, and the path would then differ from
    // m_root.
    const fs::path expected = c.expected.empty() ? m_root : m_root / c.expected;
    EXPECT_EQ(translate_path(c.target, m_root), expected) << c.target;
  }
}

TEST(MediaTypeTest, ByExtensionInAnyCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"index.HTML", "text/html"},
      {"app.Js", "text/javascript"},
      {"m.mjs", "text/javascript"},
      {"a.map", "application/json"},
      {"f.woff2", "font/woff2"},
      {"i.ico", "image/vnd.microsoft.icon"},
      {"p.PNG", "image/png"},
      {"s.svg", "image/svg+xml"},
      {"noext", "application/octet-stream"},
      {".bashrc", "application/octet-stream"},
      {"x.tar.gz", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) {
    EXPECT_EQ(media_type_for(name), type) << name;
  }
}

TEST_F(StaticFilesTest, FileAnswerCarriesSizeTypeAndModificationTime) {
  // A whole number of seconds, since Last-Modified carries no fractions; 1000000000 seconds after
  // the epoch is the date expected below.
  const auto modified = std::chrono::sys_seconds(std::chrono::seconds(1000000000));
  fs::last_write_time(m_root / "a.txt", std::chrono::file_clock::from_sys(modified));

  const testing::AnswerParts answer = get("/a.txt?v=2");
  EXPECT_EQ(answer.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(answer.header("Content-Type"), "text/plain");
  EXPECT_EQ(answer.header("Content-Length"), "5");
  EXPECT_EQ(answer.header("Last-Modified"), "Sun, 09 Sep 2001 01:46:40 GMT");
  EXPECT_EQ(answer.body, "hello");

  // Called directly because get returns only the split parts, while this checks that a HEAD
  // carries no open file at all.
  const HttpResponse head = serve_static("/a.txt", m_root, false, 0);
  EXPECT_EQ(head.file, nullptr);
  EXPECT_EQ(split_answer(head).headers, answer.headers);
}

TEST_F(StaticFilesTest, NothingOutsideIsServedAndMissingIsNotFound) {
  // The rows with ".." look for secret.txt inside the resource folder, where there is none. "/in"
  // is a link too, but its target lies inside, so it is served. "/a.txt/" names an existing file,
  // and the final slash alone makes it a 404.
  const std::pair<std::string, int> cases[] = {
      {"/out", 404},           {"/outdir/secret.txt", 404}, {"/outdir/", 404},     {"/in", 200},
      {"/../secret.txt", 404}, {"/%2e%2e/secret.txt", 404}, {"/missing.txt", 404}, {"/a.txt/", 404},
      {"/sub/nothing/", 404},
  };
  for (const auto& [target, status] : cases) {
    if (!m_links && target == "/in") {
      continue;  // the link was not made
    }
    const testing::AnswerParts answer = get(target);
    EXPECT_EQ(answer.status(), status) << target;
    // The status alone would not show a leak in the body, so the secret's text is searched for as
    // well.
    EXPECT_EQ(answer.body.find("secret"), std::string::npos) << target;
  }
}

TEST_F(StaticFilesTest, FolderWithoutSlashIsRedirectedKeepingTheQuery) {
  // The slash goes in before the query or fragment, not at the end of the target. "%73" is an "s",
  // so the last row finds the folder "sub", yet its Location keeps the client's spelling.
  const std::pair<std::string, std::string> cases[] = {
      {"/sub", "/sub/"},         {"/sub?x=1", "/sub/?x=1"}, {"/sub?x=1#top", "/sub/?x=1#top"},
      {"/sub#top", "/sub/#top"}, {"/%73ub", "/%73ub/"},
  };
  for (const auto& [target, location] : cases) {
    const testing::AnswerParts answer = get(target);
    EXPECT_EQ(answer.status_line, "HTTP/1.0 301 Moved Permanently") << target;
    EXPECT_EQ(answer.header("Location"), location) << target;
    EXPECT_EQ(answer.header("Content-Length"), "0") << target;
  }
}

TEST_F(StaticFilesTest, FolderServesIndexHtmlThenIndexHtmThenAListing) {
  EXPECT_EQ(get("/sub/").body, "<p>sub</p>");
  EXPECT_EQ(get("/sub/?x=1").header("Content-Type"), "text/html");
  EXPECT_EQ(get("/old/").body, "<p>old</p>");

  const testing::AnswerParts listing = get("/plain/");
  EXPECT_EQ(listing.status(), 200);
  EXPECT_EQ(listing.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(listing.header("Content-Length"), std::to_string(listing.body.size()));
  EXPECT_NE(listing.body.find("<a href=\"x%26y%20%23b.txt\">x&amp;y #b.txt</a>"),
            std::string::npos)
      << listing.body;
  // Checked on disk because a system may have refused to create this name.
  if (fs::exists(m_root / "plain" / "<b>.txt")) {
    EXPECT_NE(listing.body.find("<a href=\"%3Cb%3E.txt\">&lt;b&gt;.txt</a>"), std::string::npos)
        << listing.body;
  }
  EXPECT_NE(listing.body.find("<a href=\"z%20dir/\">z dir/</a>"), std::string::npos)
      << listing.body;

  // The heading shows the decoded path, with a space where the target had "%20".
  EXPECT_NE(get("/plain/z%20dir/").body.find("<h1>Index of /plain/z dir/</h1>"), std::string::npos);

  const testing::AnswerParts head = get("/plain/", false);
  // A HEAD must announce the same Content-Length as the GET, although its body is empty.
  EXPECT_EQ(head.headers, listing.headers);
  EXPECT_EQ(head.body, "");
}

}  // namespace
}  // namespace zarvo

// The rule from URL to entry name and the Content-Type table, as every front
// (board, preview, check) applies them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "webname.h"

namespace {

struct Mapped {
  int32 result;
  std::string name;
};

// Runs the rule on an exact copy of `url` in a buffer of its own size, with
// guard bytes around the name, so a read or write past either shows.
Mapped map(const std::string &url) {
  std::string copy(url);
  uint8 out[WEB_NAME_SIZE + 8];
  std::memset(out, 0xA5, sizeof out);
  const int32 r = webEntryName(reinterpret_cast<const uint8 *>(copy.data()), static_cast<uint32>(copy.size()), out + 4);
  for (int k : {0, 1, 2, 3}) EXPECT_EQ(out[k], 0xA5) << url;
  for (unsigned k = 4 + WEB_NAME_SIZE; k < sizeof out; ++k) EXPECT_EQ(out[k], 0xA5) << url;
  const void *nul = std::memchr(out + 4, 0, WEB_NAME_SIZE);
  EXPECT_NE(nul, nullptr) << url;
  return {r, nul ? std::string(reinterpret_cast<char *>(out + 4)) : std::string()};
}

TEST(WebName, UrlsMapToEntryNames) {
  const std::string nineteen = "abcdefghijklmno.htm", twenty = "abcdefghijklmnop.htm";
  ASSERT_EQ(nineteen.size(), 19u);
  struct Case {
    std::string url;
    int32 result;
    const char *name;
  } cases[] = {
      {"/index.htm", WEB_NAME_FILE, "index.htm"},
      {"/css/Style.CSS", WEB_NAME_FILE, "style.css"},
      {"About.htm", WEB_NAME_FILE, "about.htm"},
      {"/a/b/c/logo.gif?v=3#top", WEB_NAME_FILE, "logo.gif"},
      {"/page.htm#x?y", WEB_NAME_FILE, "page.htm"},
      {"/my%20page.htm", WEB_NAME_FILE, "my page.htm"},
      {"/docs%2Fguide.htm", WEB_NAME_FILE, "guide.htm"},  // decoded before the split
      {"/%41%62c.HTM", WEB_NAME_FILE, "abc.htm"},         // escapes decode, then lower case
      {"/100%.htm", WEB_NAME_FILE, "100%.htm"},           // not an escape: kept
      {"/a%2", WEB_NAME_FILE, "a%2"},                     // cut short at the end: kept
      {"/%zz.htm", WEB_NAME_FILE, "%zz.htm"},
      {"/caf\xC3\x89.htm", WEB_NAME_FILE, "caf\xC3\x89.htm"},  // only A-Z are folded
      {"/%C3%89T%C3%89", WEB_NAME_FILE, "\xC3\x89t\xC3\x89"},
      {"/docs", WEB_NAME_FILE, "docs"},
      {"/" + nineteen, WEB_NAME_FILE, "abcdefghijklmno.htm"},
      {"/very-long-folder-name-here/" + nineteen, WEB_NAME_FILE, "abcdefghijklmno.htm"},
      {"/" + twenty, WEB_NAME_LONG, ""},
      {"/" + twenty + "/x.htm", WEB_NAME_FILE, "x.htm"},                 // only the last component counts
      {"/abcdefghijklmno%2Ehtm", WEB_NAME_FILE, "abcdefghijklmno.htm"},  // counted decoded
      {"", WEB_NAME_INDEX, "index.htm"},
      {"/", WEB_NAME_INDEX, "index.htm"},
      {"/docs/", WEB_NAME_INDEX, "index.htm"},
      {"/?q=1", WEB_NAME_INDEX, "index.htm"},
      {"/docs/#top", WEB_NAME_INDEX, "index.htm"},
      {"/docs/.", WEB_NAME_INDEX, "index.htm"},
      {"/docs/..", WEB_NAME_INDEX, "index.htm"},
      {"/docs/...", WEB_NAME_FILE, "..."},
      {"/a%00b.htm", WEB_NAME_BAD, ""},
      {"/x%00/a.htm", WEB_NAME_BAD, ""},  // a NUL anywhere in the path
      {std::string("/a\0b", 4), WEB_NAME_BAD, ""},
      {"/a.htm?x=%00", WEB_NAME_FILE, "a.htm"},  // the query is not looked at
  };
  for (const Case &c : cases) {
    const Mapped m = map(c.url);
    EXPECT_EQ(m.result, c.result) << c.url;
    EXPECT_EQ(m.name, c.name) << c.url;
  }
}

TEST(WebName, LengthBoundsTheRead) {
  // Only the first len bytes are the URL: what follows is not part of it.
  const char text[] = "/Index.htm/other.htm";
  uint8 name[WEB_NAME_SIZE];
  EXPECT_EQ(webEntryName(reinterpret_cast<const uint8 *>(text), 10, name), WEB_NAME_FILE);
  EXPECT_STREQ(reinterpret_cast<char *>(name), "index.htm");
  // An escape cut by len is no escape.
  EXPECT_EQ(webEntryName(reinterpret_cast<const uint8 *>("/a%41"), 4, name), WEB_NAME_FILE);
  EXPECT_STREQ(reinterpret_cast<char *>(name), "a%4");
}

TEST(WebName, IndexNamesInOrder) {
  EXPECT_STREQ(webIndexName(0), "index.htm");
  EXPECT_STREQ(webIndexName(1), "index.html");
  EXPECT_EQ(webIndexName(2), nullptr);
}

TEST(WebName, ContentTypes) {
  const struct {
    const char *name, *type;
  } cases[] = {
      {"index.htm", "text/html"},
      {"a.html", "text/html"},
      {"style.css", "text/css"},
      {"app.js", "text/javascript"},
      {"mod.mjs", "text/javascript"},
      {"data.json", "application/json"},
      {"site.webmanifest", "application/manifest+json"},
      {"feed.xml", "application/xml"},
      {"notes.txt", "text/plain"},
      {"logo.png", "image/png"},
      {"logo.gif", "image/gif"},
      {"photo.jpg", "image/jpeg"},
      {"photo.jpeg", "image/jpeg"},
      {"icon.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"pic.webp", "image/webp"},
      {"font.woff", "font/woff"},
      {"font.woff2", "font/woff2"},
      {"code.wasm", "application/wasm"},
      {"manual.pdf", "application/pdf"},
      {"LOGO.PNG", "image/png"},  // the extension is matched without case
      {"archive.tar.gz", "application/octet-stream"},
      {"a.htmx", "application/octet-stream"},  // whole extensions only
      {"a.ht", "application/octet-stream"},
      {"htm", "application/octet-stream"},  // no dot, no extension
      {"a.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto &c : cases) {
    const char *type = webContentType(reinterpret_cast<const uint8 *>(c.name));
    EXPECT_STREQ(type, c.type) << c.name;
    // The web server tells a page by this address, not by the text.
    EXPECT_EQ(type == webHtmlType, strcmp(c.type, "text/html") == 0) << c.name;
  }
}

}  // namespace

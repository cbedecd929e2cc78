// The preview's answers, without HTTP: names given by the board's URL rule
// and looked up by the board's lookup over the host flash, the index, 404
// pages with the closest name, refused methods, and the image rebuilt when
// its inputs change.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fyrnpack.h"
#include "host_flash.h"
#include "preview.h"
#include "tool_fixture.h"

namespace {

using fyrnpack::preview::answer;
using fyrnpack::preview::Reply;
using fyrnpack::preview::Site;

// Copies byte for byte, so the NULs and high bytes of a binary file survive and can be compared
// with a Reply's body, which is a string.
std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

// The host flash is reached through free functions and belongs to no fixture, so SetUp erases it;
// otherwise a test could meet an image left by an earlier one.
class Preview : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    host_flash_erase();
  }

  // A failed ASSERT here returns from this helper only, not from the test that called it, so the
  // test's later checks still run and may fail as a consequence.
  void open(const std::vector<std::string> &paths) {
    std::string error;
    ASSERT_TRUE(site_.open(paths, {}, &error)) << error;
  }

  // Answers from the entries site_ holds at this moment and does not call refresh(). A test that
  // edits an input has to refresh first before it can expect the new bytes.
  Reply get(const std::string &path, const std::string &method = "GET") {
    return answer(method, path, site_.entries());
  }

  // mkdir makes one level and fails on an existing folder, so a parent has to be made before its
  // child ("web" before "web/css") and a name can be used once per test.
  std::string folder(const std::string &name) {
    const std::string p = path(name);
    EXPECT_EQ(mkdir(p.c_str(), 0755), 0) << p;
    return p;
  }

  // One Site serves the whole test; opening it again replaces what it served, which the index test
  // relies on.
  Site site_;
};

TEST(PreviewNames, ClosestName) {
  // Only the name is filled in, as the closest-name search is tested here without any image or
  // flash behind the records.
  auto entries = [](std::initializer_list<const char *> names) {
    std::vector<fyrnpack::RomRecord> out;
    for (const char *n : names) {
      fyrnpack::RomRecord r;
      r.name = n;
      out.push_back(r);
    }
    return out;
  };
  const auto site = entries({"index.htm", "styles.css", "style.css", "logo.gif", "loge.png"});
  // With case folded this is an exact match, which has to win over styles.css although that entry
  // comes earlier in the list.
  EXPECT_EQ(fyrnpack::preview::closest_name("Style.css", site), "style.css");  // case first
  EXPECT_EQ(fyrnpack::preview::closest_name("STYLES.CSS", site), "styles.css");
  // loge.png is one changed letter away, while logo.gif needs three (p, n, g to g, i, f). The
  // shared stem "logo" therefore does not decide it.
  EXPECT_EQ(fyrnpack::preview::closest_name("logo.png", site), "loge.png");
  EXPECT_EQ(fyrnpack::preview::closest_name("index.html", site), "index.htm");
  // Equal distances: the earlier entry.
  EXPECT_EQ(fyrnpack::preview::closest_name("zzz", entries({"aaa", "bbb"})), "aaa");
  // With no entries there is nothing to suggest, and the result is an empty string.
  EXPECT_EQ(fyrnpack::preview::closest_name("x", {}), "");
}

TEST_F(Preview, ServesTheBytesTheLookupFinds) {
  const std::string web = folder("web");
  folder("web/css");
  // 3000 patterned bytes rather than text, so a body cut short or passed through a text conversion
  // would not compare equal.
  const Bytes logo = pattern_bytes(3000, 9);
  put("web/index.htm", text_bytes("<h1>home</h1>"));
  put("web/css/style.css", text_bytes("h1 { color: red }"));
  put("web/logo.gif", logo);
  put("web/empty.txt", {});
  open({web});

  Reply r = get("/css/style.css");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.entry, "style.css");
  EXPECT_EQ(r.content_type, "text/css");
  EXPECT_EQ(r.body, "h1 { color: red }");
  EXPECT_EQ(get("/any/depth/logo.gif").body, text(logo));  // folders in the path do not matter
  // An empty file is still an entry: it gives 200 with an empty body and must not be taken for a
  // missing one.
  r = get("/empty.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // The board's rule: query and fragment dropped, %XX decoded, lower case.
  r = get("/CSS/Style.CSS?v=2#top");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.entry, "style.css");
  // %6C is the letter l, so the path becomes logo.GIF and, in lower case, logo.gif.
  EXPECT_EQ(get("/%6Cogo.GIF").body, text(logo));
  r = get("/logo.gif", "HEAD");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), logo.size());  // HEAD tells the length the GET would send
}

TEST_F(Preview, IndexIsIndexHtmThenIndexHtml) {
  const std::string both = folder("both"), html = folder("html"), none = folder("none");
  // The longer name is written first, so creation order would favour index.html; "/" must still
  // give index.htm.
  put("both/index.html", text_bytes("long"));
  put("both/index.htm", text_bytes("short"));
  put("html/index.html", text_bytes("only html"));
  put("none/home.htm", text_bytes("no index"));

  open({both});
  EXPECT_EQ(get("/").body, "short");
  // No folder "sub" exists. The trailing slash alone makes this a request for the index.
  EXPECT_EQ(get("/sub/").entry, "index.htm");
  EXPECT_EQ(get("/index.html").body, "long");

  // If anything of the previous site remained, "/" would still find index.htm and answer "short".
  open({html});
  Reply r = get("/");
  EXPECT_EQ(r.status, 200);
  // The URL rule yields index.htm for "/", which is not packed here, so the second index name is
  // tried and entry reports the name that was really served.
  EXPECT_EQ(r.entry, "index.html");
  EXPECT_EQ(r.body, "only html");

  open({none});
  r = get("/");
  EXPECT_EQ(r.status, 404);
  // When both index names miss, the reply reports the first of them, and the closest name is
  // searched for as with any other miss.
  EXPECT_EQ(r.entry, "index.htm");
  EXPECT_EQ(r.closest, "home.htm");
}

TEST_F(Preview, NotFoundNamesTheClosestAndListsEscapedEntries) {
  const std::string web = folder("web");
  put("web/style.css", text_bytes("p {}"));
  // The name holds the five characters that need escaping in HTML and is 12 bytes long, so it fits
  // an image entry.
  put("web/a<b>&\"c'.txt", text_bytes("odd"));
  open({web});

  // The folder is dropped and the case folded, giving styl.css, one letter short of style.css.
  Reply r = get("/css/Styl.CSS");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.entry, "styl.css");
  EXPECT_EQ(r.closest, "style.css");
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_NE(r.body.find("<li><a href=\"/style.css\">style.css</a> (4 bytes)</li>"), std::string::npos) << r.body;
  // The same name is escaped in two ways: percent codes inside the href, so the link leads back to
  // the entry, and HTML entities in the visible text.
  EXPECT_NE(r.body.find("<a href=\"/a%3Cb%3E%26%22c%27.txt\">a&lt;b&gt;&amp;&quot;c&#39;.txt</a>"), std::string::npos)
      << r.body;
  EXPECT_EQ(r.body.find("a<b>"), std::string::npos);

  // The requested path is echoed on the 404 page, so markup in it must come out as text and not as
  // a tag.
  r = get("/<img src=x>");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body.find("<img"), std::string::npos);
  EXPECT_NE(r.body.find("<code>&lt;img src=x&gt;</code>"), std::string::npos) << r.body;

  // A NUL would cut the name short at the board's comparison: refused.
  EXPECT_EQ(get(std::string("/style.css\0.png", 15)).status, 400);
  // The escape decodes to a NUL, so this path must meet the same refusal as the raw byte above.
  EXPECT_EQ(get("/style.css%00.png").status, 400);
  // Names of 20 bytes or more never match the 20-byte field.
  r = get("/style.css-and-more-text");
  EXPECT_EQ(r.status, 404);
  // The name asked for has 23 bytes. It is not shortened to fit, so entry stays empty and
  // style.css is not served for it.
  EXPECT_EQ(r.entry, "");
  EXPECT_NE(r.body.find("longer than an entry name can be"), std::string::npos) << r.body;
}

TEST_F(Preview, OnlyGetAndHead) {
  put("index.htm", text_bytes("x"));
  open({path("index.htm")});
  // The file exists, so the 405 can come from the method alone. Lower-case "get" is in the list
  // because method names are compared with their case.
  for (const char *method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "get"}) {
    const Reply r = get("/index.htm", method);
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_EQ(r.allow, "GET, HEAD") << method;
    EXPECT_EQ(r.entry, "") << method;
  }
}

TEST_F(Preview, ImageFileIsServedAsItIs) {
  const std::string image = path("site.rom");
  const fyrnpack::Outcome o =
      fyrnpack::make_rom_image({put("Index.HTM", text_bytes("from the image"))}, image, nullptr);
  ASSERT_TRUE(o.ok) << o.error;
  // The path is recognised as a finished image and served from, rather than packed as a file named
  // site.rom.
  open({image});
  EXPECT_TRUE(site_.is_image());
  EXPECT_EQ(get("/").body, "from the image");
  EXPECT_EQ(get("/Index.HTM").body, "from the image");  // looked up as index.htm

  // Written again by the tool: read again. Gone: the last one is served.
  ASSERT_TRUE(fyrnpack::make_rom_image({put("index.htm", text_bytes("the image, again"))}, image, nullptr).ok);
  std::string message;
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Rebuilt);
  // An image is "re-read" where a folder is "re-packed"; the message tells the two kinds of input
  // apart.
  EXPECT_NE(message.find("site.rom changed; re-read 1 entry"), std::string::npos) << message;
  EXPECT_EQ(get("/").body, "the image, again");
  ASSERT_EQ(unlink(image.c_str()), 0);
  // A vanished input is a failure to report, but the entries already loaded stay in use, as the
  // next request shows.
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Failed);
  EXPECT_EQ(get("/").body, "the image, again");
}

TEST_F(Preview, RefusesWhatTheBoardCouldNotServe) {
  const std::string image = path("cut.rom");
  ASSERT_TRUE(fyrnpack::make_rom_image({put("index.htm", pattern_bytes(100, 1))}, image, nullptr).ok);
  Bytes cut = slurp(image);
  // The image is 133 bytes (31 for the entry, 2 more for the image, 100 of contents). Ten bytes
  // less leaves the entry announcing more contents than the file holds.
  cut.resize(cut.size() - 10);
  put("cut.rom", cut);
  // The contents alone fill the region exactly, so the 31 bytes of the entry and the 2 of the
  // image make up the 33 bytes too many.
  put("big.bin", pattern_bytes(fyrnpack::kRomSize, 2));
  put("twenty-bytes-long.js", text_bytes("x"));
  const struct {
    std::vector<std::string> paths;
    const char *reason;
  } cases[] = {
      {{image}, "cut.rom: damaged image: "},
      {{path("big.bin")},
       "the image is 111165 bytes, 33 bytes more than the board's ROM region of 111132 bytes; it "
       "does not fit the flash"},
      {{path("twenty-bytes-long.js")}, "at most 19 bytes"},
      {{path("missing.htm")}, "missing.htm"},
      {{folder("empty")}, "no files to pack"},
  };
  // A new Site for each case, so a refusal cannot be hidden or caused by what an earlier case
  // opened.
  for (const auto &c : cases) {
    Site site;
    std::string error;
    EXPECT_FALSE(site.open(c.paths, {}, &error)) << c.paths[0];
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST_F(Preview, RebuildsWhenAnInputChanges) {
  const std::string web = folder("web");
  put("web/index.htm", text_bytes("first"));
  open({web});
  std::string message;
  // A refresh straight after open must find nothing to do.
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Unchanged);

  put("web/index.htm", text_bytes("second version"));
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Rebuilt);
  EXPECT_NE(message.find("web/index.htm changed; re-packed 1 entry"), std::string::npos) << message;
  EXPECT_EQ(get("/").body, "second version");
  // The rebuild also records the new state of the inputs; without that, each later refresh would
  // pack the same files again.
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Unchanged);

  // The folder did not exist at open, so refresh has to walk the tree again and not merely look at
  // the files it already knows.
  folder("web/img");  // a new folder and a file in it
  put("web/img/new.png", text_bytes("png"));
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Rebuilt);
  EXPECT_EQ(get("/img/new.png").body, "png");

  // An input the writer refuses: the previous image stays and the failure is
  // told once, not at every request.
  put("web/a-name-of-twenty-b.js", text_bytes("x"));
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Failed);
  EXPECT_NE(message.find("previous one is still served"), std::string::npos) << message;
  // The bad file is still there. Unchanged means the inputs are as they were at the failed
  // attempt, not that the last attempt succeeded.
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Unchanged);
  EXPECT_EQ(get("/img/new.png").body, "png");

  // Removing the refused file lets packing succeed again, and the second removal shows that a
  // deleted file leaves the image.
  ASSERT_EQ(unlink(path("web/a-name-of-twenty-b.js").c_str()), 0);
  ASSERT_EQ(unlink(path("web/img/new.png").c_str()), 0);
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Rebuilt);
  EXPECT_EQ(get("/img/new.png").status, 404);
  EXPECT_EQ(get("/").body, "second version");
}

TEST_F(Preview, EditsTheFileTimesMissAreFoundByContents) {
  const std::string web = folder("web");
  const std::string page = put("web/index.htm", text_bytes("aaaa"));
  // Taken before the edit, so the old times can be put back on the new contents.
  struct stat before;
  ASSERT_EQ(stat(page.c_str(), &before), 0);
  open({web});

  // The same size and, as within one tick of the file clock, the same time.
  put("web/index.htm", text_bytes("bbbb"));
  // utimensat takes the access time first and the modification time second.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
  std::string message;
  // Size and modification time both match the old file, so a check of those two alone would answer
  // Unchanged and keep serving "aaaa".
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Rebuilt);
  EXPECT_EQ(get("/").body, "bbbb");

  // A new time on the same contents: looked at again, nothing to tell.
  ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), nullptr, 0), 0);
  // The rebuild above left its text here; without clearing it, the empty-message check below would
  // read the old one.
  message.clear();
  EXPECT_EQ(site_.refresh(&message), Site::Refresh::Unchanged);
  EXPECT_EQ(message, "");
}

}  // namespace

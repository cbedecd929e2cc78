// --shorten: short stable names for files the image cannot hold under their
// own, and the references to them rewritten in the packed copies.

#include <gtest/gtest.h>

#include "check.h"
#include "fyrnpack.h"
#include "inputs.h"
#include "rom_format.h"
#include "shorten.h"
#include "tool_fixture.h"

namespace {

// Checks how over-long or clashing file names are shortened for the ROM image. The first test
// calls the naming function alone; the others lay out a small site in a scratch folder, collect
// its files, pack them and read the entries back from the image. The packed copies must refer to
// the new names while the source tree stays untouched. The last test packs the same site from two
// places and compares the images byte for byte, then looks for the same names in the generated C
// source.
TEST(ShortName, KeepsTheExtensionWithinNineteenBytes) {
  const struct {
    const char *name;
    // Only the low 16 bits reach the name, as four lower-case hex digits padded with zeros:
    // 0xffff1234 gives ~1234 and 7 gives ~0007.
    std::uint32_t code;
    const char *expected;
  } cases[] = {
      {"pico-bootstrap-grid.min.css", 0x1a2b, "pico-boots~1a2b.css"},
      {"webpack.config.prod.js", 0xffff1234, "webpack.con~1234.js"},
      {"a-very-long-site.webmanifest", 7, "a-~0007.webmanifest"},   // 11 letters: kept
      {"favicon-and-more.extension123", 7, "favicon-and-mo~0007"},  // 12 letters: dropped
      {"index.html", 0xbeef, "index~beef.html"},                    // a collision, not a long name
      {"noextension-but-very-long", 1, "noextension-bu~0001"},
      {"my page (final)\xC3\xA9.htm", 2, "my-page--f~0002.htm"},  // only URL-safe bytes
      {".hidden-file-with-a-long-name", 3, ".hidden-file-w~0003"},
  };
  for (const auto &c : cases) {
    const std::string got = fyrnpack::short_entry_name(c.name, c.code);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_LE(got.size(), fyrnpack::kMaxNameBytes) << c.name;
  }
}

class Shorten : public ScratchDir {
 protected:
  // A site with a long-named style sheet and module, two style.css in two
  // folders, a second index.html below, and references of every kind.
  void make_site(const std::string &root) {
    // The empty string comes first because mkdir makes one level only: the root must exist before
    // its subfolders, and the root's own parent before the call.
    for (const char *d : {"", "/css", "/vendor", "/docs", "/img", "/js"}) mkdir(path(root + d).c_str(), 0755);
    put(root + "/css/pico-bootstrap-grid.min.css", text_bytes("body{color:red}"));
    put(root + "/css/style.css", text_bytes("p{color:blue}"));
    put(root + "/vendor/style.css", text_bytes(".x{background:url(../img/logo.png)}"));
    put(root + "/img/logo.png", text_bytes("GIF89a"));
    put(root + "/js/a-very-long-module-name.mjs", text_bytes("import \"../css/pico-bootstrap-grid.min.css\";"));
    // A page's URL in a script: resolved against the page, at the top.
    put(root + "/js/app.js", text_bytes("var sheet = 'css/pico-bootstrap-grid.min.css', self = 'app.js';"));
    put(root + "/docs/index.html", text_bytes("<a href=\"../index.html\">home</a><a href=\"./\">self</a>"));
    put(root + "/index.html", text_bytes(kIndex));
  }
  static constexpr const char *kIndex =
      "<link rel=\"stylesheet\" href=\"css/pico-bootstrap-grid.min.css?v=1\">\n"
      "<link rel=stylesheet href=/vendor/style.css><link rel=icon href=\"img/logo.png\">\n"
      "<style>.y{background:url('vendor/style.css')}</style>\n"
      "<script type=\"module\">import x from \"./js/a-very-long-module-name.mjs\";</script>\n"
      "<a href=\"docs/\">docs</a> <a href=\"https://example.com/vendor/style.css\">away</a>\n"
      "<img srcset=\"img/logo.png 1x, vendor/style.css 2x\"><div style=\"background:url(css/style.css)\"></div>\n";

  // The image's entries, by name.
  std::map<std::string, std::string> entries(const std::string &image) {
    const Bytes bytes = slurp(image);
    const fyrnpack::ImageReport report = fyrnpack::check_rom_image(bytes);
    EXPECT_TRUE(report.ok());
    // Keyed by name, so two entries with the same name would collapse into one and show up as a
    // smaller count.
    std::map<std::string, std::string> out;
    for (const fyrnpack::RomRecord &r : report.records) {
      out[r.name] = std::string(bytes.begin() + r.start, bytes.begin() + r.start + r.len);
    }
    return out;
  }
};

TEST_F(Shorten, PacksWithoutAWarningAndRewritesTheCopies) {
  make_site("site");
  const fyrnpack::InputSet set = fyrnpack::collect_inputs({path("site")}, {});
  ASSERT_TRUE(set.ok) << set.error;
  // Without the option the same files must be blocked, which shows that the success below comes
  // from shortening.
  const fyrnpack::CheckReport plain = fyrnpack::check_inputs(set.files, fyrnpack::Target::Image);
  EXPECT_TRUE(plain.blocked());

  fyrnpack::WriteOptions options;
  options.shorten = true;
  const fyrnpack::Outcome o = fyrnpack::make_rom_image(set.files, path("site.rom"), nullptr, options);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.warnings, std::vector<std::string>{});

  auto e = entries(path("site.rom"));
  std::map<std::string, std::string> renamed;  // stem -> name
  // A name without a tilde gives npos, and npos + 1 wraps to 0, so all unshortened names share the
  // empty key. The lookups below use only stems that end in a tilde.
  for (const auto &entry : e) renamed[entry.first.substr(0, entry.first.find('~') + 1)] = entry.first;
  // The hex digits are looked up by stem rather than written out, so the test does not depend on
  // their value; at() throws if a file was not renamed.
  const std::string g = renamed.at("pico-boots~"), m = renamed.at("a-very-lon~"), v = renamed.at("style~"),
                    d = renamed.at("index~");
  EXPECT_EQ(e.size(), 8u);
  EXPECT_EQ(e.count("index.html"), 1u);  // the site's own index keeps its name
  EXPECT_EQ(e.count("style.css"), 1u);   // css/style.css, first of the two
  // Only the last path segment changes; folders, the query and the foreign URL stay. The link
  // "docs/" gains an explicit file name, because plain index.html is now the top page's entry.
  EXPECT_EQ(e["index.html"], "<link rel=\"stylesheet\" href=\"css/" + g +
                                 "?v=1\">\n"
                                 "<link rel=stylesheet href=/vendor/" +
                                 v +
                                 "><link rel=icon href=\"img/logo.png\">\n"
                                 "<style>.y{background:url('vendor/" +
                                 v +
                                 "')}</style>\n"
                                 "<script type=\"module\">import x from \"./js/" +
                                 m +
                                 "\";</script>\n"
                                 "<a href=\"docs/" +
                                 d +
                                 "\">docs</a> <a href=\"https://example.com/vendor/style.css\">away</a>\n"
                                 "<img srcset=\"img/logo.png 1x, vendor/" +
                                 v + " 2x\"><div style=\"background:url(css/style.css)\"></div>\n");
  EXPECT_EQ(e[d], "<a href=\"../index.html\">home</a><a href=\"./" + d + "\">self</a>");
  EXPECT_EQ(e[m], "import \"../css/" + g + "\";");
  EXPECT_EQ(e["app.js"], "var sheet = 'css/" + g + "', self = 'app.js';");
  EXPECT_EQ(e[v], ".x{background:url(../img/logo.png)}");  // nothing to rewrite
  // The tree is as it was.
  EXPECT_EQ(slurp(path("site/index.html")), text_bytes(kIndex));

  // Every reference in the packed copies reaches its file on the board.
  const fyrnpack::CheckReport after = fyrnpack::check_inputs(set.files, fyrnpack::Target::Image, true);
  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  EXPECT_TRUE(after.problems.empty()) << after.problems.front().text;
  // Two names are too long, and two repeat a name already taken: vendor/style.css and
  // docs/index.html.
  EXPECT_EQ(after.renames.size(), 4u);
}

TEST_F(Shorten, SameNamesFromAnyFolderAndInTheCPair) {
  make_site("one");
  // Must exist before make_site, which does not create the parents of its root.
  mkdir(path("deeper").c_str(), 0755);
  make_site("deeper/two");
  fyrnpack::WriteOptions options;
  options.shorten = true;
  const fyrnpack::InputSet a = fyrnpack::collect_inputs({path("one")}, {});
  ASSERT_EQ(chdir(path("deeper").c_str()), 0);
  // A relative root with a trailing slash, against the absolute one above: neither spelling nor
  // location may influence the names.
  const fyrnpack::InputSet b = fyrnpack::collect_inputs({"two/"}, {});
  ASSERT_TRUE(fyrnpack::make_rom_image(a.files, path("a.rom"), nullptr, options).ok);
  ASSERT_TRUE(fyrnpack::make_rom_image(b.files, path("b.rom"), nullptr, options).ok);
  // The working directory belongs to the whole process, so it moves out of the scratch folder
  // before TearDown deletes it, but only after the relative inputs are packed.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(slurp(path("a.rom")), slurp(path("b.rom")));

  options.output_dir = dir_;
  ASSERT_TRUE(fyrnpack::make_romfs_sources(a.files, "t.h", nullptr, options).ok);
  const Bytes c = slurp(path("romfs.c"));
  const std::string source(c.begin(), c.end());
  for (const auto &entry : entries(path("a.rom"))) {
    // The quotes make the search match a whole string literal, so style.css is not found inside a
    // longer name.
    EXPECT_NE(source.find("\"" + entry.first + "\""), std::string::npos) << entry.first;
  }
}

}  // namespace

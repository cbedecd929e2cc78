// The checks made before a set of files is packed: names, sizes, collisions,
// the board's region and links that will not resolve.

#include <gtest/gtest.h>

#include "check.h"
#include "fyrnpack.h"
#include "inputs.h"
#include "rom_format.h"
#include "tool_fixture.h"
#include "webname.h"

namespace {

using fyrnpack::Problem;
using fyrnpack::Target;
using Check = ScratchDir;
using Texts = std::vector<std::string>;

// Keeps the order of the report, so comparing the result with a list checks the order of the
// problems as well as their wording.
Texts texts(const fyrnpack::CheckReport &report) {
  Texts out;
  for (const Problem &p : report.problems) out.push_back(p.text);
  return out;
}

TEST_F(Check, FixtureSiteGivesEveryProblemOnce) {
  copy_site();
  // Messages repeat paths as they were given, so the expected texts can start with "site/" only
  // when the input is relative to the scratch folder.
  ASSERT_EQ(chdir(dir_.c_str()), 0);  // relative paths, as a user types them
  const fyrnpack::InputSet set = fyrnpack::collect_inputs({"site"}, {});
  ASSERT_TRUE(set.ok) << set.error;
  // css/style.css, img/logo.png and FAQ.html resolve: the board looks up
  // style.css, logo.png and faq.html.
  const Texts links = {
      "site/css/style.css:2: \"fonts.css\" will not resolve: no file named \"fonts.css\" is packed",
      "site/js/app.js:2: \"missing.png\" will not resolve: no file named \"missing.png\" is packed",
  };
  // site/docs/index.html comes before site/index.html in the collected set. That order matters: it
  // decides which of the two is the first and which the last.
  const std::string collision =
      "entry name \"index.html\" is given to both site/docs/index.html and site/index.html: the image's lookup "
      "finds the first, the C source's search_file the last";
  // The expected order is the long name, then the collision, then the links. The name has 26 bytes
  // against a limit of 19.
  Texts image = {
      "site/docs/a-very-long-page-name.html: entry name \"a-very-long-page-name.html\" is 26 bytes "
      "long; an image holds names of at most 19 bytes (--shorten gives it a short one)",
      collision};
  image.insert(image.end(), links.begin(), links.end());
  const fyrnpack::CheckReport for_image = fyrnpack::check_inputs(set.files, Target::Image);
  EXPECT_EQ(texts(for_image), image);
  // One blocking problem is enough to block the set.
  EXPECT_TRUE(for_image.blocked());
  // These indexes rely on the order compared above: 0 is the long name, which an image cannot
  // hold, and 1 is the collision, which can be packed and is only reported.
  EXPECT_TRUE(for_image.problems[0].blocking);
  EXPECT_FALSE(for_image.problems[1].blocking);

  // The C source holds long names; the rest is the same.
  Texts source = {collision};
  source.insert(source.end(), links.begin(), links.end());
  const fyrnpack::CheckReport for_source = fyrnpack::check_inputs(set.files, Target::Source);
  EXPECT_EQ(texts(for_source), source);
  // What remains for the C source is a collision and two dead links, none of which stops the
  // writer.
  EXPECT_FALSE(for_source.blocked());
  // The working directory belongs to the whole process, so it is moved out of the scratch folder
  // before the next test.
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(Check, NamesSizesCaseAndTheRegion) {
  // Two names that differ only in case, in one folder: this needs a host file system that tells
  // case apart.
  const std::string a = put("FAQ.html", text_bytes("a")), b = put("faq.html", text_bytes("b"));
  mkdir(path("x").c_str(), 0755);
  const std::string c = put("x/faq.html", text_bytes("c"));
  // The names have 20 and 29 bytes, both over the limit of 19. The files are empty, so each adds
  // only its 31-byte entry to the image size worked out below.
  const std::string long1 = put("twenty-bytes-long.js", {}), long2 = put("much-longer-than-nineteen.css", {});
  // This file is there for its size alone: 0x1FFFF bytes is the length reported as EndMarkerSize.
  const std::string marker = put("marker.bin", Bytes(0x1FFFF, 0));
  // Fills the region by itself, so whatever else is packed with it counts as excess.
  const std::string big = put("big.bin", Bytes(fyrnpack::kRomSize, 0));

  // Case-only differences collide in the image (lower-cased), not in C.
  EXPECT_EQ(texts(fyrnpack::check_inputs({a, b, c, a}, Target::Source)),
            (Texts{"entry name \"faq.html\" is given to both " + b + " and " + c +
                   ": the image's lookup finds the first, the C source's search_file the last"}));
  // In lower case the three different paths all become faq.html. Each later one is reported
  // against the first, a with b and a with c, and not b with c, which makes two problems and not
  // three.
  const Texts image = texts(fyrnpack::check_inputs({a, b, c, a}, Target::Image));
  ASSERT_EQ(image.size(), 2u);  // the same path twice is no collision
  // Finding the text at position 0 means that the message begins with it; the rest of the wording
  // is left to the comparison above.
  EXPECT_EQ(image[0].find("entry name \"faq.html\" is given to both " + a + " and " + b), 0u) << image[0];
  EXPECT_EQ(image[1].find("entry name \"faq.html\" is given to both " + a + " and " + c), 0u) << image[1];

  // The two long names are separated by the marker file to show that problems about single files
  // follow the input order, while the one about the whole image comes last.
  const fyrnpack::CheckReport r = fyrnpack::check_inputs({long1, marker, long2, big}, Target::Image);
  ASSERT_EQ(r.problems.size(), 4u);
  EXPECT_EQ(r.problems[0].kind, Problem::Kind::LongName);
  EXPECT_EQ(r.problems[1].kind, Problem::Kind::EndMarkerSize);
  EXPECT_EQ(r.problems[2].kind, Problem::Kind::LongName);
  EXPECT_EQ(r.problems[3].kind, Problem::Kind::OverRegion);
  // Four entries of 31 bytes, 2 bytes for the image and the 131071 of marker.bin make 131197.
  // big.bin takes up the region's 111132, so the full image is 242329 bytes.
  const std::uint64_t over = 4 * 31 + 2 + 0x1FFFF;  // the bytes past the region
  EXPECT_EQ(r.problems[3].text, "the image is " + std::to_string(over + fyrnpack::kRomSize) + " bytes, " +
                                    std::to_string(over) +
                                    " bytes more than the board's ROM region of 111132 "
                                    "bytes; it does not fit the flash");
  EXPECT_EQ(r.image_bytes, over + fyrnpack::kRomSize);
  // An image over the region is reported but does not block at this stage; of the problems seen
  // here, the long name does.
  EXPECT_FALSE(r.problems[3].blocking);
  // Long names, the marker size and the region are limits of the image only, so the same four
  // files raise nothing for the C source.
  EXPECT_TRUE(fyrnpack::check_inputs({long1, marker, long2, big}, Target::Source).problems.empty());
}

TEST(BoardName, WhatTheBoardIsAskedFor) {
  // is_ref says whether the text asks this board for a file at all. Fragments, bare queries, empty
  // text, other schemes and "//host" forms do not. A reference can count and still have no usable
  // name, as with a NUL or an overlong name, and then result tells why.
  const struct {
    const char *ref;
    bool is_ref;
    int result;
    const char *name;
  } cases[] = {
      {"logo.png", true, WEB_NAME_FILE, "logo.png"},
      {"  ./Logo.PNG ", true, WEB_NAME_FILE, "logo.png"},
      {"../../css/style.css?v=2#x", true, WEB_NAME_FILE, "style.css"},
      {"my%20page.htm", true, WEB_NAME_FILE, "my page.htm"},
      {"docs/", true, WEB_NAME_INDEX, "index.htm"},
      {"/", true, WEB_NAME_INDEX, "index.htm"},
      {"..", true, WEB_NAME_INDEX, "index.htm"},
      {"a%00.htm", true, WEB_NAME_BAD, ""},
      {"a-name-of-twenty-b.js", true, WEB_NAME_LONG, ""},
      {"#top", false, 0, ""},
      {"?page=2", false, 0, ""},
      {"", false, 0, ""},
      {"https://example.com/a.htm", false, 0, ""},
      {"HTTP://example.com/", false, 0, ""},
      {"mailto:lab@example.com", false, 0, ""},
      {"data:image/png;base64,AAAA", false, 0, ""},
      {"javascript:void(0)", false, 0, ""},
      {"//cdn.example.com/x.js", false, 0, ""},
  };
  for (const auto &c : cases) {
    // Neither start value is an expected answer, so a call that returns true without setting its
    // outputs fails the checks below.
    int result = -99;
    std::string name = "unset";
    EXPECT_EQ(fyrnpack::board_name(c.ref, &result, &name), c.is_ref) << c.ref;
    // For text that is no reference only the return value is checked; nothing is required of
    // result and name.
    if (c.is_ref) {
      EXPECT_EQ(result, c.result) << c.ref;
      EXPECT_EQ(name, c.name) << c.ref;
    }
  }
}

// The scan only collects candidates with their lines. It may return a data: URL from a srcset,
// which board_name() then turns down. Comments, prose, data- attributes and bare module names such
// as 'dep' must give nothing.
TEST(FindReferences, WhatCountsInEachKindOfText) {
  using fyrnpack::TextKind;
  // The set matters for plain script strings: 'a.png' and "B.HTM?x=1" count, the latter without
  // regard to case or query, while 'x.gif' and 'v1.2' do not. Attributes and relative imports are
  // taken whatever their extension, hence favicon.ico and ./h.js in the results.
  const std::set<std::string> ext = {"png", "htm"};  // js is no packed extension here
  const struct {
    TextKind kind;
    const char *text;
    std::vector<std::pair<unsigned, std::string>> refs;
  } cases[] = {
      {TextKind::Html,
       "<a\nhref = \"a.htm\">x</a><IMG SRC=b.png><p>src=\"prose.htm\"</p>\n"
       "<!-- <img src=\"gone.png\"> --><div data-src=\"no.png\" title='href=\"no.htm\"'></div>"
       "<script>var s = \"<img src=inline.png>\";</script><img src='c.png'/>",
       {{2, "a.htm"}, {2, "b.png"}, {3, "c.png"}}},
      {TextKind::Css,
       "/* url(old.png) */ a { background: url( \"a.png\" ) }\n@import 'b.css';\n@import url(c.css);\n"
       "b { content: \"url(not.png)\" }",
       {{1, "a.png"}, {2, "b.css"}, {3, "c.css"}}},
      {TextKind::Js,
       "// it's a \"comment.png\"\nvar a = 'a.png', b = \"B.HTM?x=1\", c = `c.png`;\n"
       "/* 'old.png' */ var d = 'not a.png', e = 'x.gif', f = \"esc\\\"aped.png\", g = 'v1.2';",
       {{2, "a.png"}, {2, "B.HTM?x=1"}, {2, "c.png"}, {3, "esc\"aped.png"}}},
      // What real pages use: srcset, url() in style attributes and <style>,
      // <link rel=icon|manifest|preload>, module scripts.
      {TextKind::Html,
       "<img srcset=\"a.png 1x, b.png 2x,c.png\" src=x.png>\n"
       "<img srcset='data:image/png;base64,AA,AA 1x, d.png 480w'><link rel=preload as=image imagesrcset=\"e.png 2x\">\n"
       "<link rel=icon href=favicon.ico><link rel=manifest href=\"site.webmanifest\">\n"
       "<div style=\"background: url('f.png') ; color: red\"></div><div data-style=\"url(no.png)\"></div>\n"
       "<style>\n/* url(old.png) */ .a { background: url(g.png) }</style>\n"
       "<script type=module>import x from './h.js'; import 'bare.js'; const i = import(\"../i.mjs\");</script>\n"
       "<script type=\"text/template\"><img src='no.png'></script><script>var j = 'j.png';</script>",
       {{1, "a.png"},
        {1, "b.png"},
        {1, "c.png"},
        {1, "x.png"},
        {2, "data:image/png;base64,AA,AA"},
        {2, "d.png"},
        {2, "e.png"},
        {3, "favicon.ico"},
        {3, "site.webmanifest"},
        {4, "f.png"},
        {6, "g.png"},
        {7, "./h.js"},
        {7, "../i.mjs"},
        {8, "j.png"}}},
      {TextKind::Js,
       "import { a } from \"./a.js\";\nexport * from '../lib/b.mjs';\nimport \"/c.js\";\nimport d from 'dep';\n"
       "import e from 'e.js';\nconst f = await import('./f.js'); const g = reimport('g.txt');",
       {{1, "./a.js"}, {2, "../lib/b.mjs"}, {3, "/c.js"}, {6, "./f.js"}}},
  };
  // The whole list is compared, so a reference too many, one too few, a wrong line or a changed
  // order each fail the case.
  for (const auto &c : cases) {
    std::vector<std::pair<unsigned, std::string>> got;
    for (const fyrnpack::Reference &r : fyrnpack::find_references(c.kind, c.text, ext))
      got.emplace_back(r.line, r.text);
    EXPECT_EQ(got, c.refs) << c.text;
  }
}

// The writers: a name the image cannot hold refuses the run with every such
// name reported; with strict, any problem refuses it; either way nothing is
// written and an earlier output stays.
TEST_F(Check, WritersRefuseWithEveryProblem) {
  // The link target is not packed, which gives this set one link problem in addition to the
  // collision made below.
  const std::string ok = put("ok.htm", text_bytes("<a href=\"gone.htm\">x</a>"));
  const std::string l1 = put("name-of-twenty-bytes", {}), l2 = put("another-name-too-long", {});
  mkdir(path("d").c_str(), 0755);
  const std::string dup = put("d/ok.htm", text_bytes("again"));
  // Stands at the output path beforehand, so a refused run that touched its output would show.
  put("old.rom", text_bytes("old"));

  // The two bad names (20 and 21 bytes) are placed around a good file, so stopping at the first
  // would miss the second.
  fyrnpack::Outcome o = fyrnpack::make_rom_image({ok, l1, dup, l2}, path("old.rom"), nullptr);
  EXPECT_FALSE(o.ok);
  ASSERT_EQ(o.errors.size(), 2u);
  // error repeats the first of errors, for callers that show a single message.
  EXPECT_EQ(o.error, o.errors[0]);
  // rfind with position 0 can match only at the start, so this checks that the message begins with
  // the path of the file at fault.
  EXPECT_EQ(o.errors[0].rfind(l1 + ": entry name", 0), 0u) << o.errors[0];
  EXPECT_EQ(o.errors[1].rfind(l2 + ": entry name", 0), 0u) << o.errors[1];
  EXPECT_EQ(o.warnings.size(), 2u);  // the collision and the link, still told

  fyrnpack::WriteOptions strict;
  strict.strict = true;
  // This set has no blocking problem, so only strict can refuse it.
  o = fyrnpack::make_rom_image({ok, dup}, path("old.rom"), nullptr, strict);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.errors.size(), 2u);
  // Under strict the collision and the link move from warnings to errors and are not listed in
  // both.
  EXPECT_TRUE(o.warnings.empty());
  EXPECT_EQ(slurp(path("old.rom")), text_bytes("old"));

  o = fyrnpack::make_romfs_sources({ok, dup}, "t.h", nullptr, strict);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.errors.size(), 2u);
  // The names are those the test made itself, so no output or temporary file was left behind by
  // the refused runs.
  EXPECT_EQ(listing(),
            (std::set<std::string>{"ok.htm", "name-of-twenty-bytes", "another-name-too-long", "d", "old.rom"}));

  // Without strict the same set is written, with its warnings.
  o = fyrnpack::make_rom_image({ok, dup}, path("old.rom"), nullptr);
  EXPECT_TRUE(o.ok) << o.error;
  // The same two problems that were errors under strict are warnings again here.
  EXPECT_EQ(o.warnings.size(), 2u);
  EXPECT_EQ(o.written, Texts{path("old.rom")});
  EXPECT_EQ(o.files, 2u);
  // Two entries of 31 bytes, 2 bytes for the image, 24 for the link text in ok.htm and 5 for
  // "again": 93 bytes.
  EXPECT_EQ(o.image_bytes, 2u * 31 + 2 + 24 + 5);
}

}  // namespace

// The C-source pair writer: exact text, and the generated pair compiled with
// the system C compiler and searched.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "fyrnpack.h"
#include "tool_fixture.h"

using namespace fyrnpack;

namespace {

// romfs.h as written for ../mcu/types.h, with MARK standing for its mark.
const char kHeader[] =
    "#ifndef _ROMFS_H_\r\n#define _ROMFS_H_\r\n\r\n#include \"../mcu/types.h\"\r\n\r\n"
    "#ifdef __cplusplus\r\nextern \"C\" {\r\n#endif\r\n\r\n"
    "typedef struct _ROMNODE ROMNODE;\r\n\r\nstruct _ROMNODE\r\n{\r\n"
    "\tROMNODE *romfs_next;\t/* Link to next ROMNODE structure. */\r\n"
    "\tu_char  *romfs_name;\t/* Filename */\r\n"
    "\tu_int    romfs_size;\t/* File size. */\r\n"
    "\tcode_area *romfs_data;\t/* File contents. */\r\n"
    "};\r\n\r\nextern ROMNODE* romfs_list;\r\n\r\n\r\n"
    "u_char search_file(u_char * name, code_area ** buf, u_int * len);\t// Search a file from ROM FILE\r\n"
    "\r\n#ifdef __cplusplus\r\n}\r\n#endif\r\n\r\n"
    "#define ROMFS_PAIR_MARK MARK\t/* romfs.c checks that it was written with this romfs.h */\r\n"
    "\r\n#endif /* _ROMFS_H_ */\r\n";

std::string head(const std::string &mark) {
  return "/*\r\n * This file is automatically created by Fyrnpack\r\n */\r\n#include <string.h>\r\n#include "
         "\"romfs.h\"\r\n\r\n"
         "#if !defined(ROMFS_PAIR_MARK) || ROMFS_PAIR_MARK != " +
         mark +
         "\r\n"
         "#error \"romfs.h was not written with this romfs.c: make the pair again\"\r\n#endif\r\n\r\n";
}

std::string trailer(int last) {
  return "ROMNODE* romfs_list = &file" + std::to_string(last) +
         "entry;\r\n\r\n\r\n\r\n"
         "/*\r\nDescription  : Search a file from ROM FILE\r\nArgument     : name - file name\r\n"
         "               buf - file contents to be return\r\n               len - file length to be return\r\n"
         "Return Value : \r\nNote         : \r\n*/\r\n"
         "u_char search_file(u_char * name, code_area ** buf, u_int * len)\r\n{\r\n\tint i;\r\n\tROMNODE *romfs;\r\n"
         "\r\n\ti = 0;\r\n\r\n\tfor (romfs = romfs_list; romfs; romfs = romfs->romfs_next)\r\n\t{\r\n"
         "\t\tif (!strcmp((const char *)name, (const char *)romfs->romfs_name))\r\n\t\t{\r\n"
         "\t\t\t*len = romfs->romfs_size;\r\n"
         "\t\t\t*buf = romfs->romfs_data;\r\n\t\t\treturn ++i;\r\n\t\t}\r\n\t}\r\n\r\n\treturn 0;\r\n}\r\n";
}

// The mark in a romfs.h: the text after "#define ROMFS_PAIR_MARK " up to the tab.
std::string mark_in(const std::string &header) {
  const std::string key = "#define ROMFS_PAIR_MARK ";
  const std::size_t at = header.find(key);
  if (at == std::string::npos) return "";
  return header.substr(at + key.size(), header.find('\t', at) - at - key.size());
}

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

// Runs in the scratch folder, where the writer puts romfs.h and romfs.c.
class RomfsSources : public ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    ScratchDir::TearDown();
  }

  std::vector<int> generate(const std::vector<std::string> &files, const std::string &types = "../mcu/types.h") {
    std::vector<int> progress;
    const Outcome o = make_romfs_sources(files, types, [&](int p) { progress.push_back(p); });
    EXPECT_TRUE(o.ok) << o.error;
    return progress;
  }
  std::string source() { return text_of(slurp(path("romfs.c"))); }

  std::string old_cwd_;
};

TEST_F(RomfsSources, ThreeByteFileWholeText) {
  put("C:\\web\\A.txt", text_bytes("abc"));
  EXPECT_EQ(generate({"C:\\web\\A.txt"}), (std::vector<int>{0, 100}));
  const std::string header = text_of(slurp(path("romfs.h"))), mark = mark_in(header);
  ASSERT_EQ(mark.size(), 12u) << header;  // 0x, eight hexadecimal digits, UL
  EXPECT_EQ(mark.substr(0, 2) + mark.substr(10), "0xUL");
  std::string want = kHeader;
  want.replace(want.find("MARK\t"), 4, mark);
  EXPECT_EQ(header, want);
  EXPECT_EQ(source(), head(mark) +
                          "/*\r\n * File 0 : C:\\web\\A.txt\r\n */\r\ncode_area file0data[] = {\r\n"
                          "0x61,0x62,0x63,\n};\r\n"
                          "static ROMNODE file0entry = { 0, (u_char *)\"A.txt\", 3, (code_area *)file0data };\r\n\r\n" +
                          trailer(0));
  // The mark follows the header's text alone: another type path, another mark.
  generate({"C:\\web\\A.txt"}, "other.h");
  EXPECT_NE(mark_in(text_of(slurp(path("romfs.h")))), mark);
  put("C:\\web\\A.txt", text_bytes("abcd"));
  generate({"C:\\web\\A.txt"});
  EXPECT_EQ(mark_in(text_of(slurp(path("romfs.h")))), mark);
  EXPECT_EQ(listing(), (std::set<std::string>{"C:\\web\\A.txt", "romfs.h", "romfs.c"}));
}

TEST_F(RomfsSources, EntriesLinkBackToTheFirst) {
  mkdir(path("web").c_str(), 0755);
  const std::string a = put("web/Index.HTM", text_bytes("i")), b = put("logo.gif", {}),
                    c = put("x.js", text_bytes("xy"));
  EXPECT_EQ(generate({a, b, c}), (std::vector<int>{0, 33, 66, 100}));
  const std::string s = source();
  EXPECT_NE(s.find(" * File 0 : " + a + "\r\n"), std::string::npos);
  EXPECT_NE(s.find("static ROMNODE file0entry = { 0, (u_char *)\"Index.HTM\", 1, (code_area *)file0data };\r\n\r\n/*"),
            std::string::npos);
  EXPECT_NE(
      s.find(
          "static ROMNODE file1entry = { &file0entry, (u_char *)\"logo.gif\", 0, (code_area *)file1data };\r\n\r\n/*"),
      std::string::npos);
  EXPECT_NE(
      s.find("static ROMNODE file2entry = { &file1entry, (u_char *)\"x.js\", 2, (code_area *)file2data };\r\n\r\n" +
             trailer(2)),
      std::string::npos);
  EXPECT_EQ(s.rfind(trailer(2)), s.size() - trailer(2).size());
}

TEST_F(RomfsSources, DataBlockLines) {
  std::string sixteen, seventeen;
  for (int i = 0; i < 16; ++i) sixteen += "0x" + std::string(1, "0123456789abcdef"[i]) + "0,";
  const struct {
    std::size_t size;
    std::string block;
  } cases[] = {
      {0, "0x00,\n"},  // one pad value: C has no empty array; the size stays 0
      {1, "0x00,\n"},
      {16, sixteen + "\r\n\n"},
      {17, sixteen + "\r\n0x00,\n"},
      {32, sixteen + "\r\n" + sixteen + "\r\n\n"},
  };
  for (const auto &c : cases) {
    Bytes data(c.size);
    for (std::size_t i = 0; i < c.size; ++i) data[i] = static_cast<unsigned char>((i % 16) << 4);
    const std::string f = put("f" + std::to_string(c.size), data);
    generate({f});
    const std::string s = source();
    const std::string open = "code_area file0data[] = {\r\n";
    const std::size_t from = s.find(open) + open.size();
    EXPECT_EQ(s.substr(from, s.find("};\r\n", from) - from), c.block) << c.size;
    EXPECT_NE(s.find("(u_char *)\"f" + std::to_string(c.size) + "\", " + std::to_string(c.size) + ","),
              std::string::npos);
  }
}

TEST_F(RomfsSources, AllByteValuesInOrder) {
  Bytes all(256);
  for (int v = 0; v < 256; ++v) all[v] = static_cast<unsigned char>(v);
  generate({put("all.bin", all)});
  std::string want;
  for (int v = 0; v < 256; ++v) {
    char t[8];
    std::snprintf(t, sizeof t, "0x%.2x,", v);
    want += t;
    if (v % 16 == 15) want += "\r\n";
  }
  EXPECT_NE(source().find("code_area file0data[] = {\r\n" + want + "\n};\r\n"), std::string::npos);
}

TEST_F(RomfsSources, TypePathVerbatimAndUnsafeTextEscaped) {
  put("q\"uo\\te", text_bytes("1"));  // the backslash separates: entry name te
  put("ctl\x01\x7f"
      "7.txt",
      text_bytes("2"));
  put("wh?\?=at??x", text_bytes("3"));
  put("star*", {});
  mkdir(path("a*").c_str(), 0755);
  put("a*/b.htm", text_bytes("4"));
  generate({"q\"uo\\te",
            "ctl\x01\x7f"
            "7.txt",
            "wh?\?=at??x", "a*/b.htm"},
           "..\\My Types\\types.h");
  EXPECT_NE(text_of(slurp(path("romfs.h"))).find("\r\n#include \"..\\My Types\\types.h\"\r\n"), std::string::npos);
  const std::string s = source();
  EXPECT_NE(s.find("{ 0, (u_char *)\"te\", 1,"), std::string::npos);
  EXPECT_NE(s.find("\"ctl\\001\\1777.txt\", 1,"), std::string::npos);
  EXPECT_NE(s.find("\"wh?\\?=at??x\", 1,"), std::string::npos);  // ??= is a trigraph, ??x is not
  // In the comments too: control bytes as text, a trigraph broken up.
  EXPECT_NE(s.find(" * File 1 : ctl\\x01\\x7f7.txt\r\n"), std::string::npos);
  EXPECT_NE(s.find(" * File 2 : wh?\\?=at??x\r\n"), std::string::npos);
  EXPECT_NE(s.find(" * File 3 : a*\\/b.htm\r\n"), std::string::npos);
  EXPECT_NE(s.find(" * File 0 : q\"uo\\te\r\n"), std::string::npos);
}

TEST_F(RomfsSources, FailedRunLeavesEarlierPairUntouched) {
  put("romfs.h", text_bytes("old header"));
  put("romfs.c", text_bytes("old source"));
  const std::string good = put("good.htm", pattern_bytes(5000, 1));
  mkdir(path("folder").c_str(), 0755);
  for (const std::string &bad : {std::string("missing.htm"), std::string("folder")}) {
    std::vector<int> progress;
    const Outcome o = make_romfs_sources({good, good, bad}, "t.h", [&](int p) { progress.push_back(p); });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error.rfind(bad + ": ", 0), 0u) << o.error;
    EXPECT_EQ(progress, (std::vector<int>{0, 33}));  // nothing after the failure
    EXPECT_EQ(text_of(slurp(path("romfs.h"))), "old header");
    EXPECT_EQ(text_of(slurp(path("romfs.c"))), "old source");
    EXPECT_EQ(listing(), (std::set<std::string>{"romfs.h", "romfs.c", "good.htm", "folder"}));
  }
  EXPECT_FALSE(make_romfs_sources({}, "t.h", nullptr).ok);
}

// romfs.c that cannot take its name after romfs.h has taken its own (here a
// non-empty folder appears under its name while the data is written): romfs.h
// goes back to the earlier file, or away when there was none.
TEST_F(RomfsSources, PairIsReplacedTogetherOrNotAtAll) {
  const std::string a = put("a.htm", text_bytes("abc"));
  for (const bool had_pair : {true, false}) {
    if (had_pair) {
      put("romfs.h", text_bytes("old header"));
      put("romfs.c", text_bytes("old source"));
    } else {
      unlink(path("romfs.h").c_str());
    }
    const Outcome o = make_romfs_sources({a}, "t.h", [&](int p) {
      if (p != 0) return;
      unlink(path("romfs.c").c_str());
      mkdir(path("romfs.c").c_str(), 0755);
      put("romfs.c/keep", text_bytes("x"));
    });
    EXPECT_FALSE(o.ok) << had_pair;
    EXPECT_EQ(o.error, "romfs.c: Is a directory") << had_pair;
    if (had_pair) {
      EXPECT_EQ(text_of(slurp(path("romfs.h"))), "old header");
      EXPECT_EQ(listing(), (std::set<std::string>{"a.htm", "romfs.h", "romfs.c"}));
    } else {
      EXPECT_FALSE(exists(path("romfs.h")));
      EXPECT_EQ(listing(), (std::set<std::string>{"a.htm", "romfs.c"}));
    }
    ASSERT_EQ(std::system(("rm -r '" + path("romfs.c") + "'").c_str()), 0);
  }
  // A good run over an earlier pair leaves no backup behind.
  put("romfs.h", text_bytes("old header"));
  generate({a});
  EXPECT_EQ(listing(), (std::set<std::string>{"a.htm", "romfs.h", "romfs.c"}));
  EXPECT_EQ(text_of(slurp(path("romfs.h"))).rfind("#ifndef _ROMFS_H_", 0), 0u);
}

// The generated pair, compiled with the system C compiler against a types.h
// of our own and linked with a checker that looks every file up.
TEST_F(RomfsSources, GeneratedPairCompilesAndFindsEveryFile) {
  Bytes all(256);
  for (int v = 0; v < 256; ++v) all[v] = static_cast<unsigned char>(255 - v);
  mkdir(path("one").c_str(), 0755);
  mkdir(path("two").c_str(), 0755);
  const struct {
    std::string path, name;
    Bytes content;
  } files[] = {
      {"empty.txt", "empty.txt", {}},
      {"sixteen.bin", "sixteen.bin", pattern_bytes(16, 3)},
      {"All.Values", "All.Values", all},
      {"big.bin", "big.bin", pattern_bytes(100000, 4)},
      {"one/same.htm", "same.htm", text_bytes("the first!")},
      {"two/same.htm", "same.htm", text_bytes("the second")},
      {"q\"x\x01y", "q\"x\x01y", text_bytes("escaped")},
      {"tri?\?/gr?\?=ph?\?)", "gr?\?=ph?\?)", text_bytes("trigraphs")},  // folder "tri??"
      {"one/*star*/x.htm", "x.htm", text_bytes("comment marks")},        // "/*" and "*/" in the comment
  };
  mkdir(path("one/*star*").c_str(), 0755);
  mkdir(path("tri?\?").c_str(), 0755);
  std::vector<std::string> paths;
  for (const auto &f : files) paths.push_back(put(f.path, f.content).substr(dir_.size() + 1));
  generate(paths, "types.h");

  put("types.h", text_bytes("typedef unsigned char u_char;\ntypedef unsigned int u_int;\n"
                            "typedef const unsigned char code_area;\n"));
  put("check.c",
      text_bytes("#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n#include \"romfs.h\"\n"
                 "/* check NAME FILE: found with FILE's contents; check -absent NAME: not found */\n"
                 "int main(int argc, char **argv) {\n"
                 "  code_area *buf = 0; u_int len = 12345; static unsigned char want[1 << 20];\n"
                 "  FILE *f; size_t n;\n"
                 "  if (argc == 3 && strcmp(argv[1], \"-absent\") == 0)\n"
                 "    return search_file((u_char *)argv[2], &buf, &len) == 0 && len == 12345 && !buf ? 0 : 1;\n"
                 "  if (argc != 3 || search_file((u_char *)argv[1], &buf, &len) != 1) return 2;\n"
                 "  f = fopen(argv[2], \"rb\"); if (!f) return 3;\n"
                 "  n = fread(want, 1, sizeof want, f); fclose(f);\n"
                 "  if (n != len) return 4;\n"
                 "  return len == 0 || memcmp(buf, want, len) == 0 ? 0 : 5;\n"
                 "}\n"));
  // The same checker as C++, including romfs.h, linked with romfs.c compiled as C.
  std::string cpp = text_of(slurp(path("check.c")));
  cpp.replace(cpp.find("int main"), 0, "static_assert(sizeof(ROMNODE) > 0, \"a C++ translation unit\");\n");
  put("check.cpp", text_bytes(cpp));
  const std::string warn = " -Wall -Wextra -pedantic -Werror -I. ";
  const struct {
    const char *name, *build;
  } modes[] = {
      {"gcc C99",
       "gcc -std=c99"
       "%W romfs.c check.c -o check"},
      {"clang C99",
       "clang -std=c99"
       "%W romfs.c check.c -o check"},
      {"g++ with gcc", "gcc -std=c99%W -c romfs.c -o romfs.o && g++ -std=c++17%W check.cpp romfs.o -o check"},
      {"clang++ with clang",
       "clang -std=c99%W -c romfs.c -o romfs.o && clang++ -std=c++17%W check.cpp romfs.o -o check"},
  };
  auto check = [&](const std::string &args) {
    const int raw = std::system(("./check " + args).c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  auto q = [](const std::string &s) { return "'" + s + "'"; };
  for (const auto &m : modes) {
    std::string build = m.build;
    for (std::size_t at; (at = build.find("%W")) != std::string::npos;) build.replace(at, 2, warn);
    ASSERT_EQ(std::system((build + " 2>cc.log").c_str()), 0) << m.name << ": " << text_of(slurp(path("cc.log")));
    EXPECT_EQ(slurp(path("cc.log")).size(), 0u) << m.name << ": " << text_of(slurp(path("cc.log")));
    EXPECT_EQ(check(q("empty.txt") + " empty.txt"), 0) << m.name;
    EXPECT_EQ(check(q("sixteen.bin") + " sixteen.bin"), 0) << m.name;
    EXPECT_EQ(check(q("All.Values") + " All.Values"), 0) << m.name;
    EXPECT_EQ(check(q("big.bin") + " big.bin"), 0) << m.name;
    EXPECT_EQ(check(q("same.htm") + " two/same.htm"), 0) << m.name;  // the later of two equal names
    EXPECT_EQ(check(q("same.htm") + " one/same.htm"), 5) << m.name;
    EXPECT_EQ(check(q("q\"x\x01y") + " " + q("q\"x\x01y")), 0) << m.name;  // escaped, found under its real name
    EXPECT_EQ(check(q(files[7].name) + " " + q(files[7].path)), 0) << m.name;
    EXPECT_EQ(check(q(files[8].name) + " " + q(files[8].path)), 0) << m.name;
    for (const char *absent : {"missing.htm", "all.values", "", "same.ht"}) {
      EXPECT_EQ(check("-absent " + q(absent)), 0) << m.name << " " << absent;
    }
  }
}

}  // namespace

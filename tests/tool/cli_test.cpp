// The fyrnpack command line, run as a process.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include "fyrnpack.h"
#include "rom_format.h"
#include "tool_fixture.h"

namespace {

struct Result {
  int status;
  std::string out, err;
};

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Cli : public ScratchDir {
 protected:
  // Runs `args` (already quoted shell words) in the scratch folder; `prefix`
  // is shell text put before the program (e.g. a ulimit). A program that
  // hangs is killed after 30 s (status 137). Standard input comes from
  // `input` in the scratch folder, or /dev/null.
  Result run(const std::string &args, const std::string &prefix = "", const std::string &input = "") {
    const std::string cmd = "cd " + quote(dir_) + " && " + prefix + " exec timeout -s KILL 30 " +
                            quote(FYRNPACK_BIN) + " " + args +
                            " >" + quote(dir_ + "/.stdout") + " 2>" + quote(dir_ + "/.stderr") + " <" +
                            (input.empty() ? std::string("/dev/null") : quote(path(input)));
    const int raw = std::system(("/bin/bash -c " + quote(cmd)).c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    const Bytes out = slurp(dir_ + "/.stdout"), err = slurp(dir_ + "/.stderr");
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    unlink((dir_ + "/.stdout").c_str());
    unlink((dir_ + "/.stderr").c_str());
    return r;
  }
};

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

TEST_F(Cli, ImageAndListOfTheTwoFileExample) {
  const Bytes index = pattern_bytes(100, 1), logo = pattern_bytes(300, 2);
  put("Index.htm", index);
  put("logo.gif", logo);
  Result r = run("image Index.htm logo.gif");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // no bar when standard error is not a terminal
  ASSERT_TRUE(exists(path("qorweb.rom")));
  ASSERT_TRUE(fyrnpack::make_rom_image({path("Index.htm"), path("logo.gif")}, path("ref.rom"), nullptr).ok);
  EXPECT_EQ(slurp(path("qorweb.rom")), slurp(path("ref.rom")));

  r = run("image -o other.rom Index.htm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path("other.rom")).size(), 31u + 2 + 100);

  r = run("list qorweb.rom");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\tindex.htm\t100\t64\t0x08004e24\n2\tlogo.gif\t300\t164\t0x08004e88\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, SiteFolderPacksTheSameEveryTime) {
  copy_site();
  Result r = run("image -o a.rom --exclude '*long*' site");
  ASSERT_EQ(r.status, 0) << r.err;
  // Files created in another order give another directory order on disk,
  // never another image.
  ASSERT_EQ(std::system(("cd " + quote(dir_) + " && mkdir copy && for f in $(ls -r site); do cp -a site/$f copy/; done")
                            .c_str()),
            0);
  r = run("image -o b.rom --exclude '*long*' copy");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path("a.rom")), slurp(path("b.rom")));

  // The same files listed, NUL-separated on standard input.
  ASSERT_EQ(std::system(("cd " + quote(dir_) + " && find site -type f ! -path '*/.*' -print0 | LC_ALL=C sort -z >list0")
                            .c_str()),
            0);
  r = run("image -o c.rom -0 --files-from - --exclude '*long*'", "", "list0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path("a.rom")), slurp(path("c.rom")));

  r = run("list a.rom");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\t', 2)), "1\tprint.css");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8);
}

TEST_F(Cli, FileErrorsLeaveTheOutputUntouched) {
  put("ok.htm", text_bytes("fine"));
  put("big1.bin", pattern_bytes(20000, 1));
  put("big2.bin", pattern_bytes(20000, 2));
  put("a-name-of-twenty-byt", text_bytes("x"));
  mkdir(path("folder").c_str(), 0755);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  const Bytes old = text_bytes("the previous image");
  const struct { const char *what, *args, *prefix, *message; } cases[] = {
      {"missing input", "image ok.htm missing.htm", "", "fyrnpack: missing.htm: No such file or directory\n"},
      {"folder holding no file", "image folder", "", "fyrnpack: no input files: the folders and lists given hold none\n"},
      {"FIFO input", "image ok.htm pipe", "", "fyrnpack: pipe: not a regular file\n"},  // refused, not waited on
      {"output folder missing", "image -o no/where/qorweb.rom ok.htm", "",
       "fyrnpack: no/where/qorweb.rom: No such file or directory\n"},
      {"name too long", "image ok.htm a-name-of-twenty-byt", "", "fyrnpack: a-name-of-twenty-byt: entry name"},
      // 16 KiB limit: the write fails part way through the data area.
      {"write fails part way", "image big1.bin big2.bin", "ulimit -f 16 &&", "fyrnpack: qorweb.rom: File too large\n"},
  };
  for (const auto &c : cases) {
    put("qorweb.rom", old);
    const std::set<std::string> before = listing();
    const Result r = run(c.args, c.prefix);
    EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(slurp(path("qorweb.rom")), old) << c.what;
    EXPECT_EQ(listing(), before) << c.what;  // no temporary file left
  }
}

TEST_F(Cli, ImageTooBigForTheBoardIsWrittenWithAWarning) {
  put("huge.bin", Bytes(fyrnpack::kRomSize, 0x55));
  Result r = run("image huge.bin");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.err, "fyrnpack: warning: qorweb.rom: the image is 111165 bytes")) << r.err;
  EXPECT_EQ(slurp(path("qorweb.rom")).size(), 111165u);
  r = run("list qorweb.rom");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "1\thuge.bin\t111132\t33\t0x08004e05\n");
  EXPECT_TRUE(contains(r.err, "fyrnpack: qorweb.rom: damaged image: the image is 111165 bytes")) << r.err;
}

TEST_F(Cli, ListReportsDamagedImages) {
  put("a", text_bytes("aaa"));
  put("b", text_bytes("bb"));
  ASSERT_EQ(run("image -o good.rom a b").status, 0);
  const Bytes good = slurp(path("good.rom"));
  Bytes no_nul = good;
  for (std::size_t i = 31 + 11; i < 62; ++i) no_nul.at(i) = 'n';
  Bytes gap = good;
  gap[31 + 4] += 1;
  const struct { const char *what; Bytes image; const char *damage; } cases[] = {
      {"no end marker", Bytes(good.begin(), good.begin() + 62), "no end marker"},
      {"name without NUL", no_nul, "no NUL"},
      {"offsets do not follow", gap, "start is 68, expected 67"},
      {"contents past the file", Bytes(good.begin(), good.end() - 1), "run past the end"},
  };
  for (const auto &c : cases) {
    put("bad.rom", c.image);
    const Result r = run("list bad.rom");
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(contains(r.err, "fyrnpack: bad.rom: damaged image: ")) << c.what << ": " << r.err;
    EXPECT_TRUE(contains(r.err, c.damage)) << c.what << ": " << r.err;
  }
  const Result missing = run("list nothing.rom");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "fyrnpack: nothing.rom: No such file or directory\n");
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  const Result fifo = run("list pipe");
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.err, "fyrnpack: pipe: not a regular file\n");
}

// A link to /proc/self/fd/1 (what /dev/stdout is): the image goes down a pipe
// as it is written, and replaces a file standard output was sent to.
TEST_F(Cli, OutputToStandardOutputThroughALink) {
  put("a.htm", pattern_bytes(200000, 1));
  ASSERT_TRUE(fyrnpack::make_rom_image({path("a.htm")}, path("want.rom"), nullptr).ok);
  const Bytes want = slurp(path("want.rom"));
  ASSERT_EQ(symlink("/proc/self/fd/1", path("out").c_str()), 0);

  const std::string piped = "cd " + quote(dir_) + " && set -o pipefail && timeout -s KILL 30 " + quote(FYRNPACK_BIN) +
                            " image -o out a.htm | cat >piped.rom";
  EXPECT_EQ(std::system(("/bin/bash -c " + quote(piped)).c_str()), 0);
  EXPECT_EQ(slurp(path("piped.rom")), want);

  const Result to_file = run("image -o out a.htm");
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, std::string(want.begin(), want.end()));
  struct stat st;
  EXPECT_TRUE(lstat(path("out").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  EXPECT_EQ(listing(), (std::set<std::string>{"a.htm", "want.rom", "piped.rom", "out"}));
}

TEST_F(Cli, SourceWritesThePairOrLeavesTheOldOne) {
  put("a.htm", text_bytes("abc"));
  put("big.bin", pattern_bytes(20000, 1));
  Result r = run("source a.htm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  const Bytes header = slurp(path("romfs.h"));
  EXPECT_TRUE(contains(std::string(header.begin(), header.end()), "#include \"../mcu/types.h\"\r\n"));
  ASSERT_EQ(run("source -t 'inc\\my types.h' a.htm").status, 0);
  const Bytes custom = slurp(path("romfs.h"));
  EXPECT_TRUE(contains(std::string(custom.begin(), custom.end()), "#include \"inc\\my types.h\"\r\n"));

  const Bytes old_h = slurp(path("romfs.h")), old_c = slurp(path("romfs.c"));
  const struct { const char *what, *args, *prefix, *message; } cases[] = {
      {"missing input", "source a.htm gone.htm", "", "fyrnpack: gone.htm: No such file or directory\n"},
      {"write fails part way", "source big.bin", "ulimit -f 16 &&", "fyrnpack: romfs.c: File too large\n"},
  };
  for (const auto &c : cases) {
    const std::set<std::string> before = listing();
    r = run(c.args, c.prefix);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.message) << c.what;
    EXPECT_EQ(slurp(path("romfs.h")), old_h) << c.what;
    EXPECT_EQ(slurp(path("romfs.c")), old_c) << c.what;
    EXPECT_EQ(listing(), before) << c.what;
  }
}

TEST_F(Cli, UsageErrorsExitWith2) {
  put("f", text_bytes("x"));
  for (const char *args : {"", "frobnicate f", "image", "image -o", "image -x f", "list", "list a b",
                           "source", "source -t", "image -o '' f"}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_TRUE(contains(r.err, "Usage: fyrnpack image")) << args << ": " << r.err;
    EXPECT_EQ(r.out, "") << args;
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"f"}));
}

TEST_F(Cli, HelpVersionAndOptionForms) {
  Result r = run("--help");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "Usage: fyrnpack image [-o OUTPUT] [OPTION]... FILE|FOLDER..."));
  EXPECT_TRUE(contains(r.out, "Exit status: 0 success, 1 file or content error, 2 usage error"));
  EXPECT_EQ(run("image --help").status, 0);
  r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "fyrnpack " K6300_VERSION "\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "31-byte records")) << r.out;

  put("-dash.htm", text_bytes("d"));
  const struct { const char *args; int status; const char *made; } forms[] = {
      {"image -oa.rom -- -dash.htm", 0, "a.rom"},
      {"image --output=b.rom -- -dash.htm", 0, "b.rom"},
      {"image ./-dash.htm --output d.rom", 0, "d.rom"},
      // after "--" everything is an input: "--output" does not exist
      {"image -o e.rom -- -dash.htm --output c.rom", 1, nullptr},
  };
  for (const auto &f : forms) {
    EXPECT_EQ(run(f.args).status, f.status) << f.args;
    if (f.made) {
      EXPECT_TRUE(exists(path(f.made))) << f.args;
    }
  }
  EXPECT_FALSE(exists(path("c.rom")));
  EXPECT_FALSE(exists(path("e.rom")));
}

TEST_F(Cli, ProgressBarOnlyOnATerminal) {
  for (int k = 0; k < 4; ++k) put("f" + std::to_string(k), text_bytes("data"));
  // script gives the program a terminal; the bar goes to standard error only.
  const std::string bin = quote(FYRNPACK_BIN);
  const std::string to_err = "script -qec " + quote(bin + " image f0 f1 f2 f3 >/dev/null") + " /dev/null";
  const std::string to_out = "script -qec " + quote(bin + " image f0 f1 f2 f3 2>/dev/null") + " /dev/null";
  auto capture = [&](const std::string &cmd) {
    const std::string full = "cd " + quote(dir_) + " && " + cmd + " >" + quote(dir_ + "/.tty") + " 2>&1";
    EXPECT_EQ(std::system(("/bin/bash -c " + quote(full)).c_str()), 0) << cmd;
    const Bytes b = slurp(dir_ + "/.tty");
    unlink((dir_ + "/.tty").c_str());
    return std::string(b.begin(), b.end());
  };
  const std::string bar = capture(to_err);
  EXPECT_TRUE(contains(bar, " 50%")) << bar;
  EXPECT_TRUE(contains(bar, "[########################################] 100%")) << bar;
  EXPECT_EQ(capture(to_out), "");
}

}  // namespace

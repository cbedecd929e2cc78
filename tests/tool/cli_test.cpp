// The fyrnpack command line, run as a process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <ctime>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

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
    const std::string cmd = "cd " + quote(dir_) + " && " + prefix + " exec timeout -s KILL 30 " + quote(FYRNPACK_BIN) +
                            " " + args + " >" + quote(dir_ + "/.stdout") + " 2>" + quote(dir_ + "/.stderr") + " <" +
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

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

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
  ASSERT_EQ(
      std::system(
          ("cd " + quote(dir_) + " && mkdir copy && for f in $(ls -r site); do cp -a site/$f copy/; done").c_str()),
      0);
  r = run("image -o b.rom --exclude '*long*' copy");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path("a.rom")), slurp(path("b.rom")));

  // The same files listed, NUL-separated on standard input.
  ASSERT_EQ(
      std::system(
          ("cd " + quote(dir_) + " && find site -type f ! -path '*/.*' -print0 | LC_ALL=C sort -z >list0").c_str()),
      0);
  r = run("image -o c.rom -0 --files-from - --exclude '*long*'", "", "list0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path("a.rom")), slurp(path("c.rom")));

  // An image written into the folder it packs leaves its earlier self out.
  ASSERT_EQ(run("image -o site/img/in.rom --exclude '*long*' site").status, 0);
  r = run("image -o site/img/in.rom --exclude '*long*' site");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "fyrnpack: warning: site/img/in.rom is left out: it is this run's output\n")) << r.err;
  EXPECT_EQ(slurp(path("site/img/in.rom")), slurp(path("a.rom")));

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
  put("ends-in\\", text_bytes("x"));
  mkdir(path("folder").c_str(), 0755);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  const Bytes old = text_bytes("the previous image");
  const struct {
    const char *what, *args, *prefix, *message;
  } cases[] = {
      {"missing input", "image ok.htm missing.htm", "", "fyrnpack: missing.htm: No such file or directory\n"},
      {"missing folder", "image ok.htm gone/", "", "fyrnpack: gone/: No such file or directory\n"},
      {"folder holding no file", "image folder", "",
       "fyrnpack: no input files: the folders and lists given hold none\n"},
      {"FIFO input", "image ok.htm pipe", "", "fyrnpack: pipe: not a regular file\n"},  // refused, not waited on
      {"output folder missing", "image -o no/where/qorweb.rom ok.htm", "",
       "fyrnpack: no/where/qorweb.rom: No such file or directory\n"},
      {"name too long", "image ok.htm a-name-of-twenty-byt", "", "fyrnpack: a-name-of-twenty-byt: entry name"},
      {"empty entry name", "image ok.htm 'ends-in\\'", "",
       "fyrnpack: ends-in\\: the entry name is empty (the path ends in a separator)\n"},
      // /proc reports 0 bytes for a file that has contents
      {"size not known", "image ok.htm /proc/self/status", "",
       "fyrnpack: /proc/self/status: its size is not known (the file reports 0 bytes but has contents)\n"},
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

// A sound image too long for the region is written with a warning, listed
// with an error, and told in the same words by image, check and list: it
// does not fit, it is not damaged.
TEST_F(Cli, ImageTooBigForTheBoardIsWrittenWithAWarning) {
  put("huge.bin", Bytes(fyrnpack::kRomSize, 0x55));
  const std::string told =
      "the image is 111165 bytes, 33 bytes more than the board's ROM region of 111132 bytes; it does not fit the "
      "flash\n";
  Result r = run("image huge.bin");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "fyrnpack: warning: qorweb.rom: " + told);
  EXPECT_EQ(slurp(path("qorweb.rom")).size(), 111165u);
  r = run("check huge.bin");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "fyrnpack: " + told)) << r.err;
  r = run("list qorweb.rom");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "1\thuge.bin\t111132\t33\t0x08004e05\n");
  EXPECT_EQ(r.err, "fyrnpack: qorweb.rom: " + told);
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
  const struct {
    const char *what;
    Bytes image;
    const char *damage;
  } cases[] = {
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
  const struct {
    const char *what, *args, *prefix, *message;
  } cases[] = {
      {"missing input", "source a.htm gone.htm", "", "fyrnpack: gone.htm: No such file or directory\n"},
      {"empty entry name", "source a.htm 'a.htm/'", "",
       "fyrnpack: a.htm/: the entry name is empty (the path ends in a separator)\n"},
      {"size not known", "source a.htm /proc/self/status", "",
       "fyrnpack: /proc/self/status: its size is not known (the file reports 0 bytes but has contents)\n"},
      {"write fails part way", "source big.bin", "ulimit -f 16 &&", "fyrnpack: romfs.c: File too large\n"},
      {"no output folder", "source --output-dir gen a.htm", "",
       "fyrnpack: gen: no such folder; --output-dir takes a folder that exists\n"},
      {"output folder is a file", "source --output-dir a.htm a.htm", "",
       "fyrnpack: a.htm: not a folder; --output-dir takes a folder that exists\n"},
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
  for (const char *args :
       {"", "frobnicate f", "image", "image -o", "image -x f", "list", "list a b", "source", "source -t",
        "image -o '' f", "image --format elf f", "image --depfile", "source --format ihex f"}) {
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
  const struct {
    const char *args;
    int status;
    const char *made;
  } forms[] = {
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

TEST_F(Cli, FlashFormatsListAndDepfiles) {
  put("Index.htm", pattern_bytes(100, 1));
  put("logo.gif", pattern_bytes(300, 2));
  const std::string listed = "1\tindex.htm\t100\t64\t0x08004e24\n2\tlogo.gif\t300\t164\t0x08004e88\n";
  for (const char *format : {"bin", "ihex", "srec"}) {
    const std::string out = std::string("site.") + format;
    Result r =
        run("image --format " + std::string(format) + " -o " + out + " --depfile " + out + ".d Index.htm logo.gif");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("list " + out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listed) << format;
    const Bytes dep = slurp(path(out + ".d"));
    EXPECT_EQ(std::string(dep.begin(), dep.end()), out + ": \\\n  Index.htm \\\n  logo.gif\n");
  }
  // A HEX file that places the image anywhere else is no image for the board.
  ASSERT_EQ(std::system(("objcopy -I binary -O ihex --change-addresses 0x08000000 " + quote(path("site.bin")) + " " +
                         quote(path("low.hex")))
                            .c_str()),
            0);
  Result r = run("list low.hex");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(contains(r.err, "fyrnpack: low.hex: the image starts at 0x08000000")) << r.err;
  put("cut.hex", text_bytes(":020000040800F2\n:0400000001020304F2\n"));
  r = run("list cut.hex");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "fyrnpack: cut.hex: damaged Intel HEX file: ")) << r.err;

  // The source pair's depfile names both outputs as they were written.
  ASSERT_EQ(mkdir(path("gen").c_str(), 0755), 0);
  r = run("source --output-dir gen --depfile=src.d logo.gif");
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes dep = slurp(path("src.d"));
  EXPECT_EQ(std::string(dep.begin(), dep.end()), "gen/romfs.h gen/romfs.c: \\\n  logo.gif\n");
  // A folder: every file below it and every folder walked, so adding or
  // removing a file anywhere changes a dependency.
  ASSERT_EQ(mkdir(path("web").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("web/img").c_str(), 0755), 0);
  put("web/a.htm", text_bytes("a"));
  put("web/img/b.gif", text_bytes("b"));
  r = run("image -o web.rom --depfile web.d web");
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes webdep = slurp(path("web.d"));
  EXPECT_EQ(std::string(webdep.begin(), webdep.end()),
            "web.rom: \\\n  web/a.htm \\\n  web/img/b.gif \\\n  web \\\n  web/img\n");
  // A failed run writes no depfile, and a depfile that cannot be written
  // fails the run before the image is replaced.
  r = run("image --depfile none.d missing.htm");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists(path("none.d")));
  const Bytes image = slurp(path("web.rom"));
  r = run("image -o web.rom --depfile no/where/web.d logo.gif");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fyrnpack: no/where/web.d: No such file or directory\n");
  EXPECT_EQ(slurp(path("web.rom")), image);
}

// An output or depfile that is one of the run's inputs would replace it: the
// run is refused and the input kept.
TEST_F(Cli, OutputsOverInputsAreRefusedAndRepeatedInputsWarned) {
  const Bytes page = text_bytes("<p>the page</p>"), code = text_bytes("int kept;");
  const struct {
    const char *what, *args;
    int status;
    const char *message;
  } cases[] = {
      {"image over its input", "image -o page.htm page.htm", 1,
       "fyrnpack: page.htm: it is also an input (page.htm); writing the image would replace it\n"},
      {"named another way", "image -o ./page.htm page.htm", 1,
       "fyrnpack: ./page.htm: it is also an input (page.htm); writing the image would replace it\n"},
      {"pair over its input", "source page.htm romfs.c", 1,
       "fyrnpack: romfs.c: it is also an input (romfs.c); writing the pair would replace it\n"},
      {"depfile over an input", "image -o x.rom --depfile page.htm page.htm", 1,
       "fyrnpack: page.htm: it is also an input (page.htm); writing the depfile would replace it\n"},
      {"depfile over the image", "image -o x.rom --depfile x.rom page.htm", 2,
       "fyrnpack: --depfile x.rom names an output of the run\n"},
      {"depfile over the pair", "source --depfile ./romfs.h page.htm", 2,
       "fyrnpack: --depfile ./romfs.h names an output of the run\n"},
  };
  for (const auto &c : cases) {
    put("page.htm", page);
    put("romfs.c", code);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.what << ": " << r.err;
    EXPECT_EQ(slurp(path("page.htm")), page) << c.what;
    EXPECT_EQ(slurp(path("romfs.c")), code) << c.what;
    EXPECT_FALSE(exists(path("x.rom"))) << c.what;
    EXPECT_FALSE(exists(path("romfs.h"))) << c.what;
  }
  // A file given twice, here through its folder too, is packed twice, with
  // a warning each run.
  ASSERT_EQ(mkdir(path("web").c_str(), 0755), 0);
  put("web/a.htm", page);
  Result twice = run("image -o t.rom web web/a.htm web");
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(twice.err, "fyrnpack: warning: web/a.htm is given more than once and is packed each time\n");
  EXPECT_EQ(run("list t.rom").out,
            "1\ta.htm\t15\t95\t0x08004e43\n2\ta.htm\t15\t110\t0x08004e52\n3\ta.htm\t15\t125\t0x08004e61\n");
  twice = run("check page.htm page.htm");
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(twice.err, "fyrnpack: warning: page.htm is given more than once and is packed each time\n");

  // A depfile inside the folder packed is left out of it, as the image is.
  ASSERT_EQ(run("image -o w.rom --depfile web/w.d web").status, 0);
  const Result again = run("image -o w.rom --depfile web/w.d web");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "web/w.d is left out")) << again.err;
  EXPECT_EQ(run("list w.rom").out, "1\ta.htm\t15\t33\t0x08004e05\n");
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

// The fixture site as it packs: without the over-long name, and without the
// second index.html, so every file comes back under its own name.
const char kPackable[] = "--exclude '*long*' --exclude docs/index.html site";

TEST_F(Cli, CheckAndStrictReportEveryProblemAndWriteNothing) {
  copy_site();
  put("qorweb.rom", text_bytes("the previous image"));
  const std::set<std::string> before = listing();

  Result r = run("check site");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  for (const char *line :
       {"fyrnpack: site/docs/a-very-long-page-name.html: entry name \"a-very-long-page-name.html\" is 26 bytes",
        "fyrnpack: entry name \"index.html\" is given to both site/docs/index.html and site/index.html",
        "fyrnpack: site/css/style.css:2: \"fonts.css\" will not resolve",
        "fyrnpack: site/js/app.js:2: \"missing.png\" will not resolve", "fyrnpack: 9 files checked: 4 problems\n"}) {
    EXPECT_TRUE(contains(r.err, line)) << line << "\n" << r.err;
  }
  // A broken link is one more problem, not the end of the check.
  ASSERT_EQ(symlink("gone.png", path("site/img/broken.png").c_str()), 0);
  r = run("check site");
  EXPECT_EQ(r.status, 1);
  for (const char *line :
       {"fyrnpack: site/img/broken.png: a broken symbolic link: it leads to gone.png, which does not exist\n",
        "fyrnpack: site/docs/a-very-long-page-name.html: entry name \"a-very-long-page-name.html\" is 26 bytes",
        "fyrnpack: site/js/app.js:2: \"missing.png\" will not resolve", "fyrnpack: 10 files checked: 5 problems\n"}) {
    EXPECT_TRUE(contains(r.err, line)) << line << "\n" << r.err;
  }
  ASSERT_EQ(unlink(path("site/img/broken.png").c_str()), 0);

  // The over-long name refuses any image; --strict refuses on the rest too.
  for (const char *args :
       {"image site", "image --strict --exclude '*long*' site", "source --strict --exclude '*long*' site"}) {
    r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(listing(), before) << args;
    EXPECT_EQ(slurp(path("qorweb.rom")), text_bytes("the previous image")) << args;
  }
  EXPECT_TRUE(contains(r.err, "fyrnpack: 3 problems; nothing was written\n")) << r.err;

  // Without --strict the rest are warnings, on every run.
  r = run("image --exclude '*long*' site");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err,
                       "fyrnpack: warning: entry name \"index.html\" is given to both site/docs/index.html "
                       "and site/index.html"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "fyrnpack: warning: site/js/app.js:2: \"missing.png\" will not resolve")) << r.err;

  // A clean set checks clean, quietly unless asked.
  put("ok.htm", text_bytes("<a href=\"ok.htm#top\">me</a>"));
  r = run("check ok.htm");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = run("check -v ok.htm");
  EXPECT_EQ(r.err,
            "fyrnpack: 1 file checked: no problems; the image would be 60 bytes, 111072 bytes free of the "
            "board's 111132-byte region\n");
}

TEST_F(Cli, ListChecksFirstAndSpeaksJson) {
  copy_site();
  ASSERT_EQ(run(std::string("image -o site.rom ") + kPackable).status, 0);
  put("text.rom", text_bytes("<html>this is no image at all, just some text</html>\n"));

  // Not an image, or an image cut short: nothing on standard output.
  const Bytes good = slurp(path("site.rom"));
  put("cut.rom", Bytes(good.begin(), good.end() - 1));
  for (const char *name : {"text.rom", "cut.rom"}) {
    for (const char *mode : {"", "--json ", "--summary "}) {
      const Result r = run(std::string("list ") + mode + name);
      EXPECT_EQ(r.status, 1) << mode << name;
      EXPECT_EQ(r.out, "") << mode << name;
      EXPECT_TRUE(contains(r.err, std::string("fyrnpack: ") + name + ": damaged image: ")) << r.err;
    }
  }

  const Result plain = run("list site.rom");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(run("list - ", "", "site.rom").out, plain.out);  // from standard input

  const Result json = run("list --json site.rom");
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  std::ostringstream rebuilt;
  std::uint64_t content = 0;
  for (const auto &rec : doc.at("records")) {
    char address[16];
    std::snprintf(address, sizeof address, "0x%08llx", rec.at("address").get<unsigned long long>());
    rebuilt << rec.at("position").get<int>() << '\t' << rec.at("name").get<std::string>() << '\t'
            << rec.at("size").get<unsigned>() << '\t' << rec.at("start").get<unsigned>() << '\t' << address << '\n';
    content += rec.at("size").get<unsigned>();
  }
  EXPECT_EQ(rebuilt.str(), plain.out);
  const auto &totals = doc.at("totals");
  const std::uint64_t files = doc.at("records").size();
  EXPECT_EQ(totals.at("files").get<std::uint64_t>(), files);
  EXPECT_EQ(totals.at("directory_bytes").get<std::uint64_t>(), files * 31 + 2);
  EXPECT_EQ(totals.at("content_bytes").get<std::uint64_t>(), content);
  EXPECT_EQ(totals.at("image_bytes").get<std::uint64_t>(), good.size());
  EXPECT_EQ(totals.at("free_bytes").get<std::int64_t>(), 111132 - static_cast<std::int64_t>(good.size()));

  const Result summary = run("list --summary site.rom");
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_TRUE(contains(summary.out, "files            7\n")) << summary.out;
  EXPECT_TRUE(contains(summary.out, "content bytes    " + std::to_string(content) + "\n")) << summary.out;
  EXPECT_TRUE(contains(summary.out, "free             " + std::to_string(111132 - good.size()) + " bytes\n"));
  EXPECT_TRUE(contains(summary.out, "largest files\n         565  index.html\n")) << summary.out;
  EXPECT_EQ(run("list --json --summary site.rom").status, 2);
}

TEST_F(Cli, ExtractGivesBackEveryFileByteForByte) {
  copy_site();
  ASSERT_EQ(run(std::string("image -o site.rom ") + kPackable).status, 0);
  mkdir(path("back").c_str(), 0755);
  Result r = run("extract -C back site.rom");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::string, std::string> sources = {
      {"print.css", "site/css/print.css"}, {"style.css", "site/css/style.css"}, {"faq.html", "site/docs/faq.html"},
      {"led.html", "site/docs/led.html"},  {"logo.png", "site/img/logo.png"},   {"index.html", "site/index.html"},
      {"app.js", "site/js/app.js"}};
  std::set<std::string> back;
  for (const auto &f : sources) {
    EXPECT_EQ(slurp(path("back/" + f.first)), slurp(path(f.second))) << f.first;
    back.insert(f.first);
  }
  ScratchDir::dir_ += "/back";  // listing() of the extracted folder
  EXPECT_EQ(listing(), back);
  ScratchDir::dir_.resize(ScratchDir::dir_.size() - 5);

  // Chosen names, into the current folder, from standard input.
  r = run("extract - logo.png app.js", "", "site.rom");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(slurp(path("logo.png")), slurp(path("site/img/logo.png")));
  EXPECT_EQ(slurp(path("app.js")), slurp(path("site/js/app.js")));

  // Refusals write nothing: a name not there, a damaged image, a name that
  // would leave the folder, a link in the folder.
  mkdir(path("out").c_str(), 0755);
  unsigned char record[31];
  fyrnpack::RomRecord up;
  up.name = "..";
  up.start = 31 * 2 + 2;
  fyrnpack::RomRecord slash = up;
  slash.name = "a/b";
  Bytes evil;
  fyrnpack::encode_record(slash, record);
  evil.insert(evil.end(), record, record + 31);
  fyrnpack::encode_record(up, record);
  evil.insert(evil.end(), record, record + 31);
  evil[31 + 8] = 1;
  evil.push_back(0xFF);
  evil.push_back(0xFF);
  put("evil.rom", evil);
  const Bytes image = slurp(path("site.rom"));
  put("cut.rom", Bytes(image.begin(), image.end() - 3));
  const struct {
    const char *args, *message;
  } cases[] = {
      {"extract -C out site.rom index.html nothere.htm", "fyrnpack: nothere.htm: not in site.rom\n"},
      {"extract -C out cut.rom", "fyrnpack: cut.rom: damaged image: "},
      {"extract -C out evil.rom", "fyrnpack: evil.rom: record 1: the name \"a/b\" would leave the folder"},
      {"extract -C out evil.rom ..", "fyrnpack: evil.rom: record 2: the name \"..\" would leave the folder"},
      {"extract -C nowhere site.rom", "fyrnpack: nowhere: No such file or directory\n"},
  };
  for (const auto &c : cases) {
    r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << c.args << ": " << r.err;
  }
  ASSERT_EQ(symlink("/tmp/elsewhere", path("out/app.js").c_str()), 0);
  r = run("extract -C out site.rom");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "out/app.js: is a symbolic link")) << r.err;
  struct stat st;
  EXPECT_EQ(lstat(path("out/app.js").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ScratchDir::dir_ += "/out";
  EXPECT_EQ(listing(), std::set<std::string>{"app.js"});
  ScratchDir::dir_.resize(ScratchDir::dir_.size() - 4);
}

TEST_F(Cli, StandardOutputOutputFolderAndTheSummaryLine) {
  copy_site();
  ASSERT_EQ(run(std::string("image -o file.rom ") + kPackable).status, 0);
  const std::string bin = quote(FYRNPACK_BIN);
  const std::string piped = "cd " + quote(dir_) + " && set -o pipefail && " + bin + " image -o - " + kPackable +
                            " 2>/dev/null | cat >piped.rom";
  ASSERT_EQ(std::system(("/bin/bash -c " + quote(piped)).c_str()), 0);
  EXPECT_EQ(slurp(path("piped.rom")), slurp(path("file.rom")));
  EXPECT_FALSE(exists(path("-")));

  mkdir(path("gen").c_str(), 0755);
  Result r = run(std::string("source --output-dir gen ") + kPackable);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(path("gen/romfs.h")) && exists(path("gen/romfs.c")));
  EXPECT_FALSE(exists(path("romfs.c")));

  // One line at the end on a terminal (script gives one), or with --verbose.
  // Runs shell text under script, whose terminal is standard output and
  // standard error; gives what showed on it.
  auto on_terminal = [&](const std::string &text) {
    const std::string cmd = "cd " + quote(dir_) + " && script -qec " + quote(text) + " /dev/null >.tty 2>&1";
    EXPECT_EQ(std::system(("/bin/bash -c " + quote(cmd)).c_str()), 0) << text;
    const Bytes b = slurp(path(".tty"));
    unlink(path(".tty").c_str());
    return std::string(b.begin(), b.end());
  };
  const std::string size = std::to_string(slurp(path("file.rom")).size());
  const std::string free = std::to_string(111132 - slurp(path("file.rom")).size());
  const std::string tty = on_terminal(bin + " image -o tty.rom " + kPackable + " >/dev/null");
  EXPECT_TRUE(contains(tty, "fyrnpack: wrote tty.rom: 7 files, " + size + " bytes, " + free +
                                " bytes free of the board's 111132-byte region\r\n"))
      << tty;
  r = run(std::string("image -o v.rom --verbose ") + kPackable);
  EXPECT_TRUE(contains(r.err, "fyrnpack: wrote v.rom: 7 files, ")) << r.err;
  r = run(std::string("image -o q.rom ") + kPackable);
  EXPECT_FALSE(contains(r.err, "wrote")) << r.err;
  // A binary image is not sent to a terminal.
  const std::string refused = on_terminal(bin + " image -o - site/index.html; echo status $?");
  EXPECT_TRUE(contains(refused, "standard output is a terminal")) << refused;
  EXPECT_TRUE(contains(refused, "status 1")) << refused;
}

// A site folder as C: the pair compiles without a warning in C99 under gcc
// and clang and as part of a C++ program, and a checker finds every file
// with its contents.
TEST_F(Cli, GeneratedSourceForAFolderCompilesAndFindsEveryFile) {
  copy_site();
  mkdir(path("gen").c_str(), 0755);
  // The long name is fine in C; only the second index.html is left out.
  const Result r = run("source --output-dir gen --exclude docs/index.html site");
  ASSERT_EQ(r.status, 0) << r.err;
  put("gen/types.h", text_bytes("typedef unsigned char u_char;\ntypedef unsigned int u_int;\n"
                                "typedef const unsigned char code_area;\n"));
  put("check.c", text_bytes("#include <stdio.h>\n#include <string.h>\n#include \"romfs.h\"\n"
                            "/* check NAME FILE...: each NAME found with its FILE's contents */\n"
                            "int main(int argc, char **argv) {\n"
                            "  static unsigned char want[1 << 16]; int i;\n"
                            "  for (i = 1; i + 1 < argc; i += 2) {\n"
                            "    code_area *buf = 0; u_int len = 0; size_t n; FILE *f;\n"
                            "    if (search_file((u_char *)argv[i], &buf, &len) == 0) return 2;\n"
                            "    f = fopen(argv[i + 1], \"rb\"); if (!f) return 3;\n"
                            "    n = fread(want, 1, sizeof want, f); fclose(f);\n"
                            "    if (n != len || (len && memcmp(buf, want, len) != 0)) return 4;\n"
                            "  }\n"
                            "  return 0;\n"
                            "}\n"));
  ASSERT_EQ(std::system(("cd " + quote(dir_) + " && sed -i 's|../mcu/types.h|types.h|' gen/romfs.h").c_str()), 0);
  // C99 with gcc and clang, and the same checker as C++ with romfs.c as C:
  // not one warning.
  std::string cpp = text_of(slurp(path("check.c")));
  put("check.cpp", text_bytes(cpp));
  const std::string w = " -Wall -Wextra -pedantic -Werror -Igen ";
  const std::string builds[] = {
      "gcc -std=c99" + w + "gen/romfs.c check.c -o check",
      "clang -std=c99" + w + "gen/romfs.c check.c -o check",
      "gcc -std=c99" + w + "-c gen/romfs.c -o romfs.o && g++ -std=c++17" + w + "check.cpp romfs.o -o check",
      "clang -std=c99" + w + "-c gen/romfs.c -o romfs.o && clang++ -std=c++17" + w + "check.cpp romfs.o -o check",
  };
  std::string args;
  for (const std::string f : {"css/print.css", "css/style.css", "docs/a-very-long-page-name.html", "docs/faq.html",
                              "docs/led.html", "img/logo.png", "index.html", "js/app.js"}) {
    args += " " + f.substr(f.rfind('/') + 1) + " site/" + f;
  }
  for (const std::string &build : builds) {
    ASSERT_EQ(std::system(("cd " + quote(dir_) + " && " + build + " 2>cc.log").c_str()), 0)
        << build << ": " << text_of(slurp(path("cc.log")));
    EXPECT_EQ(text_of(slurp(path("cc.log"))), "") << build;
    const int raw = std::system(("cd " + quote(dir_) + " && ./check" + args).c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << build << ":" << args;
  }
}

// Every printable ASCII character and a few bytes past 0x7F in an input's
// name, through a real Make (-include of the depfile) and a real Ninja
// (depfile, deps = gcc): each name either reads back as itself in both, so
// touching that one file alone reruns the step, or refuses the run before
// anything is written.
TEST_F(Cli, DepfileNamesThroughMakeAndNinja) {
  const std::string refused = "\"&'*;<>?^`|=[";
  std::vector<std::string> names, bad;
  for (int c = 0x20; c < 0x7F; ++c) {
    if (c == '/') continue;
    const std::string name = std::string("a") + static_cast<char>(c) + "b.htm";
    (refused.find(static_cast<char>(c)) == std::string::npos ? names : bad).push_back(name);
  }
  for (const char *high : {"\x80", "\xe9", "\xc3\xa9", "\xff"}) names.push_back(std::string("a") + high + "b.htm");
  bad.push_back("a\\#b.htm");  // a backslash before an escaped character reads as an escape itself
  bad.push_back("tab\tb.htm");
  bad.push_back("x\\ y.htm");

  ASSERT_EQ(mkdir(path("site").c_str(), 0755), 0);
  std::set<std::string> deps = {"site", "~t.htm"};
  for (const std::string &n : names) {
    put("site/" + n, text_bytes("x"));
    deps.insert("site/" + n);
  }
  put("~t.htm", text_bytes("t"));  // Make would take a leading '~' for a home folder
  const std::string step = quote(FYRNPACK_BIN) + " image -o out.rom --depfile out.rom.d site '~t.htm'";
  put("Makefile", text_bytes("out.rom:\n\t" + step + "\n-include out.rom.d\n"));
  put("build.ninja", text_bytes("rule pack\n  command = " + step +
                                "\n  depfile = out.rom.d\n  deps = gcc\n"
                                "build out.rom: pack\n"));
  const auto sh = [&](const std::string &command) {
    const int raw = std::system(("cd " + quote(dir_) + " && " + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  const auto age = [&](const std::string &name, int seconds_ago) {
    const timespec t[2] = {{time(nullptr) - seconds_ago, 0}, {time(nullptr) - seconds_ago, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path(name).c_str(), t, 0), 0) << name;
  };
  for (const std::string &d : deps) age(d, 100);

  // Make: built once, then up to date; each file alone makes it out of date.
  ASSERT_EQ(sh("make"), 0);
  EXPECT_EQ(sh("make -q"), 0);
  age("out.rom", 50);
  for (const std::string &d : deps) {
    age(d, 10);
    EXPECT_EQ(sh("make -q"), 1) << "make does not see " << d;
    age(d, 100);
    EXPECT_EQ(sh("make -q"), 0) << d;
  }
  // Ninja: the dependencies it recorded are exactly the names.
  ::unlink(path("out.rom").c_str());
  ASSERT_EQ(sh("ninja"), 0);
  const int raw = std::system(("cd " + quote(dir_) + " && ninja -t deps out.rom >ninja.deps").c_str());
  ASSERT_EQ(raw, 0);
  std::set<std::string> recorded;
  std::istringstream lines(text_of(slurp(path("ninja.deps"))));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("    ", 0) == 0) recorded.insert(line.substr(4));
  }
  EXPECT_EQ(recorded, deps);
  EXPECT_EQ(sh("ninja -n | grep -q 'no work to do'"), 0);
  for (const std::string &n : names) EXPECT_FALSE(exists(path(n))) << "a stray file from a name: " << n;

  // The rest refuse the run, naming the character, and replace nothing.
  put("old.rom", text_bytes("old"));
  for (const std::string &n : bad) {
    ASSERT_EQ(mkdir(path("one").c_str(), 0755), 0);
    put("one/" + n, text_bytes("x"));
    const Result r = run("image -o old.rom --depfile old.d one");
    EXPECT_EQ(r.status, 1) << n;
    EXPECT_TRUE(contains(r.err, "which a depfile cannot carry for both Make and Ninja")) << n << ": " << r.err;
    EXPECT_EQ(text_of(slurp(path("old.rom"))), "old");
    EXPECT_FALSE(exists(path("old.d")));
    ASSERT_EQ(std::system(("rm -r " + quote(path("one"))).c_str()), 0);
  }
  const Result r = run("image -o 'o%.rom' --depfile o.d '~t.htm'");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "o%.rom: the output name (a pattern for Make) holds '%'")) << r.err;
}

// An output whose new bytes equal the old file's is left as it was (inode
// and time kept) and the run still succeeds; changed bytes replace it. The
// stamp moves every time, and the depfile names it.
TEST_F(Cli, UnchangedOutputsKeepTheirTimes) {
  put("a.htm", text_bytes("abc"));
  ASSERT_EQ(run("image -o a.rom --depfile a.d --stamp a.stamp a.htm").status, 0);
  ASSERT_EQ(run("source --depfile s.d a.htm").status, 0);
  EXPECT_EQ(text_of(slurp(path("a.d"))), "a.stamp: \\\n  a.htm\n");
  struct stat before[4], after[4];
  const char *outputs[] = {"a.rom", "a.d", "romfs.h", "romfs.c"};
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(utimensat(AT_FDCWD, path(outputs[i]).c_str(), old, 0), 0);
    ASSERT_EQ(stat(path(outputs[i]).c_str(), &before[i]), 0);
  }
  ASSERT_EQ(utimensat(AT_FDCWD, path("a.stamp").c_str(), old, 0), 0);
  Result r = run("image -o a.rom --depfile a.d --stamp a.stamp a.htm");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run("source --depfile s.d a.htm").status, 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(stat(path(outputs[i]).c_str(), &after[i]), 0);
    EXPECT_EQ(after[i].st_ino, before[i].st_ino) << outputs[i];
    EXPECT_EQ(after[i].st_mtime, 1000000000) << outputs[i];
  }
  struct stat stamp;
  ASSERT_EQ(stat(path("a.stamp").c_str(), &stamp), 0);
  EXPECT_GT(stamp.st_mtime, 1000000000);
  // An edit: the image and romfs.c change, romfs.h (which depends only on
  // the type path) and the depfiles keep their bytes and times.
  put("a.htm", text_bytes("abcd"));
  ASSERT_EQ(run("image -o a.rom --depfile a.d a.htm").status, 0);
  ASSERT_EQ(run("source --depfile s.d a.htm").status, 0);
  const bool changes[] = {true, true, false, true};  // a.d: its target is a.rom again
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(stat(path(outputs[i]).c_str(), &after[i]), 0);
    EXPECT_EQ(after[i].st_mtime != 1000000000, changes[i]) << outputs[i];
  }
}

// The pair's size on the board: reported by the summary, warned about past
// --budget; a malformed budget is a usage error.
TEST_F(Cli, SourceBudget) {
  put("a.htm", pattern_bytes(1000, 1));
  put("empty.htm", {});
  // 1000 + 1 pad byte, two 16-byte records, "a.htm" and "empty.htm" with NULs, romfs_list.
  const std::uint64_t adds = 1000 + 1 + 2 * 16 + 6 + 10 + 4;
  Result r = run("source -v a.htm empty.htm");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "the pair adds " + std::to_string(adds) + " bytes to the firmware")) << r.err;
  r = run("source --budget " + std::to_string(adds) + " a.htm empty.htm");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  r = run("source --budget 1000 a.htm empty.htm");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "fyrnpack: warning: the pair adds " + std::to_string(adds) + " bytes to the firmware, " +
                       std::to_string(adds - 1000) + " bytes over the budget of 1000 bytes\n");
  for (const char *bad : {"4k", "-1", ""}) EXPECT_EQ(run(std::string("source --budget '") + bad + "' a.htm").status, 2);
}

// Smaller faults of reading images and folders: a name that is not UTF-8
// keeps its bytes in --json; a HEX file with an empty first line is HEX; a
// large file of zeros gives its damage, not thousands of warnings; a link in
// a packed folder that leads outside it is left out with a warning unless
// --follow-outside.
TEST_F(Cli, ReadingImagesAndFoldersExactly) {
  put("caf\xe9.htm", text_bytes("latin-1 name"));
  ASSERT_EQ(run("image -o odd.rom 'caf\xe9.htm'").status, 0);
  const Result json = run("list --json odd.rom");
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc.at("records").at(0).at("name_bytes").get<std::string>(), "636166e92e68746d");

  ASSERT_EQ(std::system(("objcopy -I binary -O ihex --change-addresses 0x08004de4 " + quote(path("odd.rom")) + " " +
                         quote(path("odd.hex")))
                            .c_str()),
            0);
  const Bytes hex = slurp(path("odd.hex"));
  Bytes blank_first = text_bytes("\r\n");
  blank_first.insert(blank_first.end(), hex.begin(), hex.end());
  put("blank.hex", blank_first);
  Result r = run("list blank.hex");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\tcaf\\xe9.htm\t12\t33\t0x08004e05\n");

  ASSERT_EQ(truncate(put("zeros.rom", {}).c_str(), 5ll << 30), 0);
  r = run("list zeros.rom");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err.substr(0, 400);
  EXPECT_TRUE(contains(r.err, "damaged image")) << r.err.substr(0, 400);

  ASSERT_EQ(mkdir(path("web").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("private").c_str(), 0755), 0);
  put("web/index.htm", text_bytes("<p>hi</p>"));
  put("private/key.txt", text_bytes("secret"));
  ASSERT_EQ(symlink("../private/key.txt", path("web/key.txt").c_str()), 0);
  ASSERT_EQ(symlink("index.htm", path("web/home.htm").c_str()), 0);  // inside: packed
  r = run("image -o web.rom web");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "fyrnpack: warning: web/key.txt is left out: it is a symbolic link that leads outside its folder "
            "(--follow-outside packs it)\n");
  EXPECT_FALSE(contains(run("list web.rom").out, "key.txt"));
  EXPECT_TRUE(contains(run("list web.rom").out, "home.htm"));
  r = run("image -o web.rom --follow-outside web");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(contains(run("list web.rom").out, "key.txt"));
}

// --shorten: check and list show the mapping, as text and as JSON, and the
// image holds exactly the names list promised.
TEST_F(Cli, ShortenShowsTheMappingAndPacksIt) {
  copy_site();
  Result r = run("check --shorten site");
  EXPECT_EQ(r.status, 1);  // the two links to files that are not there remain
  EXPECT_TRUE(contains(r.out, "site/docs/a-very-long-page-name.html: packed as a-very-lo~")) << r.out;
  EXPECT_TRUE(contains(r.out, "(was a-very-long-page-name.html)\nsite/docs/index.html: packed as index~")) << r.out;
  EXPECT_TRUE(contains(r.err, "fyrnpack: 9 files checked: 2 problems\n")) << r.err;

  r = run("check --shorten --json site");
  const nlohmann::json check = nlohmann::json::parse(r.out);
  ASSERT_EQ(check["renames"].size(), 2u) << r.out;
  EXPECT_EQ(check["renames"][1]["file"], "site/docs/index.html");
  EXPECT_EQ(check["renames"][1]["from"], "index.html");
  EXPECT_EQ(check["problems"].size(), 2u);

  r = run("list --shorten --json site");
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json list = nlohmann::json::parse(r.out);
  std::vector<std::string> names;
  for (const auto &rec : list["records"]) {
    names.push_back(rec["name"]);
    if (rec["file"] == "site/docs/index.html") {
      EXPECT_EQ(rec["renamed_from"], "index.html");
      EXPECT_EQ(rec["name"], check["renames"][1]["to"]);
    }
  }
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());  // no two alike

  r = run("image --shorten -o site.rom site");
  EXPECT_EQ(r.status, 0) << r.err;
  r = run("list --json site.rom");
  std::vector<std::string> packed;
  const nlohmann::json image = nlohmann::json::parse(r.out);
  for (const auto &rec : image["records"]) packed.push_back(rec["name"]);
  EXPECT_EQ(packed, names);
}

}  // namespace

// What the outputs keep under pressure: other users, read-only files, file
// systems without O_TMPFILE or hard links, signals, power loss (fsync), runs
// at the same time, and hostile names on a terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "file_io.h"
#include "fyrnpack.h"
#include "printable.h"
#include "tool_fixture.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

std::string text_of(const Bytes &b) { return std::string(b.begin(), b.end()); }

struct Proc {
  pid_t pid = -1;
  int status = -1;  // exit status, or 128 + signal
  std::string err;
};

// Starts fyrnpack with `args` in `dir`, stderr to a file, `env` added to the
// environment (e.g. LD_PRELOAD), `prefix` words before the program (e.g.
// setpriv ...).
class Cmd {
 public:
  Cmd(std::string dir, std::vector<std::string> args) : dir_(std::move(dir)), args_(std::move(args)) {}
  Cmd &env(const std::string &kv) {
    env_.push_back(kv);
    return *this;
  }
  Cmd &prefix(std::vector<std::string> words) {
    prefix_ = std::move(words);
    return *this;
  }
  Proc start() {
    Proc p;
    err_path_ = dir_ + "/../" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".err";
    p.pid = ::fork();
    if (p.pid == 0) {
      if (::chdir(dir_.c_str()) != 0) _exit(126);
      const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      for (const std::string &kv : env_) ::putenv(const_cast<char *>(kv.c_str()));
      std::vector<std::string> words = prefix_;
      words.push_back(FYRNPACK_BIN);
      words.insert(words.end(), args_.begin(), args_.end());
      std::vector<char *> argv;
      for (std::string &w : words) argv.push_back(&w[0]);
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      _exit(127);
    }
    return p;
  }
  void wait(Proc &p, rusage *usage = nullptr) {
    int raw = 0;
    rusage dummy;
    ::wait4(p.pid, &raw, 0, usage ? usage : &dummy);
    p.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    std::ifstream f(err_path_);
    std::stringstream ss;
    ss << f.rdbuf();
    p.err = ss.str();
    ::unlink(err_path_.c_str());
  }
  Proc run(rusage *usage = nullptr) {
    Proc p = start();
    wait(p, usage);
    return p;
  }

 private:
  std::string dir_;
  std::vector<std::string> args_, env_, prefix_;
  std::string err_path_;
  static inline int counter_ = 0;
};

// The scratch folder sits inside a folder of its own so that helper files
// (stderr captures) stay out of the listing; both are open to other users.
class Safety : public ScratchDir {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/fyrnpack-safety.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    outer_ = templ;
    dir_ = outer_ + "/w";
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(outer_.c_str(), 0755), 0);
  }
  void TearDown() override {
    ASSERT_EQ(std::system(("chmod -R u+rwx " + quote(outer_) + "; rm -rf " + quote(outer_)).c_str()), 0);
  }
  Cmd cmd(std::vector<std::string> args) { return Cmd(dir_, std::move(args)); }
  mode_t mode_of(const std::string &name) {
    struct stat st;
    return ::stat(path(name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::string outer_;
};

const char kNoTmpfile[] = "FS_FAULTS=no-tmpfile";
const char kNoTmpfileNoLinks[] = "FS_FAULTS=no-tmpfile,no-links";
std::string preload() {
  // The sanitizer build's runtime wants to come first; it tolerates the shim.
  return std::string("LD_PRELOAD=") + FS_FAULTS_LIB;
}
const char kAsanOrder[] = "ASAN_OPTIONS=verify_asan_link_order=0";
// The leak checker cannot run under ptrace.
const char kAsanTraced[] = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";

bool is_root() { return ::geteuid() == 0; }

uid_t nobody_uid() {
  const passwd *pw = ::getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}

TEST(Printable, EscapesWhatATerminalWouldActOn) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"index.htm", "index.htm"},
      {"tab\there", "tab\\x09here"},
      {"line\nforged", "line\\x0aforged"},
      {"\x1b]0;PWNED\x07\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J"},
      {"del\x7f", "del\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\xc2\\x9b2J"},                                               // C1 CSI, U+009B
      {"\xc2\x80 \xc2\x9f \xc2\xa0", "\\xc2\\x80 \\xc2\\x9f \xc2\xa0"},  // C1 ends at U+009F
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"raw\x9b", "raw\\x9b"},                       // a lone C1 byte is invalid UTF-8
      {"\xc3", "\\xc3"},                             // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xe2\x82", "\\xe2\\x82"},
  };
  for (const auto &c : cases) EXPECT_EQ(fyrnpack::printable(c.in), c.out) << c.out;
}

// Replacing a private file: no other user can open the new contents, with
// O_TMPFILE and without it (a hidden 0600 file). The watcher runs as nobody,
// opens every new name in the folder and keeps it open; strace holds back
// each fchmod for 0.3 s, so a file created readable and only then made
// private would be caught in that window. The watcher says "ready" once it
// has looked at the folder, and the run starts only then.
TEST_F(Safety, NoReadableWindowForAnotherUser) {
  if (!is_root()) GTEST_SKIP() << "needs root to run the watcher as another user";
  put("big.bin", pattern_bytes(4 << 20, 9));
  const std::string watcher = path("../watch.py");
  std::ofstream(watcher) << "import os, sys, time\n"
                            "d, end, held = sys.argv[1], time.time() + float(sys.argv[2]), {}\n"
                            "ready = False\n"
                            "while time.time() < end and not os.path.exists(os.path.join(d, '..', 'stop')):\n"
                            "    for n in os.listdir(d):\n"
                            "        if n not in held and n != 'big.bin':\n"
                            "            try:\n"
                            "                held[n] = os.open(os.path.join(d, n), os.O_RDONLY)\n"
                            "            except OSError:\n"
                            "                pass\n"
                            "    if not ready:\n"
                            "        print('ready', flush=True)\n"
                            "        ready = True\n"
                            "print(sum(1 for fd in held.values() if os.pread(fd, 8, 0) not in (b'', b'old!')))\n";
  // Polls until the watcher's output is `want` lines long, for at most 10 s.
  const auto wait_for_lines = [](const std::string &file, int want) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::ifstream in(file);  // the shell makes the file when it starts the watcher, not before
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (std::count(text.begin(), text.end(), '\n') >= want) return text;
      if (Clock::now() > deadline) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  for (const bool unnamed : {true, false}) {
    put("secret.rom", text_bytes("old!"));
    ASSERT_EQ(chmod(path("secret.rom").c_str(), 0600), 0);
    const std::string out = path("../hits");
    const std::string run_watcher = "setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 " +
                                    quote(watcher) + " " + quote(dir_) + " 30 >" + quote(out) + " &";
    ASSERT_EQ(std::system(run_watcher.c_str()), 0);
    ASSERT_EQ(wait_for_lines(out, 1), "ready\n") << "the watcher did not start";
    Cmd c = cmd({"image", "-o", "secret.rom", "big.bin"});
    c.prefix(
        {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fchmod", "-e", "inject=fchmod:delay_enter=300000"});
    if (!unnamed) c.env(preload()).env(kNoTmpfile);
    const Proc p = c.env(kAsanTraced).run();
    std::ofstream(path("../stop")) << "";
    const std::string seen = wait_for_lines(out, 2);
    ::unlink(path("../stop").c_str());
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(seen, "ready\n0\n") << "unnamed " << unnamed;  // the watcher never read new contents
    EXPECT_EQ(mode_of("secret.rom"), 0600u);
    EXPECT_EQ(slurp(path("secret.rom")).size(), 31u + 2 + (4u << 20));
    ::unlink(out.c_str());
  }
}

// Root replacing another user's file keeps its owner, group and mode.
TEST_F(Safety, ReplacementKeepsOwnerGroupAndMode) {
  if (!is_root()) GTEST_SKIP() << "needs root to own files as another user";
  put("a.htm", text_bytes("new"));
  for (const char *faults : {"", kNoTmpfileNoLinks}) {
    const std::string out = put("theirs.rom", text_bytes("old"));
    ASSERT_EQ(chown(out.c_str(), nobody_uid(), 100), 0);
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    Cmd c = cmd({"image", "-o", "theirs.rom", "a.htm"});
    if (*faults) c.env(preload()).env(faults).env(kAsanOrder);
    const Proc p = c.run();
    EXPECT_EQ(p.status, 0) << p.err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody_uid()) << faults;
    EXPECT_EQ(st.st_gid, 100u) << faults;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << faults;
    EXPECT_EQ(slurp(out).size(), 31u + 2 + 3);
  }
}

// A read-only output is refused as a shell redirect would refuse it, unless
// --force; the earlier file stays, and forced it keeps its mode.
TEST_F(Safety, ReadOnlyOutputsNeedForce) {
  put("a.htm", text_bytes("new"));
  const Bytes old = text_bytes("old");
  const struct {
    const char *what;
    std::vector<std::string> args;
    const char *file;
    int status;
  } cases[] = {
      {"image refused", {"image", "-o", "ro.rom", "a.htm"}, "ro.rom", 1},
      {"image forced", {"image", "-f", "-o", "ro.rom", "a.htm"}, "ro.rom", 0},
      {"source refused", {"source", "a.htm"}, "romfs.c", 1},
      {"source forced", {"source", "--force", "a.htm"}, "romfs.c", 0},
  };
  for (const auto &c : cases) {
    put(c.file, old);
    ASSERT_EQ(chmod(path(c.file).c_str(), 0444), 0);
    const std::set<std::string> before = listing();
    const Proc p = cmd(c.args).run();
    EXPECT_EQ(p.status, c.status) << c.what << ": " << p.err;
    if (c.status == 1) {
      EXPECT_EQ(p.err, std::string("fyrnpack: ") + c.file + ": the file is read-only; --force replaces it\n");
      EXPECT_EQ(slurp(path(c.file)), old) << c.what;
      EXPECT_EQ(listing(), before) << c.what;
    } else {
      EXPECT_NE(slurp(path(c.file)), old) << c.what;
      EXPECT_EQ(mode_of(c.file), 0444u) << c.what;
    }
    ::unlink(path(c.file).c_str());
    ::unlink(path("romfs.h").c_str());
  }
}

// As another user: a writable file in a folder that takes no new names is
// rewritten in place with a warning (as the earlier writer did), a new file
// there is refused; a sticky folder lets only the file's owner rename over it.
TEST_F(Safety, FolderThatTakesNoNamesAsAnotherUser) {
  if (!is_root()) GTEST_SKIP() << "needs root to run as another user";
  put("a.htm", pattern_bytes(5000, 1));
  ASSERT_TRUE(fyrnpack::make_rom_image({path("a.htm")}, path("want.rom"), nullptr).ok);
  const Bytes want = slurp(path("want.rom"));
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  for (const mode_t folder_mode : {0555, 01777}) {
    const std::string sub = path("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    put("sub/x.rom", pattern_bytes(200000, 5));  // longer than the new image: cut to size
    ASSERT_EQ(chmod(path("sub/x.rom").c_str(), 0666), 0);
    ASSERT_EQ(chmod(sub.c_str(), folder_mode), 0);
    if (folder_mode == 0555) {
      ASSERT_EQ(chown(sub.c_str(), nobody_uid(), static_cast<gid_t>(-1)), 0);
    }

    Proc p = cmd({"image", "-o", "sub/x.rom", "a.htm"}).prefix(as_nobody).run();
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err,
              "fyrnpack: warning: sub/x.rom: its folder does not let the file be replaced, so it was "
              "rewritten in place; the replacement was not atomic\n");
    EXPECT_EQ(slurp(path("sub/x.rom")), want);
    struct stat st;
    ASSERT_EQ(stat(path("sub/x.rom").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);  // the same file, still root's

    // A run that fails before its commit leaves the in-place file as it was.
    p = cmd({"image", "-o", "sub/x.rom", "a.htm", "missing.htm"}).prefix(as_nobody).run();
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(slurp(path("sub/x.rom")), want);

    if (folder_mode == 0555) {
      p = cmd({"image", "-o", "sub/new.rom", "a.htm"}).prefix(as_nobody).run();
      EXPECT_EQ(p.status, 1);
      EXPECT_EQ(p.err, "fyrnpack: sub/new.rom: Permission denied (cannot create a file in its folder)\n");
    }
    ASSERT_EQ(std::system(("chmod 755 " + quote(sub) + " && rm -r " + quote(sub)).c_str()), 0);
  }
}

// Every interruptible signal during a long run: exit 128 + signal, earlier
// outputs as they were, no temporary file left (with O_TMPFILE there is none
// to leave; without it the handler removes the hidden names).
TEST_F(Safety, SignalsLeaveNothingBehind) {
  // 3 GiB of holes: far more than a run finishes before the signal comes.
  ASSERT_EQ(truncate(put("big.bin", {}).c_str(), 3ll << 30), 0);
  put("romfs.h", text_bytes("old header"));
  put("romfs.c", text_bytes("old source"));
  put("qorweb.rom", text_bytes("old image"));
  const std::set<std::string> before = listing();
  for (const char *faults : {"", kNoTmpfile}) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      for (const char *command : {"source", "image"}) {
        Cmd c = cmd({command, "big.bin"});
        if (*faults) c.env(preload()).env(faults).env(kAsanOrder);
        Proc p = c.start();
        // Wait until the output is being written: its temporary file holds data.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        bool writing = false;
        while (!writing && Clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          std::ifstream io("/proc/" + std::to_string(p.pid) + "/io");
          std::string key;
          long long value = 0;
          while (io >> key >> value) {
            if ((key == "wchar:" || key == "write_bytes:") && value > (4 << 20)) writing = true;
          }
          // copy_file_range shows in no counter: look at the output's size instead.
          for (int fd = 3; fd < 12 && !writing; ++fd) {
            struct stat st;
            const std::string link = "/proc/" + std::to_string(p.pid) + "/fd/" + std::to_string(fd);
            if (stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > (4 << 20) &&
                st.st_size != (3ll << 30)) {
              writing = true;
            }
          }
        }
        ASSERT_TRUE(writing) << command << " " << faults << " signal " << sig;
        ::kill(p.pid, sig);
        c.wait(p);
        EXPECT_EQ(p.status, 128 + sig) << command << " " << faults << " signal " << sig << ": " << p.err;
        EXPECT_EQ(listing(), before) << command << " " << faults << " signal " << sig;
        EXPECT_EQ(text_of(slurp(path("romfs.h"))), "old header");
        EXPECT_EQ(text_of(slurp(path("romfs.c"))), "old source");
        EXPECT_EQ(text_of(slurp(path("qorweb.rom"))), "old image");
      }
    }
  }
}

// strace: each file is flushed (fsync) before it takes its name, and the
// folder after, for the image and for both files of the pair.
TEST_F(Safety, FsyncBeforeEachRename) {
  put("a.htm", text_bytes("abc"));
  put("romfs.h", text_bytes("old"));
  put("qorweb.rom", text_bytes("old"));
  int round = 0;
  for (const char *faults : {"", kNoTmpfileNoLinks}) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"image", "a.htm"}, std::vector<std::string>{"source", "a.htm"},
          std::vector<std::string>{"image", "-o", "new.rom", "a.htm"}}) {
      put("a.htm", text_bytes("abc" + std::to_string(++round)));  // new bytes, or nothing is renamed
      put("romfs.h", text_bytes("old"));
      std::vector<std::string> prefix = {"strace",
                                         "-f",
                                         "-qq",
                                         "-o",
                                         path("../trace"),
                                         "-e",
                                         "trace=fsync,fdatasync,rename,renameat,renameat2,linkat,link"};
      Cmd c = cmd(args);
      if (*faults) c.env(preload()).env(faults);
      const Proc p = c.env(kAsanTraced).prefix(prefix).run();
      ASSERT_EQ(p.status, 0) << p.err;
      std::ifstream trace(path("../trace"));
      std::string line;
      int synced = 0, named = 0, synced_after = 0;
      const int files = args[0] == "source" ? 2 : 1;
      while (std::getline(trace, line)) {
        const bool sync = contains(line, "fsync(");
        // A rename (or a link) that gives an output its real name: its last
        // quoted argument is the name.
        const std::size_t close = line.rfind('"'),
                          open = close == std::string::npos ? close : line.rfind('"', close - 1);
        const std::string to = open == std::string::npos ? "" : line.substr(open + 1, close - open - 1);
        const bool names = (contains(line, "rename") || contains(line, "link")) && contains(line, "= 0") &&
                           (to == "romfs.h" || to == "romfs.c" || to == "qorweb.rom" || to == "new.rom");
        if (names) {
          EXPECT_GE(synced, files) << line;  // both files of a pair before the first rename
          ++named;
        }
        if (sync) (named > 0 ? synced_after : synced)++;
      }
      EXPECT_GE(named, files) << args[0] << " " << faults;
      EXPECT_GE(synced_after, 1) << args[0] << " " << faults;  // the folder
      ::unlink(path("new.rom").c_str());
    }
  }
  ::unlink(path("../trace").c_str());
}

// Concurrent runs writing the same pair: each round of four runs leaves one
// run's romfs.h with that same run's romfs.c, and all report success.
TEST_F(Safety, ConcurrentPairsNeverMix) {
  for (int k = 0; k < 4; ++k) put("in" + std::to_string(k) + ".htm", pattern_bytes(20000 + 1000 * k, k));
  for (const char *faults : {"", kNoTmpfileNoLinks}) {
    const int rounds = *faults ? 25 : 100;
    for (int round = 0; round < rounds; ++round) {
      std::vector<Cmd> cmds;
      std::vector<Proc> procs;
      for (int k = 0; k < 4; ++k) {
        cmds.push_back(cmd({"source", "-t", "run" + std::to_string(k) + ".h", "in" + std::to_string(k) + ".htm"}));
        if (*faults) cmds.back().env(preload()).env(faults).env(kAsanOrder);
      }
      for (Cmd &c : cmds) procs.push_back(c.start());
      for (int k = 0; k < 4; ++k) {
        cmds[k].wait(procs[k]);
        ASSERT_EQ(procs[k].status, 0) << procs[k].err;
      }
      const std::string h = text_of(slurp(path("romfs.h"))), c = text_of(slurp(path("romfs.c")));
      const std::size_t at = h.find("#include \"run");
      ASSERT_NE(at, std::string::npos);
      const char run = h[at + 13];
      EXPECT_TRUE(contains(c, std::string(" * File 0 : in") + run + ".htm\r\n")) << "round " << round << faults;
      ASSERT_EQ(listing().size(), 6u) << "round " << round;  // four inputs and the pair, nothing hidden
    }
  }
}

// Another run holding the folder's lock makes a commit wait, and fail with a
// clear message once it has waited too long; the earlier file stays.
TEST_F(Safety, LockedFolderWaitsThenFails) {
  const std::string out = put("qorweb.rom", text_bytes("old"));
  const std::string in = put("a.htm", text_bytes("abc"));
  const int dir = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(flock(dir, LOCK_EX), 0);
  fyrnpack::detail::set_lock_wait_ms(200);
  const auto t0 = Clock::now();
  const fyrnpack::Outcome o = fyrnpack::make_rom_image({in}, out, nullptr);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error, out + ": another run kept its folder locked; gave up after 1 s");
  EXPECT_EQ(text_of(slurp(out)), "old");
  EXPECT_EQ(listing(), (std::set<std::string>{"qorweb.rom", "a.htm"}));

  // Released while a run waits: that run goes on and commits.
  std::thread release([dir] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    flock(dir, LOCK_UN);
  });
  fyrnpack::detail::set_lock_wait_ms(10000);
  EXPECT_TRUE(fyrnpack::make_rom_image({in}, out, nullptr).ok);
  release.join();
  fyrnpack::detail::set_lock_wait_ms(60000);
  ::close(dir);
  EXPECT_EQ(slurp(out).size(), 31u + 2 + 3);
}

// Names at the file system's limit: the hidden temporary name is cut to fit,
// with and without O_TMPFILE.
TEST_F(Safety, OutputNameAtTheNameLimit) {
  put("a.htm", text_bytes("abc"));
  const std::string name(255, 'n');
  for (const char *faults : {"", kNoTmpfile, kNoTmpfileNoLinks}) {
    for (int run = 0; run < 2; ++run) {  // new, then replaced
      Cmd c = cmd({"image", "-o", name, "a.htm"});
      if (*faults) c.env(preload()).env(faults).env(kAsanOrder);
      const Proc p = c.run();
      EXPECT_EQ(p.status, 0) << faults << ": " << p.err;
      EXPECT_EQ(listing(), (std::set<std::string>{"a.htm", name}));
    }
    ::unlink(path(name).c_str());
  }
}

// Without hard links the pair still replaces an earlier pair, or leaves it
// whole when the second file cannot take its name.
TEST_F(Safety, PairWithoutHardLinks) {
  put("a.htm", text_bytes("abc"));
  put("romfs.h", text_bytes("old header"));
  put("romfs.c", text_bytes("old source"));
  Proc p = cmd({"source", "a.htm"}).env(preload()).env(kNoTmpfileNoLinks).env(kAsanOrder).run();
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(text_of(slurp(path("romfs.h"))).rfind("#ifndef _ROMFS_H_", 0), 0u);
  EXPECT_EQ(listing(), (std::set<std::string>{"a.htm", "romfs.h", "romfs.c"}));

  put("romfs.h", text_bytes("old header"));
  ::unlink(path("romfs.c").c_str());
  ASSERT_EQ(mkdir(path("romfs.c").c_str(), 0755), 0);  // a folder in the way of the second rename
  put("romfs.c/keep", text_bytes("x"));
  p = cmd({"source", "a.htm"}).env(preload()).env(kNoTmpfileNoLinks).env(kAsanOrder).run();
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(text_of(slurp(path("romfs.h"))), "old header");
  EXPECT_EQ(listing(), (std::set<std::string>{"a.htm", "romfs.h", "romfs.c"}));
}

// list reads no more than an image can hold: a 1 TiB sparse file fails
// cleanly in a few megabytes.
TEST_F(Safety, ListOfAHugeFileIsBounded) {
  ASSERT_EQ(truncate(put("huge.rom", {}).c_str(), 1ll << 40), 0);
  rusage usage;
  const Proc p = cmd({"list", "huge.rom"}).run(&usage);
  EXPECT_EQ(p.status, 1) << p.err;
  EXPECT_TRUE(contains(p.err, "fyrnpack: huge.rom: damaged image: no end marker within the first ")) << p.err;
  EXPECT_TRUE(contains(p.err, "fyrnpack: huge.rom: the image is 1099511627776 bytes")) << p.err;
  EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "KiB";  // the sanitizer build's runtime included
}

// Crafted images whose names carry terminal controls: neither the listing
// nor the damage and warning messages pass a control character through.
TEST_F(Safety, HostileNamesReachNoTerminalRaw) {
  const std::string evil = "\x1b]0;PWNED\x07\x1b[2J";
  const std::string c1 =
      "b\xc2\x9b"
      "2J";
  const std::string forged = "\x1b[2J\nfyrnpack: ok";
  const auto image_of = [](const std::vector<std::pair<std::uint32_t, std::string>> &records, int shift) {
    Bytes image;
    std::uint32_t start = static_cast<std::uint32_t>(31 * records.size() + 2 + shift);
    std::uint16_t check = 7;  // a wrong check field in the first record: a warning
    for (const auto &[len, name] : records) {
      Bytes r(31, 0);
      for (int i = 0; i < 4; ++i) r[i] = static_cast<unsigned char>(len >> (8 * i));
      for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<unsigned char>(start >> (8 * i));
      r[8] = static_cast<unsigned char>(check);
      check = static_cast<std::uint16_t>(image.size() / 31 + 1);
      std::memcpy(&r[11], name.data(), name.size());
      image.insert(image.end(), r.begin(), r.end());
      start += len;
    }
    image.push_back(0xFF);
    image.push_back(0xFF);
    for (const auto &record : records) image.resize(image.size() + record.first, 'x');
    return image;
  };
  put("warned.rom", image_of({{1, evil}, {1, c1}}, 0));
  put("damaged.rom", image_of({{1, forged}}, 1));  // its start is one off: damage naming it
  std::string listed, err;
  for (const char *image : {"warned.rom", "damaged.rom"}) {
    const std::string out = path("../out");
    const std::string cmdline = "cd " + quote(dir_) + " && " + quote(FYRNPACK_BIN) + " list " + image + " >" +
                                quote(out) + " 2>>" + quote(out + ".err");
    const int status = std::system(cmdline.c_str());
    // A warning lists the image; damage refuses it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (std::string(image) == "damaged.rom" ? 1 : 0)) << image;
    listed += text_of(slurp(out));
    ::unlink(out.c_str());
  }
  err = text_of(slurp(path("../out.err")));
  ::unlink(path("../out.err").c_str());
  for (const std::string *text : {&listed, &err}) {
    for (std::size_t i = 0; i < text->size(); ++i) {
      const unsigned char ch = static_cast<unsigned char>((*text)[i]);
      EXPECT_TRUE(ch >= 0x20 ? ch != 0x7F : ch == '\n' || ch == '\t') << "byte " << int(ch) << " in " << *text;
      if (ch == 0xC2 && i + 1 < text->size()) {
        EXPECT_GT(static_cast<unsigned char>((*text)[i + 1]), 0x9F);
      }
    }
  }
  EXPECT_EQ(listed,
            "1\t\\x1b]0;PWNED\\x07\\x1b[2J\t1\t64\t0x08004e24\n"
            "2\tb\\xc2\\x9b2J\t1\t65\t0x08004e25\n");
  EXPECT_TRUE(contains(err, "fyrnpack: warned.rom: warning: record 1: check field is 7")) << err;
  EXPECT_TRUE(contains(err, "fyrnpack: damaged.rom: damaged image: record 1 (\\x1b[2J\\x0afyrnpack: ok): start is 34"))
      << err;
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line.rfind("fyrnpack: warned.rom: ", 0) == 0 || line.rfind("fyrnpack: damaged.rom: ", 0) == 0) << line;
  }
}

// A run whose depfile cannot be written (read-only, a folder, a name with a
// line end or a character Make would act on) fails before anything is
// replaced: the image and the pair keep their earlier bytes.
TEST_F(Safety, FailedDepfileReplacesNothing) {
  put("a.htm", text_bytes("abc"));
  put("ro.d", text_bytes("old dep"));
  ASSERT_EQ(chmod(path("ro.d").c_str(), 0444), 0);
  ASSERT_EQ(mkdir(path("folder.d").c_str(), 0755), 0);
  put("nl\nx.htm", text_bytes("x"));
  put("s;date>P;:.htm", text_bytes("x"));
  const struct {
    std::vector<std::string> extra;
    const char *message;
  } cases[] = {
      {{"--depfile", "ro.d", "a.htm"}, "ro.d: the file is read-only"},
      {{"--depfile", "folder.d", "a.htm"}, "folder.d: Is a directory"},
      {{"--depfile", "out.d", "a.htm", "nl\nx.htm"}, "holds a line end"},
      {{"--depfile", "out.d", "a.htm", "s;date>P;:.htm"}, "holds ';'"},
  };
  for (const char *command : {"image", "source"}) {
    put("qorweb.rom", text_bytes("old image"));
    put("romfs.h", text_bytes("old header"));
    put("romfs.c", text_bytes("old source"));
    const std::set<std::string> before = listing();
    for (const auto &c : cases) {
      std::vector<std::string> args = {command};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      const Proc p = cmd(args).run();
      EXPECT_EQ(p.status, 1) << command << " " << c.message << ": " << p.err;
      EXPECT_TRUE(contains(p.err, c.message)) << p.err;
      EXPECT_EQ(text_of(slurp(path("qorweb.rom"))), "old image");
      EXPECT_EQ(text_of(slurp(path("romfs.h"))), "old header");
      EXPECT_EQ(text_of(slurp(path("romfs.c"))), "old source");
      EXPECT_EQ(text_of(slurp(path("ro.d"))), "old dep");
      EXPECT_EQ(listing(), before) << command << " " << c.message;
    }
  }
}

// Two runs into one folder, the first held just after it first lets go of
// the folder's lock (a delay hook in the preloaded shim), the second run
// going ahead meanwhile: the first committed both its outputs under one
// lock, so the image and the depfile left are one run's.
TEST_F(Safety, ImageAndDepfileCommitTogether) {
  put("first.htm", pattern_bytes(100, 1));
  put("second.htm", pattern_bytes(200, 2));
  put("out.rom", text_bytes("old"));  // so that both outputs are renamed into place
  put("out.d", text_bytes("old"));
  Cmd held = cmd({"image", "-o", "out.rom", "--depfile", "out.d", "first.htm"});
  held.env(preload()).env("FS_FAULTS=pause-after-unlock").env("FS_FAULTS_MS=1500").env(kAsanOrder);
  Proc a = held.start();
  // Until the first run has committed its image.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (slurp(path("out.rom")).size() == 3 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const Proc b = cmd({"image", "-o", "out.rom", "--depfile", "out.d", "second.htm"}).run();
  held.wait(a);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string dep = text_of(slurp(path("out.d")));
  const std::size_t image = slurp(path("out.rom")).size();
  EXPECT_EQ(image, 33u + 200) << "the second run's image";
  EXPECT_TRUE(contains(dep, "second.htm")) << "the second run's depfile beside it: " << dep;
}

// SIGKILL between the pair's two renames (the shim kills the process after
// the first): a mixed pair cannot compile, since romfs.c checks the mark its
// own romfs.h carries; a whole pair compiles.
TEST_F(Safety, PairKilledBetweenItsRenamesDoesNotCompileMixed) {
  put("one.h",
      text_bytes("typedef unsigned char u_char; typedef unsigned int u_int; typedef const u_char code_area;\n"));
  put("two.h",
      text_bytes("typedef unsigned char u_char; typedef unsigned int u_int; typedef const u_char code_area;\n"));
  put("a.htm", text_bytes("first"));
  put("b.htm", text_bytes("second"));
  ASSERT_EQ(cmd({"source", "-t", "one.h", "a.htm"}).run().status, 0);
  for (const char *faults : {"FS_FAULTS=kill-after-rename", "FS_FAULTS=kill-after-rename,no-tmpfile",
                             "FS_FAULTS=kill-after-rename,no-tmpfile,no-links"}) {
    const Proc killed = cmd({"source", "-t", "two.h", "b.htm"}).env(preload()).env(faults).env(kAsanOrder).run();
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    const bool header_new = contains(text_of(slurp(path("romfs.h"))), "two.h");
    const bool source_new = contains(text_of(slurp(path("romfs.c"))), "b.htm");
    const std::string compile = "cd " + quote(dir_) + " && " SYSTEM_CC " -c romfs.c -o /dev/null 2>/dev/null";
    const bool compiles = std::system(compile.c_str()) == 0;
    EXPECT_EQ(compiles, header_new == source_new)
        << faults << ": header new " << header_new << ", source new " << source_new;
    EXPECT_NE(header_new, source_new) << "the kill should land between the renames";
    // A later run puts a whole pair back.
    ASSERT_EQ(cmd({"source", "-t", "one.h", "a.htm"}).run().status, 0);
    EXPECT_EQ(std::system(compile.c_str()), 0);
  }
}

// A link made inside the target folder while extract runs (the shim runs
// the command at the first file created) is replaced, never written through.
// 600 records under a 256-descriptor limit: one descriptor at a time.
TEST_F(Safety, ExtractNeverLeavesItsFolder) {
  std::vector<std::string> names;
  for (int k = 0; k < 600; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.htm", k);
    names.push_back(put(name, pattern_bytes(10, static_cast<unsigned>(k))));
  }
  ASSERT_TRUE(fyrnpack::make_rom_image(names, path("site.rom"), nullptr).ok);
  for (const std::string &n : names) ::unlink(n.c_str());
  ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
  for (const bool few_descriptors : {false, true}) {
    const std::string into = few_descriptors ? "y" : "x";
    ASSERT_EQ(mkdir(path(into).c_str(), 0755), 0);
    Cmd c = cmd({"extract", "-C", into, "site.rom"});
    if (few_descriptors) {
      put(into + "/f000.htm", text_bytes("old"));  // replaced, keeping its mode
      ASSERT_EQ(chmod(path(into + "/f000.htm").c_str(), 0640), 0);
      c.prefix({"prlimit", "--nofile=256:256", "--"});
    } else {
      c.env(preload()).env("FS_FAULTS=run-at-create").env("FS_FAULTS_RUN=ln -s ../outside/pwned.htm x/f599.htm");
    }
    const Proc p = c.env(kAsanOrder).run();
    EXPECT_EQ(p.status, 0) << into << ": " << p.err;
    EXPECT_FALSE(exists(path("outside/pwned.htm")));
    struct stat st;
    ASSERT_EQ(lstat(path(into + "/f599.htm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(slurp(path(into + "/f599.htm")), pattern_bytes(10, 599));
    if (few_descriptors) {
      EXPECT_EQ(slurp(path("y/f000.htm")), pattern_bytes(10, 0));
      EXPECT_EQ(mode_of("y/f000.htm"), 0640u);
    }
    ScratchDir::dir_ += "/" + into;
    EXPECT_EQ(listing().size(), 600u) << "no staging folder left";
    ScratchDir::dir_.resize(ScratchDir::dir_.size() - 2);
  }
}

// Standard input that never ends (/dev/zero) is read only as far as a file
// would be; a source run over 4 GiB of contents is refused at once, as the
// image is.
TEST_F(Safety, EndlessInputsAreBounded) {
  for (const char *command : {"list", "extract"}) {
    const Proc p =
        cmd({command, "-"}).prefix({"timeout", "-s", "KILL", "10", "sh", "-c", "exec \"$0\" \"$@\" </dev/zero"}).run();
    EXPECT_EQ(p.status, 1) << command << ": " << p.err;
    EXPECT_TRUE(contains(p.err, "fyrnpack: standard input: reading stopped after")) << p.err;
  }
  ASSERT_EQ(truncate(put("huge.bin", {}).c_str(), 5ll << 30), 0);
  const Proc p = cmd({"source", "huge.bin"}).prefix({"timeout", "-s", "KILL", "10"}).run();
  EXPECT_EQ(p.status, 1) << p.err;
  EXPECT_TRUE(contains(p.err, "huge.bin: the contents would pass 4 GiB")) << p.err;
  EXPECT_FALSE(exists(path("romfs.c")));
}

}  // namespace

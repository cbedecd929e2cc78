// The binary image writer and the image checker.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "fyrnpack.h"
#include "rom_format.h"
#include "tool_fixture.h"

using namespace fyrnpack;

namespace {

// Keeps the result of one run together with the progress values in the order they were reported,
// so a test can compare both.
struct ImageRun {
  Outcome outcome;
  std::vector<int> progress;
};

// The callback appends to the local run while make_rom_image works; outcome is filled in when that
// call returns. A run that fails part way therefore still shows the progress it had reached.
ImageRun make_image(const std::vector<std::string> &files, const std::string &out) {
  ImageRun run;
  run.outcome = make_rom_image(files, out, [&](int p) { run.progress.push_back(p); });
  return run;
}

// Appends one 31-byte directory record: length and start as four bytes each, check as two, low
// byte first, then a zero byte and a 20-byte name field. A length of 300, 0x12C, becomes 2C 01 00
// 00. The name must not exceed 20 bytes, because it is copied into a field of that size.
void append_record(Bytes &b, std::uint32_t len, std::uint32_t start, std::uint16_t check, const std::string &name) {
  const unsigned char head[11] = {static_cast<unsigned char>(len),
                                  static_cast<unsigned char>(len >> 8),
                                  static_cast<unsigned char>(len >> 16),
                                  static_cast<unsigned char>(len >> 24),
                                  static_cast<unsigned char>(start),
                                  static_cast<unsigned char>(start >> 8),
                                  static_cast<unsigned char>(start >> 16),
                                  static_cast<unsigned char>(start >> 24),
                                  static_cast<unsigned char>(check),
                                  static_cast<unsigned char>(check >> 8),
                                  0};
  b.insert(b.end(), head, head + 11);
  // Starting from zeros supplies both the padding and the NUL after names of up to 19 bytes.
  Bytes field(20, 0);
  std::memcpy(field.data(), name.data(), name.size());
  b.insert(b.end(), field.begin(), field.end());
}

using RomImage = ScratchDir;

TEST_F(RomImage, TwoFileExampleByteForByte) {
  // The expected bytes are spelled out here without append_record, so a mistake in that helper
  // cannot hide one in the writer.
  const Bytes index = pattern_bytes(100, 1), logo = pattern_bytes(300, 2);
  const std::string a = put("Index.htm", index), b = put("logo.gif", logo);
  const ImageRun run = make_image({a, b}, path("qorweb.rom"));
  ASSERT_TRUE(run.outcome.ok) << run.outcome.error;
  EXPECT_TRUE(run.outcome.warnings.empty());

  // Two 31-byte records and the two-byte end marker take 64 bytes, so the first file starts at
  // 0x40. The second starts at 64 + 100 = 164, 0xA4, and its length of 300 is 2C 01.
  Bytes want = {0x64, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // A char array initialised from a shorter literal is filled up with zeros, which gives the whole
  // 20-byte field.
  const char n1[20] = "index.htm";
  want.insert(want.end(), n1, n1 + 20);
  const unsigned char r2[11] = {0x2C, 0x01, 0x00, 0x00, 0xA4, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  want.insert(want.end(), r2, r2 + 11);
  const char n2[20] = "logo.gif";
  want.insert(want.end(), n2, n2 + 20);
  want.push_back(0xFF);
  want.push_back(0xFF);
  want.insert(want.end(), index.begin(), index.end());
  want.insert(want.end(), logo.begin(), logo.end());
  ASSERT_EQ(want.size(), 464u);
  EXPECT_EQ(slurp(path("qorweb.rom")), want);
  // There is one report for each file at the share done so far, 0/2 and 1/2, and a closing 100.
  EXPECT_EQ(run.progress, (std::vector<int>{0, 50, 100}));
  // The input keeps its capital letter on disk, as lower-casing applies to the name in the record.
  // The exact listing also shows that no temporary file remains.
  EXPECT_EQ(listing(), (std::set<std::string>{"Index.htm", "logo.gif", "qorweb.rom"}));
}

TEST_F(RomImage, OneEmptyFileGives33Bytes) {
  const ImageRun run = make_image({put("empty.txt", {})}, path("out.rom"));
  ASSERT_TRUE(run.outcome.ok) << run.outcome.error;
  Bytes want;
  // One record and the marker make 33 bytes. The start of an empty file is still filled in, and
  // here it equals the size of the image.
  append_record(want, 0, 33, 0, "empty.txt");
  want.push_back(0xFF);
  want.push_back(0xFF);
  EXPECT_EQ(slurp(path("out.rom")), want);
  EXPECT_EQ(run.progress, (std::vector<int>{0, 100}));
}

TEST_F(RomImage, DuplicatesEmptyFilesAndListedPaths) {
  // A file whose name holds backslashes is named by its last component but
  // opened under the listed path; an empty file takes the next file's start.
  const Bytes data = text_bytes("hello");
  // A backslash is an ordinary character in a POSIX file name, so this is one file in the scratch
  // folder and not a path through folders.
  const std::string dos = put("C:\\web\\Index.HTM", data);
  const std::string plain = put("README", text_bytes("r"));
  const std::string empty = put("Nothing", {});
  // Listing the same file twice must give two records, each with its own copy of the contents;
  // equal names are not merged.
  const ImageRun run = make_image({dos, dos, empty, plain}, path("x.rom"));
  ASSERT_TRUE(run.outcome.ok) << run.outcome.error;
  EXPECT_EQ(run.progress, (std::vector<int>{0, 25, 50, 75, 100}));

  const Bytes image = slurp(path("x.rom"));
  const ImageReport report = check_rom_image(image);
  ASSERT_TRUE(report.ok()) << report.damage.front();
  ASSERT_EQ(report.records.size(), 4u);
  // Contents begin after four records and the marker, at 126. The starts are then 126, 131, 136
  // and 136: the empty third file adds nothing, so the fourth shares its start.
  const std::uint32_t data_start = 4 * 31 + 2;
  const struct {
    const char *name;
    std::uint32_t len, start;
  } want[] = {{"index.htm", 5, data_start},
              {"index.htm", 5, data_start + 5},
              {"nothing", 0, data_start + 10},
              {"readme", 1, data_start + 10}};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(report.records[k].name, want[k].name) << k;
    EXPECT_EQ(report.records[k].len, want[k].len) << k;
    EXPECT_EQ(report.records[k].start, want[k].start) << k;
    // The check value is the position of the record in the list, counted from 0.
    EXPECT_EQ(report.records[k].check, k) << k;
  }
  EXPECT_EQ(std::string(image.begin() + data_start, image.end()), "hellohellor");
}

// Either kind of slash separates, and the last one of either kind decides. The characters @ [ `
// and { lie just outside the letter ranges in ASCII, so they catch a range that is off by one, and
// the two bytes above 0x7F must pass through unchanged.
TEST(RomEntryName, LastComponentLowerCased) {
  const struct {
    const char *path, *name;
  } cases[] = {
      {"C:\\web\\Index.HTM", "index.htm"},
      {"/srv/www/LOGO.GIF", "logo.gif"},
      {"NoSeparator.Txt", "noseparator.txt"},
      {"mixed/dir\\Last", "last"},
      {"a\\b/Last2", "last2"},
      {"/x/\xC3\x84Z[@]`{.htm", "\xC3\x84z[@]`{.htm"},  // only A to Z change
  };
  for (const auto &c : cases) EXPECT_EQ(rom_entry_name(c.path), c.name) << c.path;
  // path_file_name cuts at the same separators but leaves the case alone.
  EXPECT_EQ(path_file_name("C:\\web\\A.txt"), "A.txt");
}

// Nineteen is the longest name accepted, since the 20-byte field needs a NUL at its end. The name
// fills bytes 11 to 29 of the record and the NUL is byte 30.
TEST_F(RomImage, NineteenByteNameFillsTheField) {
  const std::string name19 = "abcdefghij123456789";
  const ImageRun run = make_image({put(name19, text_bytes("x"))}, path("o.rom"));
  ASSERT_TRUE(run.outcome.ok) << run.outcome.error;
  const Bytes image = slurp(path("o.rom"));
  EXPECT_EQ(std::string(image.begin() + 11, image.begin() + 30), name19);
  EXPECT_EQ(image[30], 0);
}

// Pins the order of the arithmetic: divide as doubles, multiply by 100, then cut off the fraction.
// Computing in integers or rounding would give other values for some counts.
TEST_F(RomImage, ProgressTruncatesTheDoubleQuotient) {
  const std::string f = put("f", {});
  for (std::size_t n : {1u, 3u, 100u}) {
    const ImageRun run = make_image(std::vector<std::string>(n, f), path("p.rom"));
    ASSERT_TRUE(run.outcome.ok) << run.outcome.error;
    ASSERT_EQ(run.progress.size(), n + 1);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_EQ(run.progress[k], static_cast<int>(static_cast<double>(k) / static_cast<double>(n) * 100.0));
    }
    EXPECT_EQ(run.progress.back(), 100);
    if (n == 3) {
      EXPECT_EQ(run.progress, (std::vector<int>{0, 33, 66, 100}));
    }
    if (n == 100) {
      // 29 / 100 is slightly less than 0.29 as a double, so times 100 it gives 28.999... and is
      // cut to 28. Integer arithmetic would give 29.
      EXPECT_EQ(run.progress[29], 28);
    }
  }
}

// The check field has 16 bits, so record 65536 starts again at 0 and record 69999 holds 4463. An
// empty file keeps the image down to its directory, 70000 * 31 + 2 = 2170002 bytes.
TEST_F(RomImage, CheckWrapsAfter65536Records) {
  const std::string f = put("e", {});
  const ImageRun run = make_image(std::vector<std::string>(70000, f), path("big.rom"));
  ASSERT_TRUE(run.outcome.ok) << run.outcome.error;
  ASSERT_EQ(run.outcome.warnings.size(), 1u);  // 70000 records do not fit the board
  EXPECT_NE(run.outcome.warnings[0].find("does not fit"), std::string::npos);
  const Bytes image = slurp(path("big.rom"));
  ASSERT_EQ(image.size(), 70000u * 31 + 2);
  // Reads the two check bytes at offset 8 of record k, low byte first. The shift binds tighter
  // than the |, so no parentheses are needed.
  auto check_at = [&](std::size_t k) { return image[31 * k + 8] | image[31 * k + 9] << 8; };
  EXPECT_EQ(check_at(65535), 65535);
  EXPECT_EQ(check_at(65536), 0);
  EXPECT_EQ(check_at(69999), 69999 - 65536);
  // The writer treats the excess size as a warning and still succeeds, while the checker counts it
  // as damage. The wrapped check values must not draw a warning.
  const ImageReport report = check_rom_image(image);
  EXPECT_EQ(report.records.size(), 70000u);
  EXPECT_TRUE(report.warnings.empty());
  ASSERT_EQ(report.damage.size(), 1u);  // only the length
  EXPECT_NE(report.damage[0].find("more than the board's ROM region of 111132 bytes; it does not fit the flash"),
            std::string::npos);
}

// Refusals and file errors: nothing is written, an earlier output stays as it
// was, and no temporary file is left in the folder.
TEST_F(RomImage, FailedRunsLeaveTheOutputUntouched) {
  const Bytes old = text_bytes("previous image");
  const std::string good = put("good.htm", text_bytes("content"));
  // Twenty bytes, one more than the field can hold with its NUL.
  const std::string long_name = put("a-name-of-twenty-byt", text_bytes("y"));
  // A length of 65535 is stored as FF FF 00 00, so a reader walking the records would take the
  // first two bytes for the end marker.
  const std::string endmark = put("endmark.bin", Bytes(65535, 0));
  mkdir(path("folder").c_str(), 0755);
  mkfifo(path("pipe").c_str(), 0644);
  const struct {
    std::vector<std::string> files;
    std::string culprit, reason;
  } cases[] = {
      {{good, long_name}, long_name, "at most 19 bytes"},
      {{good, endmark}, endmark, "end marker"},
      {{good, path("missing.htm")}, path("missing.htm"), "No such file or directory"},
      {{good, path("folder")}, path("folder"), "Is a directory"},
      {{good, path("pipe")}, path("pipe"), "not a regular file"},  // refused, not waited on
  };
  for (const auto &c : cases) {
    // Puts the old image back for each case, so the comparison below does not depend on the case
    // before.
    const std::string out = put("qorweb.rom", old);
    const ImageRun run = make_image(c.files, out);
    EXPECT_FALSE(run.outcome.ok) << c.culprit;
    // rfind with position 0 matches at the start alone, so the message has to begin with the path
    // of the file at fault.
    EXPECT_EQ(run.outcome.error.rfind(c.culprit + ":", 0), 0u) << run.outcome.error;
    EXPECT_NE(run.outcome.error.find(c.reason), std::string::npos) << run.outcome.error;
    // No progress at all means the bad file was found before copying began, even though a good
    // file stands ahead of it in the list.
    EXPECT_TRUE(run.progress.empty()) << c.culprit;
    EXPECT_EQ(slurp(out), old) << c.culprit;
    EXPECT_EQ(listing(), (std::set<std::string>{"good.htm", "a-name-of-twenty-byt", "endmark.bin", "folder", "pipe",
                                                "qorweb.rom"}));
  }
}

TEST_F(RomImage, OutputErrorsNameTheOutput) {
  const std::string good = put("good.htm", text_bytes("content"));
  // A null callback is accepted, for callers who want no progress.
  const Outcome missing_dir = make_rom_image({good}, path("no/such/dir/out.rom"), nullptr);
  EXPECT_FALSE(missing_dir.ok);
  EXPECT_EQ(missing_dir.error, path("no/such/dir/out.rom") + ": No such file or directory");
  const Outcome dir_output = make_rom_image({good}, dir_, nullptr);
  EXPECT_FALSE(dir_output.ok);
  EXPECT_EQ(dir_output.error, dir_ + ": Is a directory");

  // Neither a socket nor a loop of links is an output.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = path("sock");
  // sun_path is a short fixed array, so a long scratch path would not fit. Requiring a smaller
  // size leaves room for the NUL copied below.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // Binding creates the socket's name in the folder. Closing the descriptor later does not remove
  // it, which is why the listing still holds it.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // Each link names the other, so following either one fails with ELOOP. A link can be made before
  // its target exists.
  ASSERT_EQ(symlink("loop-b", path("loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", path("loop-b").c_str()), 0);
  const Outcome to_socket = make_rom_image({good}, sock_path, nullptr);
  close(sock);
  EXPECT_EQ(to_socket.error, sock_path + ": not a regular file, FIFO or character device");
  EXPECT_EQ(make_rom_image({good}, path("loop-a"), nullptr).error,
            path("loop-a") + ": Too many levels of symbolic links");
  EXPECT_EQ(listing(), (std::set<std::string>{"good.htm", "sock", "loop-a", "loop-b"}));
  // An empty list of files is refused.
  EXPECT_FALSE(make_rom_image({}, path("o.rom"), nullptr).ok);
}

TEST_F(RomImage, FileChangingBetweenPassesFails) {
  const std::string a = put("a", text_bytes("aaaa")), b = put("b", text_bytes("bbbb"));
  // Tries a file that grew from 4 to 5 bytes and one that shrank to 2. The records written ahead
  // of the contents already hold the old length, so either change would make them wrong.
  for (const Bytes &later : {text_bytes("bbbbb"), text_bytes("bb")}) {
    // The previous round left the file changed; it must have 4 bytes again when the sizes are
    // taken.
    put("b", text_bytes("bbbb"));
    const Outcome o = make_rom_image({a, b}, path("o.rom"), [&](int p) {
      if (p == 0) put("b", later);  // after file 0 is copied, before file 1 is read again
    });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error.rfind(b + ": the file changed size", 0), 0u) << o.error;
    EXPECT_FALSE(exists(path("o.rom")));
  }
  EXPECT_EQ(listing(), (std::set<std::string>{"a", "b"}));
}

TEST_F(RomImage, ReplacesAnOldImageKeepingItsPermissions) {
  const std::string out = put("qorweb.rom", text_bytes("old"));
  // 0640 differs from what a new file gets under the common umask of 022, which is 0644, so the
  // test can tell kept permissions from fresh ones.
  chmod(out.c_str(), 0640);
  ASSERT_TRUE(make_rom_image({put("n", text_bytes("new"))}, out, nullptr).ok);
  EXPECT_EQ(slurp(out).size(), 31u + 2 + 3);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(RomImage, NewOutputTakesTheUmask) {
  // The umask belongs to the whole process, so it is put back before the first assertion that
  // could leave the test. A new file should get 0666 without the bits of 027, which is 0640.
  const mode_t old_mask = umask(027);
  const Outcome o = make_rom_image({put("n", text_bytes("new"))}, path("fresh.rom"), nullptr);
  umask(old_mask);
  ASSERT_TRUE(o.ok) << o.error;
  struct stat st;
  ASSERT_EQ(stat(path("fresh.rom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Hidden names (temporary files, backups) left in `folder`.
std::set<std::string> hidden_names(const std::string &folder) {
  std::set<std::string> names;
  // A folder that cannot be opened gives an empty set, the same as one without hidden names.
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n[0] == '.' && n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

// Gives the text stored in the link without following it. readlink adds no NUL, so the string is
// built from the returned length. For anything that is not a link the result is a fixed phrase
// that matches none of the expected texts.
std::string link_text(const std::string &link) {
  char text[4096];
  const ssize_t n = readlink(link.c_str(), text, sizeof text);
  return n < 0 ? std::string("(not a link)") : std::string(text, static_cast<std::size_t>(n));
}

// An output name that is a symbolic link stays a link; the file it leads to
// gets the image (or is created, when the link dangles), keeping its mode.
TEST_F(RomImage, WritesThroughSymbolicLinks) {
  const std::string a = put("a.htm", pattern_bytes(3000, 1)), b = put("b.htm", text_bytes("bbbb"));
  ASSERT_TRUE(make_rom_image({a, b}, path("want.rom"), nullptr).ok);
  const Bytes want = slurp(path("want.rom"));
  const Bytes old = text_bytes("old image");
  mkdir(path("sub").c_str(), 0755);
  // link is the output name given to the writer, text is what the link stores, and file is where
  // the image should end up.
  const struct {
    std::string link, text, file;
  } cases[] = {
      {"same.rom", "real.rom", "real.rom"},
      {"into-sub.rom", "sub/real.rom", "sub/real.rom"},
      {"chain.rom", "same.rom", "real.rom"},  // a link to a link
      {"absolute.rom", path("sub/real.rom"), "sub/real.rom"},
      {"sub/up.rom", "../real.rom", "real.rom"},  // read relative to the link's folder
      {"dangling.rom", "sub/new.rom", "sub/new.rom"},
      {"dangling-chain.rom", "dangling.rom", "sub/new.rom"},
  };
  for (const auto &c : cases) ASSERT_EQ(symlink(c.text.c_str(), path(c.link).c_str()), 0) << c.link;
  for (const auto &c : cases) {
    // Each round starts with old contents in both existing targets and without sub/new.rom.
    // Without the unlink, the file made through dangling.rom would still be there and
    // dangling-chain.rom would no longer dangle.
    put("real.rom", old);
    chmod(path("real.rom").c_str(), 0640);
    put("sub/real.rom", old);
    unlink(path("sub/new.rom").c_str());
    const Outcome o = make_rom_image({a, b}, path(c.link), nullptr);
    ASSERT_TRUE(o.ok) << c.link << ": " << o.error;
    EXPECT_EQ(link_text(path(c.link)), c.text) << c.link;
    EXPECT_EQ(slurp(path(c.file)), want) << c.link;
    struct stat st;
    // Checked in each round: where real.rom is the target its mode must survive the replacement,
    // and elsewhere it must not have been touched.
    ASSERT_EQ(stat(path("real.rom").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << c.link;
    // A temporary file could be left beside the link or beside its target, so both folders are
    // searched.
    EXPECT_EQ(hidden_names(dir_), std::set<std::string>()) << c.link;
    EXPECT_EQ(hidden_names(path("sub")), std::set<std::string>()) << c.link;
  }

  // A run that fails once the image is being written leaves the linked file
  // as it was, and no temporary file beside it.
  put("sub/real.rom", old);
  const Outcome o = make_rom_image({a, b}, path("into-sub.rom"), [&](int p) {
    if (p == 0) put("b.htm", text_bytes("longer than before"));
  });
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.error.rfind(b + ": the file changed size", 0), 0u) << o.error;
  EXPECT_EQ(link_text(path("into-sub.rom")), "sub/real.rom");
  EXPECT_EQ(slurp(path("sub/real.rom")), old);
  EXPECT_EQ(hidden_names(path("sub")), std::set<std::string>());
}

// Collects what is written into a FIFO. The FIFO is opened for reading at
// once (so a writer finds a reader) and read on a thread until the writer
// closes it, or closed early after `stop_after` bytes.
class FifoReader {
 public:
  // O_NONBLOCK lets the open return although no writer exists yet. The thread starts last, once
  // fd_ is set, and uses this object until it is joined.
  explicit FifoReader(const std::string &fifo, std::size_t stop_after = SIZE_MAX) {
    fd_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd_, 0) << fifo;
    thread_ = std::thread([this, stop_after] { run(stop_after); });
  }
  // Covers a test that returns before calling finish: destroying a thread that is still joinable
  // would end the program.
  ~FifoReader() {
    if (thread_.joinable()) thread_.join();
  }
  // Joining first means the thread no longer touches data_ when it is copied. Call it once, as a
  // second join throws.
  Bytes finish() {
    thread_.join();
    return data_;
  }

 private:
  void run(std::size_t stop_after) {
    // The time limit ends the thread if no writer turns up, so that a failing test does not hang
    // in join.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    unsigned char buf[65536];
    while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
      // Before any writer has opened the FIFO, poll reports nothing.
      pollfd p = {fd_, POLLIN, 0};
      // The wait is limited to 100 ms so that the loop looks at the deadline again.
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0) continue;  // EAGAIN
      data_.insert(data_.end(), buf, buf + n);
      // A read of 0 means the writer has closed its end. The limit is tested after a whole read,
      // so with stop_after of 1 the data may hold up to 65536 bytes.
      if (n == 0 || data_.size() >= stop_after) break;
    }
    // Closing the only reader is what makes the next write fail with EPIPE.
    if (fd_ >= 0) close(fd_);
  }
  int fd_ = -1;
  Bytes data_;
  std::thread thread_;
};

// lstat does not follow links, so a link to a FIFO does not count as one.
bool is_fifo(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A FIFO is written straight into, as named or through a link, with the same
// bytes and progress as a file; it stays a FIFO.
TEST_F(RomImage, WritesIntoAFifo) {
  // 300000 bytes exceed the usual 64 KiB capacity of a Linux pipe, so the writer has to carry on
  // while the reader empties it.
  const std::string a = put("a.bin", pattern_bytes(300000, 1)), b = put("b.htm", text_bytes("bb"));
  const ImageRun file_run = make_image({a, b}, path("want.rom"));
  ASSERT_TRUE(file_run.outcome.ok);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("pipe", path("to-pipe").c_str()), 0);
  for (const char *name : {"pipe", "to-pipe"}) {
    // The reader must exist before the run, because the writer gives up on a FIFO that nobody has
    // open for reading.
    FifoReader reader(path("pipe"));
    const ImageRun run = make_image({a, b}, path(name));
    const Bytes got = reader.finish();
    ASSERT_TRUE(run.outcome.ok) << name << ": " << run.outcome.error;
    EXPECT_EQ(got, slurp(path("want.rom"))) << name;
    EXPECT_EQ(run.progress, file_run.progress) << name;
    EXPECT_TRUE(is_fifo(path("pipe"))) << name;
    EXPECT_EQ(link_text(path("to-pipe")), "pipe");
    EXPECT_EQ(listing(), (std::set<std::string>{"a.bin", "b.htm", "want.rom", "pipe", "to-pipe"})) << name;
  }
}

// A FIFO nobody reads fails the run at once instead of waiting for a reader;
// a reader that goes away part way gives "Broken pipe" (and no SIGPIPE, which
// would end this test program).
TEST_F(RomImage, FifoWithoutAReaderOrWhoseReaderLeaves) {
  // 4 MiB is far more than the pipe takes in at once, so the writer still has data left when the
  // reader leaves after its first read.
  const std::string a = put("a.bin", pattern_bytes(4 << 20, 1));
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0644), 0);
  const ImageRun lonely = make_image({a}, path("pipe"));
  EXPECT_FALSE(lonely.outcome.ok);
  EXPECT_EQ(lonely.outcome.error, path("pipe") + ": no process is reading from this FIFO");
  EXPECT_TRUE(lonely.progress.empty());
  EXPECT_TRUE(is_fifo(path("pipe")));

  FifoReader reader(path("pipe"), 1);
  const ImageRun left = make_image({a}, path("pipe"));
  reader.finish();
  EXPECT_FALSE(left.outcome.ok);
  EXPECT_EQ(left.outcome.error, path("pipe") + ": Broken pipe");
  EXPECT_TRUE(is_fifo(path("pipe")));
  EXPECT_EQ(listing(), (std::set<std::string>{"a.bin", "pipe"}));
}

TEST(RomImageCheck, FindsEachKindOfDamage) {
  // A sound two-file image (3 and 2 bytes), then broken copies of it.
  Bytes good;
  // The directory takes 2 * 31 + 2 = 64 bytes, so the contents start at 64 and, three bytes later,
  // at 67.
  append_record(good, 3, 64, 0, "a.htm");
  append_record(good, 2, 67, 1, "b.htm");
  good.push_back(0xFF);
  good.push_back(0xFF);
  for (char c : std::string("aaabb")) good.push_back(static_cast<unsigned char>(c));
  const ImageReport sound = check_rom_image(good);
  ASSERT_TRUE(sound.ok()) << sound.damage.front();
  ASSERT_EQ(sound.records.size(), 2u);
  EXPECT_EQ(sound.records[1].name, "b.htm");
  EXPECT_EQ(sound.records[1].start, 67u);

  // Applies one change to a fresh copy, so the cases do not affect each other.
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // damage is a piece of the expected message. Cutting at 62 bytes removes the marker and at 63
  // leaves half of it. In the patched copies, 31 is the offset of the second record, 4 that of a
  // start field and 11 that of a name.
  const struct {
    const char *what;
    Bytes image;
    const char *damage;
  } cases[] = {
      {"no end marker", Bytes(good.begin(), good.begin() + 62), "no end marker"},
      {"marker cut to one byte", Bytes(good.begin(), good.begin() + 63), "no end marker"},
      {"name without NUL", with([](Bytes &b) { std::memset(&b[31 + 11], 'x', 20); }), "no NUL"},
      {"first start wrong", with([](Bytes &b) { b[4] = 65; }), "expected 64"},
      {"gap between files", with([](Bytes &b) { b[31 + 4] = 68; }), "expected 67"},
      {"contents past the end", Bytes(good.begin(), good.end() - 1), "run past the end"},
      {"bytes after the last file", with([](Bytes &b) { b.push_back(0); }), "follow the last"},
      {"size reading as end marker", with([](Bytes &b) {
         // The second record's length now begins with FF FF, so the directory appears to end after
         // one record. The first file should then start at 31 + 2 = 33, but its record says 64.
         b[31] = 0xFF;
         b[32] = 0xFF;
       }),
       "expected 33"},
  };
  for (const auto &c : cases) {
    const ImageReport r = check_rom_image(c.image);
    ASSERT_FALSE(r.ok()) << c.what;
    // Later findings may follow from the first one, so the test looks at the first message.
    EXPECT_NE(r.damage[0].find(c.damage), std::string::npos) << c.what << ": " << r.damage[0];
  }

  // A check value that is not the record's position and a nonzero byte at offset 10 each give a
  // warning, but the image still counts as sound.
  const ImageReport odd = check_rom_image(with([](Bytes &b) {
    b[8] = 5;
    b[31 + 10] = 1;
  }));
  EXPECT_TRUE(odd.ok());
  EXPECT_EQ(odd.warnings.size(), 2u);

  Bytes too_long;
  // The contents alone have kRomSize bytes, so the 33 bytes ahead of them push the image over the
  // limit. Length and start agree with the real size, which leaves the excess as the single
  // finding.
  append_record(too_long, kRomSize, 33, 0, "big");
  too_long.push_back(0xFF);
  too_long.push_back(0xFF);
  too_long.resize(33 + kRomSize, 0);
  const ImageReport big = check_rom_image(too_long);
  ASSERT_EQ(big.damage.size(), 1u);
  EXPECT_NE(big.damage[0].find("more than the board's ROM region of 111132 bytes; it does not fit the flash"),
            std::string::npos);
}

}  // namespace

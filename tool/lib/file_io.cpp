#include "file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fyrnpack {

namespace {

// The clean-up table: the hidden temporary names that exist right now, each
// as a folder descriptor and a name inside it, so a signal handler can remove
// them with unlinkat alone. A slot is filled while it is marked busy and only
// then marked live, so the handler never reads half a name.
constexpr int kSlots = 64;
constexpr int kSlotFree = 0, kSlotBusy = 1, kSlotLive = 2;
struct TempSlot {
  std::atomic<int> state{kSlotFree};
  int dir_fd = -1;
  char name[NAME_MAX + 1] = {};
};
TempSlot g_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

std::atomic<int> g_lock_wait_ms{60000};

// The staging folder of an extraction: a hidden folder inside the target
// folder holding files named "0", "1", ... (and "b0", "b1", ... for the files
// they replace while the commit runs). `count` names have been handed out.
struct StagingSlot {
  std::atomic<bool> live{false};
  int dir_fd = -1;      // the target folder
  int staging_fd = -1;  // the staging folder
  char name[NAME_MAX + 1] = {};
  std::atomic<long> count{0};
};
StagingSlot g_staging;

// "N" or "bN" for the staging names: no allocation, for the signal handler.
void staged_name(long n, bool backup, char *out) {
  char digits[24];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  if (backup) *out++ = 'b';
  while (len > 0) *out++ = digits[--len];
  *out = '\0';
}

}  // namespace

// Empties and removes the staging folder, if there is one, and forgets it.
static void remove_temporary_files_of_staging() {
  if (!g_staging.live.load(std::memory_order_acquire)) return;
  char name[32];
  for (long n = 0, count = g_staging.count.load(); n < count; ++n) {
    for (bool backup : {false, true}) {
      staged_name(n, backup, name);
      ::unlinkat(g_staging.staging_fd, name, 0);
    }
  }
  ::unlinkat(g_staging.dir_fd, g_staging.name, AT_REMOVEDIR);
  g_staging.live.store(false, std::memory_order_release);
}

void remove_temporary_files() {
  for (TempSlot &slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) == kSlotLive) ::unlinkat(slot.dir_fd, slot.name, 0);
  }
  remove_temporary_files_of_staging();
}

namespace detail {

namespace {

constexpr std::size_t kOutputBuffer = 1 << 20;
constexpr std::size_t kSmallCopy = 64 << 10;  // copied through the buffer rather than in the kernel
constexpr int kMaxLinkHops = 40;              // as the kernel allows when it follows links

int register_temporary(int dir_fd, const std::string &name) {
  if (name.size() > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kSlotFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kSlotBusy)) {
      g_slots[i].dir_fd = dir_fd;
      std::memcpy(g_slots[i].name, name.c_str(), name.size() + 1);
      g_slots[i].state.store(kSlotLive, std::memory_order_release);
      return i;
    }
  }
  return -1;  // table full: the file is still removed on every path but a signal
}

void unregister_temporary(int slot) {
  if (slot >= 0) g_slots[slot].state.store(kSlotFree, std::memory_order_release);
}

// Holds back every asynchronous signal in this thread while a commit renames
// files, so a handler sees the outputs either all old or all new. Faults
// (SIGSEGV and its kin) stay deliverable.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, sig);
    ::pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;

 private:
  sigset_t old_;
};

std::string folder_of(const std::string &path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fail(std::string *error, std::string message) {
  *error = std::move(message);
  return false;
}

// Six letters and digits, different on every call in this process and
// unlikely to repeat across processes; O_EXCL or link() catch what repeats.
std::string random_suffix() {
  static std::atomic<std::uint64_t> counter{0};
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                    (static_cast<std::uint64_t>(::getpid()) << 12) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out(6, '0');
  for (char &c : out) {
    c = digits[x % 62];
    x /= 62;
  }
  return out;
}

// The longest name the file system of the folder `dir_fd` takes.
std::size_t name_limit(int dir_fd) {
  const long limit = ::fpathconf(dir_fd, _PC_NAME_MAX);
  return limit > 8 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// Calls `attempt` with hidden names ".NAME.XXXXXX" for `name` until one is
// not taken; `attempt` returns 0 or an errno value. NAME is cut short where
// the whole would pass the folder's name limit. Returns 0 with the name in
// *chosen, or the last errno value.
template <typename Attempt>
int with_unique_name(int dir_fd, const std::string &name, Attempt attempt, std::string *chosen) {
  const std::size_t limit = name_limit(dir_fd);
  const std::size_t room = limit - 8;  // the leading dot, the dot before the suffix, six characters
  const std::string prefix = "." + (name.size() > room ? name.substr(0, room) : name) + ".";
  int err = EEXIST;
  for (int tries = 0; tries < 100 && err == EEXIST; ++tries) {
    const std::string candidate = prefix + random_suffix();
    err = attempt(candidate);
    if (err == 0) *chosen = candidate;
  }
  return err;
}

// The path a dangling link `target` leads to, each link's text read relative
// to the folder the link is in, as the kernel would follow it when creating.
bool follow_dangling_link(const std::string &target, std::string *dest, std::string *error) {
  std::string path = target;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    char text[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    if (n < 0) return fail(error, file_error(target, errno));
    if (static_cast<std::size_t>(n) == sizeof text) return fail(error, file_error(target, ENAMETOOLONG));
    const std::string next(text, static_cast<std::size_t>(n));
    path = next[0] == '/' ? next : folder_of(path) + "/" + next;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(error, file_error(target, errno));
      *dest = path;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) return fail(error, target + ": changed while it was being opened");
  }
  return fail(error, file_error(target, ELOOP));
}

enum class OutputKind { kNew, kRegular, kFifo, kDevice };

// What the output name `target` refers to, and in *dest the path whose entry
// a commit replaces: the target itself, or the file its links lead to. For a
// regular file *st is its status.
bool resolve_output(const std::string &target, OutputKind *kind, std::string *dest, struct stat *st,
                    std::string *error) {
  *dest = target;
  if (::lstat(target.c_str(), st) != 0) {
    if (errno != ENOENT) return fail(error, file_error(target, errno));
    *kind = OutputKind::kNew;
    return true;
  }
  if (S_ISLNK(st->st_mode)) {
    if (::stat(target.c_str(), st) != 0) {
      if (errno != ENOENT) return fail(error, file_error(target, errno));
      *kind = OutputKind::kNew;
      return follow_dangling_link(target, dest, error);
    }
    if (S_ISREG(st->st_mode)) {
      char *real = ::realpath(target.c_str(), nullptr);
      if (real == nullptr) return fail(error, file_error(target, errno));
      *dest = real;
      std::free(real);
    }
  }
  if (S_ISDIR(st->st_mode)) return fail(error, file_error(target, EISDIR));
  if (S_ISREG(st->st_mode)) {
    *kind = OutputKind::kRegular;
  } else if (S_ISFIFO(st->st_mode)) {
    *kind = OutputKind::kFifo;
  } else if (S_ISCHR(st->st_mode)) {
    *kind = OutputKind::kDevice;
  } else {
    return fail(error, target + ": not a regular file, FIFO or character device");
  }
  return true;
}

// Blocks SIGPIPE in this thread while a FIFO is written, and takes back a
// SIGPIPE the write raised, so a reader that has gone away makes the write
// fail with EPIPE instead of ending the process (the dialog with it).
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalGuard() {
    sigset_t pending;
    if (!was_pending_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec no_wait = {0, 0};
      ::sigtimedwait(&pipe_, nullptr, &no_wait);
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalGuard(const PipeSignalGuard &) = delete;
  PipeSignalGuard &operator=(const PipeSignalGuard &) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

bool write_fd(int fd, const unsigned char *p, std::size_t left, const std::string &name, std::string *error) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(error, file_error(name, errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// An input must be a regular file: a FIFO or a device could block the run
// for ever.
bool check_regular_input(const std::string &path, const struct stat &st, std::string *error) {
  if (S_ISDIR(st.st_mode)) return fail(error, file_error(path, EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(error, path + ": not a regular file");
  return true;
}

// A file that reports 0 bytes but can be read (as /proc and some other
// kernel files do) has no size the image's directory could record.
bool check_size_known(const std::string &path, int fd, std::uint64_t size, std::string *error) {
  if (size != 0) return true;
  unsigned char probe;
  ssize_t n;
  do {
    n = ::pread(fd, &probe, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(error, file_error(path, errno));
  if (n > 0) return fail(error, path + ": its size is not known (the file reports 0 bytes but has contents)");
  return true;
}

bool clear_nonblock(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The process's umask, read without changing it where the kernel tells it.
mode_t current_umask() {
  if (FILE *status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(status);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// May the caller write the file `name` in `dir_fd`, as a shell redirect
// could? For root, which the kernel lets write anything, a file without any
// write bit (e.g. 0444) counts as protected, as rm and a careful cp treat it.
// A name that has gone since it was looked at (another run's commit moving
// its earlier file aside) protects nothing: the commit, under the folder's
// lock, puts the new file in its place.
bool may_write_file(int dir_fd, const std::string &name, const struct stat &st) {
  if (::geteuid() == 0 && (st.st_mode & 0222) == 0) return false;
  return ::faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT;
}

// May the caller put a new name into the folder (and, for `replaced`, take
// the name of the file there)? A sticky folder (such as /tmp) lets only the
// owner of a file or of the folder rename over it.
int folder_takes_names(int dir_fd, const struct stat *replaced) {
  if (::faccessat(dir_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
  struct stat dir;
  if (replaced != nullptr && ::geteuid() != 0 && ::fstat(dir_fd, &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 &&
      replaced->st_uid != ::geteuid() && dir.st_uid != ::geteuid()) {
    return EPERM;
  }
  return 0;
}

bool sleep_ms(int ms) {
  const timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  return ::nanosleep(&t, nullptr) == 0;
}

// An exclusive advisory lock on an output folder, held while a commit puts
// its files in place; another run's commit into the same folder waits for it.
// A folder that cannot be locked (opened without read permission, or a file
// system without flock) is committed into without the lock.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { release(); }
  FolderLock(const FolderLock &) = delete;
  FolderLock &operator=(const FolderLock &) = delete;

  bool take(int dir_fd, const std::string &target, std::string *error) {
    const int wait_ms = g_lock_wait_ms.load();
    int waited = 0, pause = 1;
    for (;;) {
      if (::flock(dir_fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = dir_fd;
        return true;
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return true;
      if (waited >= wait_ms) {
        return fail(error, target + ": another run kept its folder locked; gave up after " +
                               std::to_string((waited + 999) / 1000) + " s");
      }
      sleep_ms(pause);
      waited += pause;
      pause = pause < 32 ? pause * 2 : 32;
    }
  }
  void release() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// fsync, where the descriptor allows it: a folder opened only as a path, or a
// file system that has nothing to flush, is not an error.
bool sync_fd(int fd, const std::string &name, std::string *error) {
  if (::fsync(fd) == 0 || errno == EBADF || errno == EINVAL || errno == EROFS) return true;
  return fail(error, file_error(name, errno));
}

// Copies `len` bytes from offset 0 of `from` to offset 0 of `to`.
bool copy_whole(int from, int to, std::uint64_t len, const std::string &name, std::string *error) {
  loff_t in = 0, out = 0;
  bool kernel_copy = true;
  std::vector<unsigned char> buf;
  while (static_cast<std::uint64_t>(out) < len) {
    const std::uint64_t left = len - static_cast<std::uint64_t>(out);
    const std::size_t want = left < (1u << 30) ? static_cast<std::size_t>(left) : (1u << 30);
    if (kernel_copy) {
      const ssize_t n = ::copy_file_range(from, &in, to, &out, want, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && out == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernel_copy = false;
        continue;
      }
      return fail(error, n == 0 ? name + ": the temporary file ended early" : file_error(name, errno));
    }
    if (buf.empty()) buf.resize(kOutputBuffer);
    const std::size_t chunk = want < buf.size() ? want : buf.size();
    const ssize_t got = ::pread(from, buf.data(), chunk, in);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail(error, got == 0 ? name + ": the temporary file ended early" : file_error(name, errno));
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(got)) {
      const ssize_t put = ::pwrite(to, buf.data() + done, static_cast<std::size_t>(got) - done, out);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return fail(error, file_error(name, errno));
      done += static_cast<std::size_t>(put);
      out += put;
    }
    in += got;
  }
  return true;
}

}  // namespace

void set_lock_wait_ms(int ms) { g_lock_wait_ms.store(ms); }

std::string file_error(const std::string &path, int err) {
  struct stat st;
  if (err == ENOENT && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), &target[0], target.size());
    target.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return path + ": a broken symbolic link: it leads to " + target + ", which does not exist";
  }
  return path + ": " + std::strerror(err);
}

bool regular_file_size(const std::string &path, std::uint64_t *size, std::string *error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(error, file_error(path, errno));
  if (!check_regular_input(path, st, error)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  if (*size == 0) {
    InputFile probe;  // opening it looks at whether it really is empty
    return probe.reopen(path, error);
  }
  return true;
}

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string &path, std::string *error) {
  // Looked at before it is opened, so a FIFO or device is not opened at all;
  // opened without waiting and looked at again, in case it was swapped. Only
  // a regular file gets past that, and O_NONBLOCK does nothing to its reads,
  // so the flag stays.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(error, file_error(path, errno));
  if (!check_regular_input(path, st, error)) return false;
  return reopen(path, error);
}

bool InputFile::reopen(const std::string &path, std::string *error) {
  close();
  path_ = path;
  struct stat st;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) return fail(error, file_error(path, errno));
  if (::fstat(fd_, &st) != 0) {
    *error = file_error(path, errno);
    close();
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (!check_regular_input(path, st, error) || !check_size_known(path, fd_, size_, error)) {
    close();
    return false;
  }
  return true;
}

bool InputFile::read(void *buf, std::size_t len, std::size_t *got, std::string *error) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, len);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      *error = file_error(path_, errno);
      return false;
    }
  }
}

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string &target, std::string *error) { return create(target, WriteOptions(), error); }

bool OutputFile::create(const std::string &target, const WriteOptions &options, std::string *error) {
  discard();
  unchanged_ = false;
  target_ = target;
  options_ = options;
  warnings_.clear();
  OutputKind kind = OutputKind::kNew;
  struct stat st;
  if (!resolve_output(target, &kind, &dest_, &st, error)) return false;
  buffer_.clear();
  buffer_.reserve(kOutputBuffer);
  if (kind == OutputKind::kFifo || kind == OutputKind::kDevice) return open_direct(kind == OutputKind::kFifo, error);

  name_ = base_of(dest_);
  if (name_.empty()) return fail(error, file_error(target, ENOENT));
  if (!open_folder(error)) return false;
  replaces_ = kind == OutputKind::kRegular;
  if (!replaces_) {
    mode_ = 0666 & ~current_umask();
    const int err = folder_takes_names(dir_fd_, nullptr);
    if (err != 0) {
      *error = file_error(target, err) + " (cannot create a file in its folder)";
      discard();
      return false;
    }
    return create_temporary(error);
  }

  mode_ = st.st_mode & 0777;
  uid_ = st.st_uid;
  gid_ = st.st_gid;
  const bool writable = may_write_file(dir_fd_, name_, st);
  if (!writable && !options_.force) {
    *error = target + ": the file is read-only; --force replaces it";
    discard();
    return false;
  }
  if (folder_takes_names(dir_fd_, &st) == 0) return create_temporary(error);
  if (!writable) {
    *error = file_error(target, EACCES) + " (neither the file nor its folder is writable)";
    discard();
    return false;
  }
  // The folder takes no new name but the file may be written: rewrite it in
  // place, as the earlier writer did, from a spool file so that a run that
  // fails before its commit leaves the file as it was.
  place_fd_ = ::openat(dir_fd_, name_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat now;
  if (place_fd_ < 0 || ::fstat(place_fd_, &now) != 0) {
    *error = file_error(target, errno);
    discard();
    return false;
  }
  if (!S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
    *error = target + ": changed while it was being opened";
    discard();
    return false;
  }
  if (!create_spool(error)) return false;
  warnings_.push_back(target +
                      ": its folder does not let the file be replaced, so it was rewritten in place; "
                      "the replacement was not atomic");
  return true;
}

bool OutputFile::open_folder(std::string *error) {
  const std::string folder = folder_of(dest_);
  dir_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be searched but not read still takes names; it cannot
  // be locked or flushed then.
  if (dir_fd_ < 0 && errno == EACCES) dir_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    const int err = errno;
    discard();
    return fail(error, file_error(target_, err));
  }
  return true;
}

bool OutputFile::create_temporary(std::string *error) {
  // Without a name nobody else can open the file, and it vanishes with the
  // process whatever ends it.
  fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    way_ = OutputWay::kUnnamed;
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    *error = file_error(target_, errno);
    discard();
    return false;
  }
  // A hidden name, 0600 so no other user can open it, entered in the clean-up
  // table before any signal can come between.
  const SignalsHeld held;
  const int err = with_unique_name(
      dir_fd_, name_,
      [this](const std::string &candidate) {
        fd_ = ::openat(dir_fd_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd_ < 0 ? errno : 0;
      },
      &temp_);
  if (err != 0) {
    discard();
    return fail(error, file_error(target_, err));
  }
  slot_ = register_temporary(dir_fd_, temp_);
  way_ = OutputWay::kHidden;
  return true;
}

bool OutputFile::create_spool(std::string *error) {
  const char *tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::string templ = folder + "/.fyrnpack-spool.XXXXXX";
    const SignalsHeld held;
    fd_ = ::mkostemp(&templ[0], O_CLOEXEC);
    if (fd_ >= 0) ::unlink(templ.c_str());
  }
  if (fd_ < 0) {
    *error = file_error(target_, errno) + " (no spool file in " + folder + ")";
    discard();
    return false;
  }
  way_ = OutputWay::kInPlace;
  return true;
}

bool OutputFile::open_direct(bool fifo, std::string *error) {
  // O_NONBLOCK makes opening a FIFO that nobody reads fail with ENXIO instead
  // of waiting for a reader; writes then block as usual.
  fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    if (fifo && errno == ENXIO) return fail(error, target_ + ": no process is reading from this FIFO");
    return fail(error, file_error(target_, errno));
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !clear_nonblock(fd_)) {
    *error = file_error(target_, errno);
    discard();
    return false;
  }
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
    *error = target_ + ": changed while it was being opened";
    discard();
    return false;
  }
  way_ = OutputWay::kDirect;
  return true;
}

bool OutputFile::flush(std::string *error) {
  if (!write_all(buffer_.data(), buffer_.size(), error)) return false;
  buffer_.clear();
  return true;
}

bool OutputFile::write_all(const unsigned char *p, std::size_t left, std::string *error) {
  written_ += left;
  if (way_ == OutputWay::kDirect) {
    const PipeSignalGuard guard;
    return write_fd(fd_, p, left, target_, error);
  }
  return write_fd(fd_, p, left, target_, error);
}

bool OutputFile::write(const void *data, std::size_t len, std::string *error) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (len >= kOutputBuffer) {
    // A large block goes straight to the file, after what is buffered.
    if (!flush(error)) return false;
    return write_all(p, len, error);
  }
  while (len > 0) {
    const std::size_t room = kOutputBuffer - buffer_.size();
    const std::size_t take = len < room ? len : room;
    buffer_.insert(buffer_.end(), p, p + take);
    p += take;
    len -= take;
    if (buffer_.size() == kOutputBuffer && !flush(error)) return false;
  }
  return true;
}

bool OutputFile::finish(std::string *error) {
  if (finished_) return true;
  if (!flush(error)) return false;
  if (way_ == OutputWay::kDirect) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(error, file_error(target_, errno));
  } else if (way_ == OutputWay::kUnnamed || way_ == OutputWay::kHidden) {
    // The final owner, group and mode, then the data on disk, all before the
    // file has its name. Keeping the owner needs privilege; the group only
    // membership; either may be refused, and the file is then the caller's.
    if (replaces_ && ::fchown(fd_, uid_, gid_) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), gid_) != 0) {
      // kept as created
    }
    if (::fchmod(fd_, mode_) != 0) return fail(error, file_error(target_, errno));
    if (!sync_fd(fd_, target_, error)) return false;
  }
  finished_ = true;
  return true;
}

// Makes a finished unnamed file reachable: under the target's own name when
// nothing has it (`direct`), else under a hidden name for the rename. Where
// the file system cannot link (no hard links), the contents are copied into a
// hidden file instead. Called with signals held.
bool OutputFile::give_name(bool direct, std::string *error) {
  if (way_ != OutputWay::kUnnamed) return true;
  const auto link_as = [this](const std::string &name) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, proc, dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    int err = errno;
    if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {  // no /proc: the privileged way
      if (::linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
      err = errno;
    }
    return err;
  };
  if (direct && !replaces_) {
    const int err = link_as(name_);
    if (err == 0) {
      way_ = OutputWay::kHidden;  // already under its name: temp_ is empty
      return true;
    }
    if (err != EEXIST && err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK && err != ENOENT) {
      return fail(error, file_error(target_, err));
    }
  }
  int err = with_unique_name(dir_fd_, name_, link_as, &temp_);
  if (err == 0) {
    slot_ = register_temporary(dir_fd_, temp_);
    way_ = OutputWay::kHidden;
    return true;
  }
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != EMLINK && err != ENOENT) {
    return fail(error, file_error(target_, err));
  }
  int copy = -1;
  err = with_unique_name(
      dir_fd_, name_,
      [this, &copy](const std::string &candidate) {
        copy = ::openat(dir_fd_, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return copy < 0 ? errno : 0;
      },
      &temp_);
  if (err != 0) return fail(error, file_error(target_, err));
  slot_ = register_temporary(dir_fd_, temp_);
  const int unnamed = fd_;
  fd_ = copy;
  way_ = OutputWay::kHidden;
  const bool copied = copy_whole(unnamed, copy, written_, target_, error);
  ::close(unnamed);
  if (!copied) return false;
  if (replaces_ && ::fchown(fd_, uid_, gid_) != 0 && ::fchown(fd_, static_cast<uid_t>(-1), gid_) != 0) {
    // kept as created
  }
  if (::fchmod(fd_, mode_) != 0) return fail(error, file_error(target_, errno));
  return sync_fd(fd_, target_, error);
}

bool OutputFile::rename_into_place(std::string *error) {
  if (temp_.empty()) return true;  // linked straight under its name
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) return fail(error, file_error(target_, errno));
  unregister_temporary(slot_);
  slot_ = -1;
  temp_.clear();
  return true;
}

bool OutputFile::copy_in_place(std::string *error) {
  if (!copy_whole(fd_, place_fd_, written_, target_, error)) return false;
  if (::ftruncate(place_fd_, static_cast<off_t>(written_)) != 0) return fail(error, file_error(target_, errno));
  return sync_fd(place_fd_, target_, error);
}

bool OutputFile::commit(std::string *error) {
  if (!finish(error)) return false;
  if (way_ == OutputWay::kUnnamed || way_ == OutputWay::kHidden) return commit_all({this}, error);
  return commit_alone(error);
}

bool OutputFile::commit_alone(std::string *error) {
  if (!finish(error)) return false;
  if (way_ == OutputWay::kDirect) {  // already written where it goes
    forget_temporary();
    return true;
  }
  FolderLock lock;
  if (!lock.take(dir_fd_, target_, error)) return false;
  {
    const SignalsHeld held;
    if (way_ == OutputWay::kInPlace ? !copy_in_place(error) : !give_name(true, error) || !rename_into_place(error)) {
      return false;
    }
  }
  std::string sync_error;
  if (way_ != OutputWay::kInPlace && !sync_fd(dir_fd_, target_, &sync_error)) {
    warnings_.push_back(sync_error + " (the folder could not be flushed to disk)");
  }
  lock.release();
  forget_temporary();
  return true;
}

bool OutputFile::copy_from(InputFile &in, std::uint64_t len, std::uint64_t *copied, std::string *error) {
  *copied = 0;
  // A small file is read into the output's buffer: one read, and its bytes
  // go out with the next large write instead of a call of their own.
  if (len <= kSmallCopy && buffer_.size() + len <= kOutputBuffer) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + static_cast<std::size_t>(len));
    while (*copied < len) {
      std::size_t got = 0;
      if (!in.read(buffer_.data() + at + *copied, static_cast<std::size_t>(len - *copied), &got, error)) {
        buffer_.resize(at);
        return false;
      }
      if (got == 0) break;  // the input ended early
      *copied += got;
    }
    buffer_.resize(at + static_cast<std::size_t>(*copied));
    return true;
  }
  if (!flush(error)) return false;
  // Read and write in large blocks. An in-kernel copy (copy_file_range) was
  // measured slower here once the fsync before the commit is counted.
  std::vector<unsigned char> buf(len < kOutputBuffer ? static_cast<std::size_t>(len) : kOutputBuffer);
  while (*copied < len) {
    const std::uint64_t left = len - *copied;
    std::size_t got = 0;
    if (!in.read(buf.data(), left < buf.size() ? static_cast<std::size_t>(left) : buf.size(), &got, error)) {
      return false;
    }
    if (got == 0) return true;  // the input ended early
    if (!write_all(buf.data(), got, error)) return false;
    *copied += got;
  }
  return true;
}

void OutputFile::forget_temporary() {
  unregister_temporary(slot_);
  slot_ = -1;
  temp_.clear();
  for (int *fd : {&fd_, &dir_fd_, &place_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  way_ = OutputWay::kNone;
  finished_ = false;
  replaces_ = false;
  written_ = 0;
  uid_ = static_cast<uid_t>(-1);
  gid_ = static_cast<gid_t>(-1);
  buffer_.clear();
}

void OutputFile::discard() {
  if (!temp_.empty()) ::unlinkat(dir_fd_, temp_.c_str(), 0);
  forget_temporary();
}

bool commit_pair(OutputFile &first, OutputFile &second, std::string *error) {
  return commit_all({&first, &second}, error);
}

bool OutputFile::same_as_existing() {
  if (!replaces_ || (way_ != OutputWay::kUnnamed && way_ != OutputWay::kHidden)) return false;
  const int old = ::openat(dir_fd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (old < 0) return false;
  struct stat st;
  bool same = ::fstat(old, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == written_ &&
              (st.st_mode & 0777) == mode_;
  std::vector<unsigned char> a, b;
  for (std::uint64_t at = 0; same && at < written_;) {
    const std::uint64_t left = written_ - at;
    const std::size_t want = left < kOutputBuffer ? static_cast<std::size_t>(left) : kOutputBuffer;
    a.resize(want);
    b.resize(want);
    const ssize_t got_a = ::pread(fd_, a.data(), want, static_cast<off_t>(at));
    const ssize_t got_b = ::pread(old, b.data(), want, static_cast<off_t>(at));
    same = got_a > 0 && got_a == got_b && std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got_a)) == 0;
    if (same) at += static_cast<std::uint64_t>(got_a);
  }
  ::close(old);
  return same;
}

bool commit_all(const std::vector<OutputFile *> &outputs, std::string *error) {
  for (OutputFile *o : outputs) {
    if (!o->finish(error)) return false;
  }
  const auto renamed = [](const OutputFile *o) {
    return o->way_ == OutputWay::kUnnamed || o->way_ == OutputWay::kHidden;
  };
  // A FIFO, a device or an in-place write cannot be taken back: one after
  // the other is the best there is.
  for (OutputFile *o : outputs) {
    if (!renamed(o)) {
      for (OutputFile *each : outputs) {
        if (!each->commit_alone(error)) return false;
      }
      return true;
    }
  }

  // Every folder is locked, in one fixed order (device, then inode), so two
  // runs never each hold one and wait for the other.
  struct Folder {
    dev_t dev;
    ino_t ino;
    OutputFile *first;
  };
  std::vector<Folder> folders;
  for (OutputFile *o : outputs) {
    struct stat st;
    if (::fstat(o->dir_fd_, &st) != 0) return fail(error, file_error(o->target_, errno));
    bool known = false;
    for (const Folder &f : folders) known = known || (f.dev == st.st_dev && f.ino == st.st_ino);
    if (!known) folders.push_back({st.st_dev, st.st_ino, o});
  }
  std::sort(folders.begin(), folders.end(),
            [](const Folder &a, const Folder &b) { return a.dev != b.dev ? a.dev < b.dev : a.ino < b.ino; });
  std::vector<FolderLock> locks(folders.size());
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (!locks[i].take(folders[i].first->dir_fd_, folders[i].first->target_, error)) return false;
  }

  {
    const SignalsHeld held;
    // An output whose bytes equal the file it would replace is left out: the
    // file keeps its time and inode, so nothing built from it is rebuilt.
    std::vector<OutputFile *> changed;
    for (OutputFile *o : outputs) {
      if (o->same_as_existing()) {
        o->unchanged_ = true;
      } else {
        changed.push_back(o);
      }
    }
    for (OutputFile *o : changed) {
      if (!o->give_name(false, error)) return false;
    }
    // The file each rename replaces stays reachable under a hidden name
    // until every output has its name: a second hard link to it, or, where
    // the file system has no hard links, a copy of it. Either way the
    // target's name is never missing, whenever the process may die.
    struct Backup {
      std::string name;
    };
    std::vector<Backup> backups(changed.size());
    const auto restore = [&](std::size_t i) {
      OutputFile &o = *changed[i];
      const int dir = o.dir_fd_;
      if (backups[i].name.empty()) return ::unlinkat(dir, o.name_.c_str(), 0) == 0;
      // A rename onto another link of the same file does nothing, so the
      // unlink then removes the spare link.
      const bool back = ::renameat(dir, backups[i].name.c_str(), dir, o.name_.c_str()) == 0;
      if (back) ::unlinkat(dir, backups[i].name.c_str(), 0);
      return back;
    };
    const auto drop_backups = [&](std::size_t from) {
      for (std::size_t i = from; i < changed.size(); ++i) {
        if (!backups[i].name.empty()) ::unlinkat(changed[i]->dir_fd_, backups[i].name.c_str(), 0);
      }
    };
    for (std::size_t i = 0; i < changed.size(); ++i) {
      OutputFile &o = *changed[i];
      const int dir = o.dir_fd_;
      const char *name = o.name_.c_str();
      struct stat st;
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      int err = with_unique_name(
          dir, o.name_,
          [dir, name](const std::string &n) { return ::linkat(dir, name, dir, n.c_str(), 0) == 0 ? 0 : errno; },
          &backups[i].name);
      if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {
        int copy = -1;
        err = with_unique_name(
            dir, o.name_,
            [dir, &copy](const std::string &n) {
              copy = ::openat(dir, n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
              return copy < 0 ? errno : 0;
            },
            &backups[i].name);
        if (err == 0) {
          const int old = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
          std::string copy_error;
          if (old < 0 || !copy_whole(old, copy, static_cast<std::uint64_t>(st.st_size), o.target_, &copy_error) ||
              ::fchmod(copy, st.st_mode & 07777) != 0) {
            err = errno != 0 ? errno : EIO;
            ::unlinkat(dir, backups[i].name.c_str(), 0);
            backups[i].name.clear();
          } else if (::fchown(copy, st.st_uid, st.st_gid) != 0) {
            // kept as the caller's
          }
          if (old >= 0) ::close(old);
          ::close(copy);
        }
      }
      if (err != 0) {
        drop_backups(0);
        return fail(error, file_error(o.target_, err));
      }
    }
    for (std::size_t i = 0; i < changed.size(); ++i) {
      if (changed[i]->rename_into_place(error)) continue;
      for (std::size_t j = 0; j < i; ++j) {
        if (!restore(j) && !backups[j].name.empty()) {
          *error += "; the earlier " + changed[j]->target_ + " is kept as " + backups[j].name;
        }
      }
      drop_backups(i);
      return false;
    }
    for (std::size_t i = 0; i < changed.size(); ++i) {
      if (!backups[i].name.empty()) ::unlinkat(changed[i]->dir_fd_, backups[i].name.c_str(), 0);
    }
  }
  std::string sync_error;
  bool any_changed = false;
  for (const OutputFile *o : outputs) any_changed = any_changed || !o->unchanged_;
  for (const Folder &f : folders) {
    if (any_changed && !sync_fd(f.first->dir_fd_, f.first->target_, &sync_error)) {
      f.first->warnings_.push_back(sync_error + " (the folder could not be flushed to disk)");
    }
  }
  for (FolderLock &lock : locks) lock.release();
  for (OutputFile *o : outputs) {
    if (o->unchanged_) {
      o->discard();
      o->unchanged_ = true;
    } else {
      o->forget_temporary();
    }
  }
  return true;
}

bool write_files_beneath(const std::string &dir, const std::vector<StagedFile> &files,
                         std::vector<std::string> *warnings, std::string *error) {
  const std::string shown = dir.empty() ? "." : dir;
  const std::string prefix = dir.empty() ? "" : dir.back() == '/' ? dir : dir + "/";
  const int dir_fd = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(error, errno == ENOTDIR ? shown + ": not a folder" : file_error(shown, errno));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } dir_closer{dir_fd};

  // Each name is one component inside the folder (the caller makes sure),
  // looked at without following anything: a link or a folder of that name
  // refuses the run before anything is written.
  for (const StagedFile &f : files) {
    struct stat st;
    if (::fstatat(dir_fd, f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode))
      return fail(error, prefix + f.name + ": is a symbolic link; extracting does not write through links");
    if (S_ISDIR(st.st_mode)) return fail(error, file_error(prefix + f.name, EISDIR));
  }

  // A hidden folder of our own beside the files, 0700: every file is
  // written there first, one descriptor at a time, and renamed into place
  // only when all are complete. A rename replaces whatever has the name (a
  // link that appeared since the look above included) and never follows it.
  if (g_staging.live.load()) return fail(error, shown + ": another extraction is running in this process");
  std::string staging;
  const int err = with_unique_name(
      dir_fd, "fyrnpack-extract",
      [dir_fd](const std::string &n) { return ::mkdirat(dir_fd, n.c_str(), 0700) == 0 ? 0 : errno; }, &staging);
  if (err != 0) return fail(error, file_error(shown, err) + " (cannot create a file in it)");
  const int staging_fd = ::openat(dir_fd, staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (staging_fd < 0) {
    const int e = errno;
    ::unlinkat(dir_fd, staging.c_str(), AT_REMOVEDIR);
    return fail(error, file_error(shown, e));
  }
  {
    const SignalsHeld held;
    g_staging.dir_fd = dir_fd;
    g_staging.staging_fd = staging_fd;
    std::memcpy(g_staging.name, staging.c_str(), staging.size() + 1);
    g_staging.count.store(0);
    g_staging.live.store(true, std::memory_order_release);
  }
  const auto clean_up = [&]() {
    {
      const SignalsHeld held;
      remove_temporary_files_of_staging();
    }
    ::close(staging_fd);
  };

  char name[32];
  for (std::size_t i = 0; i < files.size(); ++i) {
    g_staging.count.store(static_cast<long>(i) + 1);
    staged_name(static_cast<long>(i), false, name);
    const int fd = ::openat(staging_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const std::string target = prefix + files[i].name;
    // A file replaced keeps its permission bits, as the other outputs do.
    struct stat old;
    if (fd >= 0 && ::fstatat(dir_fd, files[i].name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(fd, old.st_mode & 07777) != 0) {
      // kept as created
    }
    bool ok = fd >= 0 && write_fd(fd, files[i].data, files[i].len, target, error) && sync_fd(fd, target, error);
    if (fd < 0) *error = file_error(target, errno);
    if (fd >= 0 && ::close(fd) != 0 && ok) ok = fail(error, file_error(target, errno));
    if (!ok) {
      clean_up();
      return false;
    }
  }

  FolderLock lock;
  if (!lock.take(dir_fd, shown, error)) {
    clean_up();
    return false;
  }
  bool committed = true;
  {
    const SignalsHeld held;
    // The files being replaced are linked into the staging folder first, so
    // a rename that fails puts every earlier one back.
    std::vector<bool> backed(files.size(), false);
    char backup[32];
    for (std::size_t i = 0; i < files.size(); ++i) {
      staged_name(static_cast<long>(i), true, backup);
      backed[i] = ::linkat(dir_fd, files[i].name.c_str(), staging_fd, backup, 0) == 0;
    }
    for (std::size_t i = 0; i < files.size() && committed; ++i) {
      staged_name(static_cast<long>(i), false, name);
      if (::renameat(staging_fd, name, dir_fd, files[i].name.c_str()) == 0) continue;
      committed = fail(error, file_error(prefix + files[i].name, errno));
      for (std::size_t j = 0; j < i; ++j) {
        staged_name(static_cast<long>(j), true, backup);
        if (backed[j]) {
          ::renameat(staging_fd, backup, dir_fd, files[j].name.c_str());
        } else {
          ::unlinkat(dir_fd, files[j].name.c_str(), 0);
        }
      }
    }
    remove_temporary_files_of_staging();
  }
  std::string sync_error;
  if (committed && !sync_fd(dir_fd, shown, &sync_error)) {
    warnings->push_back(sync_error + " (the folder could not be flushed to disk)");
  }
  ::close(staging_fd);
  return committed;
}

}  // namespace detail

namespace {

// The folder part of `path` ("." for none) and its last name.
void split_path(const std::string &path, std::string *folder, std::string *name) {
  const std::size_t slash = path.find_last_of('/');
  *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `a` and `b` name one file: the same inode, or, when either does not
// exist yet, the same name in the same folder.
bool same_file(const std::string &a, const std::string &b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  const bool have_a = ::stat(a.c_str(), &sa) == 0, have_b = ::stat(b.c_str(), &sb) == 0;
  if (have_a && have_b) return S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (have_a || have_b) return false;
  std::string folder_a, name_a, folder_b, name_b;
  split_path(a, &folder_a, &name_a);
  split_path(b, &folder_b, &name_b);
  return name_a == name_b && !name_a.empty() && ::stat(folder_a.c_str(), &sa) == 0 &&
         ::stat(folder_b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::string same_file_among(const std::string &path, const std::vector<std::string> &candidates) {
  for (const std::string &c : candidates) {
    if (same_file(path, c)) return c;
  }
  return "";
}

}  // namespace fyrnpack

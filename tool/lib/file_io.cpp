#include "file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fyrnpack::detail {

namespace {

constexpr std::size_t kOutputBuffer = 1 << 20;
constexpr int kMaxLinkHops = 40;  // as the kernel allows when it follows links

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
                    (static_cast<std::uint64_t>(::getpid()) << 12) ^
                    (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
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

// Calls `attempt` with hidden names ".BASE.XXXXXX" in the folder of `beside`
// until one is not taken; `attempt` returns 0 or an errno value. Returns 0
// with the name in *name, or the last errno value.
template <typename Attempt>
int with_unique_name(const std::string &beside, Attempt attempt, std::string *name) {
  const std::string prefix = folder_of(beside) + "/." + base_of(beside) + ".";
  int err = EEXIST;
  for (int tries = 0; tries < 100 && err == EEXIST; ++tries) {
    const std::string candidate = prefix + random_suffix();
    err = attempt(candidate);
    if (err == 0) *name = candidate;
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
// a commit replaces: the target itself, or the file its links lead to. A
// regular file's permission bits go to *mode.
bool resolve_output(const std::string &target, OutputKind *kind, std::string *dest, mode_t *mode,
                    std::string *error) {
  *dest = target;
  struct stat st;
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(error, file_error(target, errno));
    *kind = OutputKind::kNew;
    return true;
  }
  if (S_ISLNK(st.st_mode)) {
    if (::stat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(error, file_error(target, errno));
      *kind = OutputKind::kNew;
      return follow_dangling_link(target, dest, error);
    }
    if (S_ISREG(st.st_mode)) {
      char *real = ::realpath(target.c_str(), nullptr);
      if (real == nullptr) return fail(error, file_error(target, errno));
      *dest = real;
      std::free(real);
    }
  }
  if (S_ISDIR(st.st_mode)) return fail(error, file_error(target, EISDIR));
  if (S_ISREG(st.st_mode)) {
    *kind = OutputKind::kRegular;
    *mode = st.st_mode & 0777;
  } else if (S_ISFIFO(st.st_mode)) {
    *kind = OutputKind::kFifo;
  } else if (S_ISCHR(st.st_mode)) {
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

bool clear_nonblock(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

std::string file_error(const std::string &path, int err) {
  return path + ": " + std::strerror(err);
}

bool regular_file_size(const std::string &path, std::uint64_t *size, std::string *error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(error, file_error(path, errno));
  if (!check_regular_input(path, st, error)) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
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
  if (!check_regular_input(path, st, error)) {
    close();
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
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

bool OutputFile::create(const std::string &target, std::string *error) {
  discard();
  target_ = target;
  OutputKind kind = OutputKind::kNew;
  mode_t mode = 0;
  if (!resolve_output(target, &kind, &dest_, &mode, error)) return false;
  buffer_.clear();
  buffer_.reserve(kOutputBuffer);
  if (kind == OutputKind::kFifo || kind == OutputKind::kDevice) return open_direct(kind == OutputKind::kFifo, error);
  // A fresh name opened with O_EXCL: the kernel gives a new file 0666 less
  // the umask; a file that replaces another takes over its permission bits.
  const int err = with_unique_name(
      dest_,
      [this](const std::string &name) {
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd_ < 0 ? errno : 0;
      },
      &temp_);
  if (err != 0) return fail(error, file_error(target, err));
  if (kind == OutputKind::kRegular && ::fchmod(fd_, mode) != 0) {
    *error = file_error(target, errno);
    discard();
    return false;
  }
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
  direct_ = true;
  return true;
}

bool OutputFile::flush(std::string *error) {
  if (!write_all(buffer_.data(), buffer_.size(), error)) return false;
  buffer_.clear();
  return true;
}

bool OutputFile::write_all(const unsigned char *p, std::size_t left, std::string *error) {
  if (direct_) {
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
  if (!flush(error)) return false;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    *error = file_error(target_, errno);
    return false;
  }
  finished_ = true;
  return true;
}

bool OutputFile::commit(std::string *error) {
  if (!finished_ && !finish(error)) return false;
  if (direct_) return true;  // already written where it goes
  if (::rename(temp_.c_str(), dest_.c_str()) != 0) {
    *error = file_error(target_, errno);
    return false;
  }
  temp_.clear();
  return true;
}

bool OutputFile::copy_from(InputFile &in, std::uint64_t len, std::uint64_t *copied, std::string *error) {
  *copied = 0;
  if (!flush(error)) return false;
  // In-kernel copy where the file systems allow it; read and write otherwise
  // (always into a FIFO or device).
  bool kernel_copy = !direct_;
  std::vector<unsigned char> buf;
  while (*copied < len) {
    const std::uint64_t left = len - *copied;
    const std::size_t want = left < (1u << 30) ? static_cast<std::size_t>(left) : (1u << 30);
    if (kernel_copy) {
      const ssize_t n = ::copy_file_range(in.fd_, nullptr, fd_, nullptr, want, 0);
      if (n > 0) {
        *copied += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return true;  // the input ended early
      if (errno == EINTR) continue;
      if (*copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                           errno == EBADF || errno == EPERM)) {
        kernel_copy = false;
        continue;
      }
      // Tell a read error from a write error by trying the read.
      const int err = errno;
      unsigned char probe;
      if (::pread(in.fd_, &probe, 1, 0) < 0) {
        *error = file_error(in.path_, errno);
      } else {
        *error = file_error(target_, err);
      }
      return false;
    }
    if (buf.empty()) buf.resize(kOutputBuffer * 4 < len ? kOutputBuffer * 4 : static_cast<std::size_t>(len));
    std::size_t got = 0;
    if (!in.read(buf.data(), want < buf.size() ? want : buf.size(), &got, error)) return false;
    if (got == 0) return true;
    if (!write_all(buf.data(), got, error)) return false;
    *copied += got;
  }
  return true;
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  finished_ = false;
  direct_ = false;
  buffer_.clear();
}

bool commit_pair(OutputFile &first, OutputFile &second, std::string *error) {
  if ((!first.finished_ && !first.finish(error)) || (!second.finished_ && !second.finish(error))) return false;
  // The file the first commit replaces stays reachable under a hidden name
  // until the second output has its name: a second hard link to it, or, where
  // the file system has no hard links, the file itself moved aside.
  std::string backup;
  bool moved = false;
  struct stat st;
  if (!first.direct_ && ::lstat(first.dest_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string &dest = first.dest_;
    int err = with_unique_name(
        dest, [&dest](const std::string &name) { return ::link(dest.c_str(), name.c_str()) == 0 ? 0 : errno; },
        &backup);
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
      moved = true;
      err = with_unique_name(
          dest,
          [&dest](const std::string &name) {
            return ::renameat2(AT_FDCWD, dest.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
          },
          &backup);
    }
    if (err != 0) return fail(error, file_error(first.target_, err));
  }
  if (!first.commit(error)) {
    if (moved) {
      ::rename(backup.c_str(), first.dest_.c_str());
    } else if (!backup.empty()) {
      ::unlink(backup.c_str());
    }
    return false;
  }
  if (!second.commit(error)) {
    if (first.direct_) return false;
    const bool restored =
        backup.empty() ? ::unlink(first.dest_.c_str()) == 0 : ::rename(backup.c_str(), first.dest_.c_str()) == 0;
    if (!restored && !backup.empty()) *error += "; the earlier " + first.target_ + " is kept as " + backup;
    return false;
  }
  if (!backup.empty()) ::unlink(backup.c_str());
  return true;
}

}  // namespace fyrnpack::detail

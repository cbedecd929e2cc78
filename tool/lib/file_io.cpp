#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fyrnpack::detail {

namespace {

constexpr std::size_t kOutputBuffer = 1 << 20;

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

// Permission bits for a new output: those of the file it replaces, or what
// creating it afresh would give (0666 less the umask).
mode_t output_mode(const std::string &target) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string file_error(const std::string &path, int err) {
  return path + ": " + std::strerror(err);
}

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string &path, std::string *error) {
  close();
  path_ = path;
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = file_error(path, errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    *error = file_error(path, errno);
    close();
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = file_error(path, EISDIR);
    close();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + ": not a regular file";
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
  finished_ = false;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = file_error(target, EISDIR);
    return false;
  }
  const mode_t mode = output_mode(target);
  std::string name = folder_of(target) + "/." + base_of(target) + ".XXXXXX";
  std::vector<char> templ(name.begin(), name.end());
  templ.push_back('\0');
  fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd_ < 0) {
    *error = file_error(target, errno);
    return false;
  }
  temp_ = templ.data();
  if (::fchmod(fd_, mode) != 0) {
    *error = file_error(target, errno);
    discard();
    return false;
  }
  buffer_.clear();
  buffer_.reserve(kOutputBuffer);
  return true;
}

bool OutputFile::flush(std::string *error) {
  if (!write_all(buffer_.data(), buffer_.size(), error)) return false;
  buffer_.clear();
  return true;
}

bool OutputFile::write_all(const unsigned char *p, std::size_t left, std::string *error) {
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = file_error(target_, errno);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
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
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    *error = file_error(target_, errno);
    return false;
  }
  temp_.clear();
  return true;
}

bool OutputFile::copy_from(InputFile &in, std::uint64_t len, std::uint64_t *copied, std::string *error) {
  *copied = 0;
  if (!flush(error)) return false;
  // In-kernel copy where the file systems allow it; read and write otherwise.
  bool kernel_copy = true;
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
  buffer_.clear();
}

}  // namespace fyrnpack::detail

#ifndef FYRNPACK_FILE_IO_H
#define FYRNPACK_FILE_IO_H

// The engine's file handling: inputs that are regular files, read whole or in
// large pieces, and outputs that appear under their real name only once they
// are complete. An output is written to a temporary file in its own folder and
// renamed over the real name on commit, so a failed run leaves any earlier
// file of that name as it was and no partial file behind.
//
// What an output name refers to decides how it is written:
// - nothing: a new file, its permission bits 0666 less the umask;
// - a regular file: replaced as above, keeping its permission bits;
// - a symbolic link: followed, so the link stays a link and the file it leads
//   to is replaced (or created, for a link whose target does not exist yet);
// - a FIFO or a character device (e.g. -o /dev/stdout on a pipe or a
//   terminal): written straight into, with no temporary file; a FIFO nobody
//   reads is an error at once, not a wait. What was written before a failure
//   has gone out and cannot be taken back;
// - a directory, a block device or a socket: refused.
//
// A file-size limit (ulimit -f) makes the kernel raise SIGXFSZ, which ends the
// process by default; a program using the engine should ignore that signal so
// a write past the limit fails with an error instead. A FIFO whose reader goes
// away gives "Broken pipe" as an error; the engine keeps SIGPIPE from ending
// the process.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fyrnpack::detail {

// "path: reason" for the errno value `err`.
std::string file_error(const std::string &path, int err);

// The size of the regular file `path`, from its directory entry alone;
// refuses anything but a regular file, as InputFile::open does.
bool regular_file_size(const std::string &path, std::uint64_t *size, std::string *error);

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  ~InputFile();

  // Opens `path` for reading and takes its size; refuses anything but a
  // regular file (a directory gives "Is a directory"), without waiting on a
  // FIFO or a device.
  bool open(const std::string &path, std::string *error);
  // The same for a file that regular_file_size has just found regular: the
  // look before opening is skipped (the look after it still refuses a swap).
  bool reopen(const std::string &path, std::string *error);
  std::uint64_t size() const { return size_; }
  // Reads up to `len` bytes; *got is 0 at the end of the file.
  bool read(void *buf, std::size_t len, std::size_t *got, std::string *error);
  void close();

 private:
  friend class OutputFile;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string path_;
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile();  // discards an uncommitted file

  // Creates the temporary file next to the file `target` names (or opens a
  // FIFO or device target). Fails at once when that folder is missing or not
  // writable, or the target is refused (see above).
  bool create(const std::string &target, std::string *error);
  // Buffered; errors name the target, not the temporary file.
  bool write(const void *data, std::size_t len, std::string *error);
  // Copies up to `len` bytes from the current position of `in`; *copied
  // tells how many there were before the input ended.
  bool copy_from(InputFile &in, std::uint64_t len, std::uint64_t *copied, std::string *error);
  // Flushes and closes the file; it stays under its temporary name.
  bool finish(std::string *error);
  // Renames a finished file over the target.
  bool commit(std::string *error);
  // Removes the temporary file, if any.
  void discard();
  const std::string &target() const { return target_; }

 private:
  friend bool commit_pair(OutputFile &first, OutputFile &second, std::string *error);
  bool flush(std::string *error);
  bool write_all(const unsigned char *p, std::size_t len, std::string *error);
  bool open_direct(bool fifo, std::string *error);
  int fd_ = -1;
  bool finished_ = false;
  bool direct_ = false;  // a FIFO or device, written straight into
  std::string target_;   // the name given, used in messages
  std::string dest_;     // the file the commit replaces: the target, or where its link leads
  std::string temp_;
  std::vector<unsigned char> buffer_;
};

// Commits two finished outputs as a pair: when the second cannot take its
// name, the first target gets back the file it had (or is removed again when
// it had none), so the two never mix an old and a new file.
bool commit_pair(OutputFile &first, OutputFile &second, std::string *error);

}  // namespace fyrnpack::detail

#endif

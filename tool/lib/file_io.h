#ifndef FYRNPACK_FILE_IO_H
#define FYRNPACK_FILE_IO_H

// The engine's file handling: inputs that are regular files, read whole or in
// large pieces, and outputs that appear under their real name only once they
// are complete.
//
// An output is written to a file of its own in the target's folder, created
// with O_TMPFILE where the file system has it (no name at all until the
// commit, so even SIGKILL leaves nothing behind) or else under a hidden name
// ".NAME.XXXXXX" with mode 0600. Before it takes its name it gets its final
// permission bits (the old file's, or 0666 less the umask for a new one), the
// old file's owner and group where the caller may set them, and is flushed to
// disk (fsync); the folder is flushed after the rename, so the new output
// survives a power loss once the run has reported success. Commits into one
// folder are serialised by an advisory lock on the folder (flock), so runs at
// the same time never mix two outputs that belong together.
//
// What an output name refers to decides how it is written:
// - nothing: a new file. A folder the caller may not write into is refused;
// - a regular file the caller may write: replaced as above. When its folder
//   cannot take a new name (not writable, or sticky and owned by someone
//   else) but the file itself is writable, it is rewritten in place instead,
//   from a spool file, with a warning that the replacement is not atomic;
// - a regular file the caller may not write (no write permission, or, for
//   root, no write bit at all, e.g. 0444): refused unless WriteOptions::force,
//   as a shell redirect would refuse it; forced, it is replaced keeping its
//   mode;
// - a symbolic link: followed, so the link stays a link and the file it leads
//   to is replaced (or created, for a link whose target does not exist yet);
// - a FIFO or a character device (e.g. -o /dev/stdout on a pipe or a
//   terminal): written straight into, with no temporary file; a FIFO nobody
//   reads is an error at once, not a wait. What was written before a failure
//   has gone out and cannot be taken back;
// - a directory, a block device or a socket: refused.
//
// Every hidden temporary name is entered in a table that
// remove_temporary_files() empties from a signal handler; the renames of a
// commit run with signals blocked, so a signal comes either before the commit
// (nothing changed) or after it (all changed).
//
// A file-size limit (ulimit -f) makes the kernel raise SIGXFSZ, which ends the
// process by default; a program using the engine should ignore that signal so
// a write past the limit fails with an error instead. A FIFO whose reader goes
// away gives "Broken pipe" as an error; the engine keeps SIGPIPE from ending
// the process.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fyrnpack.h"

namespace fyrnpack::detail {

// "path: reason" for the errno value `err`.
std::string file_error(const std::string &path, int err);

// The size of the regular file `path`, from its directory entry; refuses
// anything but a regular file, as InputFile::open does, and a file whose size
// is not known from it (it reports 0 bytes but has contents, as /proc files do).
bool regular_file_size(const std::string &path, std::uint64_t *size, std::string *error);

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile &) = delete;
  InputFile &operator=(const InputFile &) = delete;
  ~InputFile();

  // Opens `path` for reading and takes its size; refuses anything but a
  // regular file (a directory gives "Is a directory"), without waiting on a
  // FIFO or a device, and a file whose size is not known from it.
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

// How an output is being written.
enum class OutputWay {
  kNone,     // nothing created yet, or discarded
  kUnnamed,  // O_TMPFILE: no name until the commit
  kHidden,   // a hidden temporary name in the target's folder
  kInPlace,  // a spool file, copied into the existing file on commit
  kDirect,   // a FIFO or device, written straight into
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  ~OutputFile();  // discards an uncommitted file

  // Creates the file the output is written to (or opens a FIFO or device
  // target). Fails at once when the target's folder is missing, or the
  // target is refused (see above); warnings() tells of an in-place write.
  bool create(const std::string &target, std::string *error);
  bool create(const std::string &target, const WriteOptions &options, std::string *error);
  // Buffered; errors name the target, not the temporary file.
  bool write(const void *data, std::size_t len, std::string *error);
  // Copies up to `len` bytes from the current position of `in`; *copied
  // tells how many there were before the input ended.
  bool copy_from(InputFile &in, std::uint64_t len, std::uint64_t *copied, std::string *error);
  // Flushes the data to disk and gives the file its final mode and owner; it
  // is not yet visible under the target's name.
  bool finish(std::string *error);
  // Gives a finished file the target's name (finishing it first if needed);
  // a file whose bytes equal the one it would replace is dropped instead.
  bool commit(std::string *error);
  // The commit found the earlier file already held these bytes and left it.
  bool unchanged() const { return unchanged_; }
  // Removes the temporary file, if any; an earlier file stays as it was.
  void discard();
  const std::string &target() const { return target_; }
  OutputWay way() const { return way_; }
  // Things the user should know of this output (e.g. an in-place write).
  const std::vector<std::string> &warnings() const { return warnings_; }

 private:
  friend bool commit_all(const std::vector<OutputFile *> &outputs, std::string *error);
  bool commit_alone(std::string *error);
  bool same_as_existing();
  bool flush(std::string *error);
  bool write_all(const unsigned char *p, std::size_t len, std::string *error);
  bool open_direct(bool fifo, std::string *error);
  bool open_folder(std::string *error);
  bool create_temporary(std::string *error);
  bool create_spool(std::string *error);
  bool give_name(bool direct, std::string *error);
  bool rename_into_place(std::string *error);
  bool copy_in_place(std::string *error);
  void forget_temporary();

  int fd_ = -1;        // where the data goes
  int dir_fd_ = -1;    // the folder the target lives in
  int place_fd_ = -1;  // the existing file, for an in-place write
  int slot_ = -1;      // entry in the signal clean-up table
  OutputWay way_ = OutputWay::kNone;
  bool finished_ = false;
  bool unchanged_ = false;
  bool replaces_ = false;  // a regular file of that name existed
  WriteOptions options_;
  mode_t mode_ = 0600;  // final permission bits
  uid_t uid_ = static_cast<uid_t>(-1);
  gid_t gid_ = static_cast<gid_t>(-1);
  std::uint64_t written_ = 0;
  std::string target_;  // the name given, used in messages
  std::string dest_;    // the file the commit replaces: the target, or where its link leads
  std::string name_;    // dest_'s last component, inside dir_fd_
  std::string temp_;    // hidden temporary name inside dir_fd_, when there is one
  std::vector<unsigned char> buffer_;
  std::vector<std::string> warnings_;
};

// Commits finished outputs together: every folder they go into is locked,
// and when one cannot take its name, those already renamed get back the
// files they had (or are removed again when they had none), so a run never
// leaves an old output beside a new one. Other runs' commits into the same
// folders wait for this one. Outputs whose bytes equal the files they would
// replace are left out (unchanged()).
bool commit_all(const std::vector<OutputFile *> &outputs, std::string *error);
bool commit_pair(OutputFile &first, OutputFile &second, std::string *error);

// The text of a Make-syntax depfile: `targets` depend on every one of
// `inputs`, each escaped so that Make and Ninja both read the name back. A
// name holding a character that cannot be written for both (';', '=', '|',
// quotes, globs, control characters...) fails, naming it.
bool depfile_text(const std::vector<std::string> &targets, const std::vector<std::string> &inputs, std::string *text,
                  std::string *error);

// Writes the depfile options.depfile asks for (none: nothing to do) into
// `out`, finished but not committed; `targets` are the run's outputs as
// named. Refuses a depfile that is one of `files`.
bool prepare_depfile(const WriteOptions &options, const std::vector<std::string> &targets,
                     const std::vector<std::string> &files, OutputFile *out, std::string *error);

// One file of an extraction: its name (one component) and its bytes.
struct StagedFile {
  std::string name;
  const unsigned char *data;
  std::size_t len;
};

// Writes `files` into the existing folder `dir` ("" for the current one),
// all or none: each is written into a hidden folder of the run's own inside
// `dir`, one descriptor at a time, and only when all are complete are they
// renamed into place, under the folder's lock, with signals held. Nothing is
// opened by name in `dir` itself and no link is followed there: a name that
// is a link or a folder refuses the run beforehand, and a link made while
// the run goes on is replaced by the file, never written through. When a
// rename fails, the files already renamed get back what they replaced.
bool write_files_beneath(const std::string &dir, const std::vector<StagedFile> &files,
                         std::vector<std::string> *warnings, std::string *error);

// How long a commit waits for another run's commit into the same folder
// before it fails (default 60 s).
void set_lock_wait_ms(int ms);

}  // namespace fyrnpack::detail

#endif

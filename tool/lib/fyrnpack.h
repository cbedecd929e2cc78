#ifndef FYRNPACK_H
#define FYRNPACK_H

// Fyrnpack's engine: turns an ordered list of files into a binary ROM image or
// into the romfs.h / romfs.c source pair. Plain values in, an outcome out; it
// knows nothing of any window or terminal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flash_formats.h"

namespace fyrnpack {

// Receives the run's progress as a percentage, 0 to 100.
using ProgressSink = std::function<void(int percent)>;

struct Outcome {
  bool ok = true;
  std::string error;                  // set when !ok: names the file and the reason
  std::vector<std::string> errors;    // when a check refuses the run: every problem found (error is the first)
  std::vector<std::string> warnings;  // a successful run may still warn (name collisions, links that will
                                      // not resolve, an image too big for the board)
  // What a successful run wrote, for a summary.
  std::vector<std::string> written;    // the output files, as named
  std::vector<std::string> unchanged;  // those of them (and the depfile) that already held these bytes and were
                                       // left as they were
  std::size_t files = 0;
  std::uint64_t content_bytes = 0;
  std::uint64_t image_bytes = 0;     // the image's length (make_rom_image)
  std::uint64_t firmware_bytes = 0;  // what the pair adds to the firmware's flash on the 32-bit board: the
                                     // arrays, the records, the names and romfs_list (make_romfs_sources)

  static Outcome failure(std::string why) {
    Outcome o;
    o.ok = false;
    o.error = std::move(why);
    return o;
  }
};

struct WriteOptions {
  // Every problem check_inputs finds refuses the run and nothing is written;
  // without it only those the output cannot hold do, and the rest are warnings.
  bool strict = false;
  // The folder romfs.h and romfs.c are written into ("" for the current one).
  std::string output_dir;
  // make_rom_image: the raw image, or Intel HEX or S-records placing it at ROM_BASE.
  ImageFormat format = ImageFormat::bin;
  // Replace an output the caller may not write (a read-only file such as one
  // of mode 0444), as rm followed by a new file would; without it such an
  // output is refused, as a shell redirect would refuse it.
  bool force = false;
  // Give a short name to every file whose entry name is too long for the
  // image or already taken, and rewrite the references to them in the packed
  // copies of pages, style sheets and scripts (shorten.h). Both writers then
  // use the image's names.
  bool shorten = false;
  // Also write this Make-syntax dependency file, prepared before anything is
  // replaced and committed together with the outputs: the outputs depend on
  // every input and on each of `depfile_folders` (the folders walked).
  std::string depfile;
  std::vector<std::string> depfile_folders;
  // What the depfile names as depending on the inputs, when not the outputs
  // themselves (e.g. a stamp file the caller updates after the run).
  std::vector<std::string> depfile_targets;
};

// The writers' defaults, shown and used by the command line and the dialog.
#define FYRNPACK_DEFAULT_OUTPUT "qorweb.rom"
#define FYRNPACK_DEFAULT_TYPES_PATH "../mcu/types.h"

// Writes the binary ROM image of `files` to `output` (default
// FYRNPACK_DEFAULT_OUTPUT). Before anything is written the files are checked
// (check.h): names over 19 bytes and sizes that read as the end marker refuse
// the run, all of them reported at once.
Outcome make_rom_image(const std::vector<std::string> &files, const std::string &output, const ProgressSink &progress,
                       const WriteOptions &options = {});

// Writes romfs.h and romfs.c for `files` into options.output_dir; the header
// includes `types_path` (default FYRNPACK_DEFAULT_TYPES_PATH).
Outcome make_romfs_sources(const std::vector<std::string> &files, const std::string &types_path,
                           const ProgressSink &progress, const WriteOptions &options = {});

// Writes the files of the ROM image `image` back out into the existing
// folder `dir` ("" for the current one), each under its entry name: every
// file, or those named in `names` (each must be in the image). Refuses the
// whole run, writing nothing, for a damaged image, a name that would leave
// the folder (empty, ".", "..", or holding '/') and a name that is a
// symbolic link in the folder. Every file is complete before any takes its
// name. Of records sharing a name, the first, which the board finds, is
// written; the later ones are warned about.
// `image_name` names the image in messages.
Outcome extract_rom_image(const std::vector<unsigned char> &image, const std::string &image_name,
                          const std::string &dir, const std::vector<std::string> &names);

// Writes a Make-syntax dependency file, one rule: `targets` depend on every
// one of `inputs` (the files read and the folders walked, so adding or
// removing a file in a folder changes a dependency too). Each name is
// escaped so that Make and Ninja both read it back; a name neither escape
// carries through both fails the call, writing nothing. No empty rule per
// input: CMake's Makefile generator adds its own, and with a second set it
// never stops rerunning the step once an input is removed.
Outcome write_depfile(const std::string &path, const std::vector<std::string> &targets,
                      const std::vector<std::string> &inputs);

// The one of `candidates` that names the same file as `path`, or "": the same
// regular file however either is named (links followed), or, for names that
// do not exist yet, the same name in the same folder. The writers refuse an
// output that is one of their inputs, since replacing it would lose that file.
std::string same_file_among(const std::string &path, const std::vector<std::string> &candidates);

// Removes every temporary file the engine has made and not yet committed or
// removed. Async-signal-safe (it only unlinks names prepared beforehand): a
// program calls it from its handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE
// before it ends, so an interrupted run leaves earlier outputs as they were
// and nothing else behind.
void remove_temporary_files();

}  // namespace fyrnpack

#endif

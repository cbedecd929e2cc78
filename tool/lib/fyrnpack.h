#ifndef FYRNPACK_H
#define FYRNPACK_H

// Fyrnpack's engine: turns an ordered list of files into a binary ROM image or
// into the romfs.h / romfs.c source pair. Plain values in, an outcome out; it
// knows nothing of any window or terminal.

#include <functional>
#include <string>
#include <vector>

namespace fyrnpack {

// Receives the run's progress as a percentage, 0 to 100.
using ProgressSink = std::function<void(int percent)>;

struct Outcome {
  bool ok = true;
  std::string error;                  // set when !ok: names the file and the reason
  std::vector<std::string> warnings;  // a successful run may still warn (e.g. image too big for the board)
};

// The writers' defaults, shown and used by the command line and the dialog.
#define FYRNPACK_DEFAULT_OUTPUT "qorweb.rom"
#define FYRNPACK_DEFAULT_TYPES_PATH "../mcu/types.h"

// Writes the binary ROM image of `files` to `output` (default
// FYRNPACK_DEFAULT_OUTPUT).
Outcome make_rom_image(const std::vector<std::string> &files, const std::string &output,
                       const ProgressSink &progress);

// Writes romfs.h and romfs.c for `files` into the current directory; the header
// includes `types_path` (default FYRNPACK_DEFAULT_TYPES_PATH).
Outcome make_romfs_sources(const std::vector<std::string> &files, const std::string &types_path,
                           const ProgressSink &progress);

}  // namespace fyrnpack

#endif

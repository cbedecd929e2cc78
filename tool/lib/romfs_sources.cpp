// make_romfs_sources: the C-source pair writer.

#include "fyrnpack.h"

namespace fyrnpack {

Outcome make_romfs_sources(const std::vector<std::string> &files, const std::string &types_path,
                           const ProgressSink &progress) {
  (void)files;
  (void)types_path;
  (void)progress;
  Outcome o;
  o.ok = false;
  o.error = "romfs.c: the source writer is not available in this build yet";
  return o;
}

}  // namespace fyrnpack

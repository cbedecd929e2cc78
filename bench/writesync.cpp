// k6300-writesync: the plain way to put bytes on disk, as a yardstick for the
// writers: a new file, the given files' bytes copied in with read and write,
// then fsync of the file and of its folder.
//
//   k6300-writesync [--prefix N] DEST FILE...
//
// --prefix writes N zero octets first (a directory's worth, so the data lands
// where an image puts it). DEST must not exist. Exits non-zero on any error.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"

namespace {

bool write_all(int fd, const unsigned char *p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

int fail(const std::string &what) {
  std::fprintf(stderr, "k6300-writesync: %s: %s\n", what.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  long prefix = 0;
  const bench::Command command = {
      "k6300-writesync",
      "[--prefix N] DEST FILE...",
      "Writes the FILEs into the new file DEST and flushes it: the yardstick for Fyrnpack's writers.",
      {{"--prefix", "N", "write N zero bytes first"}},
      false,
      true,
  };
  std::vector<std::string> args;
  bench::parse(
      command, argc, argv, [&](const std::string &, const char *v) { prefix = std::atol(v); }, &args);
  if (args.empty() || prefix < 0) {
    std::fprintf(stderr, "k6300-writesync: DEST is missing, or --prefix is negative (see --help)\n");
    return 2;
  }
  const std::string dest = args[0];
  const int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return fail(dest);
  std::vector<unsigned char> buf(1 << 20);
  std::vector<unsigned char> zeros(static_cast<std::size_t>(prefix), 0);
  if (!write_all(out, zeros.data(), zeros.size())) return fail(dest);
  for (std::size_t k = 1; k < args.size(); ++k) {
    const int in = open(args[k].c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(args[k]);
    for (;;) {
      const ssize_t got = read(in, buf.data(), buf.size());
      if (got < 0) return fail(args[k]);
      if (got == 0) break;
      if (!write_all(out, buf.data(), static_cast<std::size_t>(got))) return fail(dest);
    }
    close(in);
  }
  if (fsync(out) != 0 || close(out) != 0) return fail(dest);
  const std::string::size_type slash = dest.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) return fail(folder);
  close(dir);
  return 0;
}

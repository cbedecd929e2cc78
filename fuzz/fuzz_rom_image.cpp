// libFuzzer target: the image reader behind `fyrnpack list` over arbitrary
// files. The input is read back through read_rom_image (from an in-memory
// file) and walked by check_rom_image; the verdict and the records are
// checked against a walk of this file's own over the format's invariants.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rom_format.h"

namespace {

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "fuzz_rom_image: %s\n", what);
  abort();
}

int g_fd = -1;
std::string g_path;

uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Whether the image is sound: records up to an end marker, a NUL in every
// name, contents back to back from the end of the directory up to the end of
// the file, and no longer than the board's region. *records counts the
// records before the end marker (or before the first damage found).
bool sound(const uint8_t *b, size_t n, size_t *records) {
  size_t k = 0;
  for (;; k++) {
    size_t off = 31 * k;
    if (n - off >= 2 && b[off] == 0xFF && b[off + 1] == 0xFF) break;
    if (n - off < 31 || !memchr(b + off + 11, 0, 20)) {
      *records = k;
      return false;
    }
  }
  *records = k;
  uint64_t expect = 31 * k + 2;
  for (size_t i = 0; i < k; i++) {
    const uint8_t *rec = b + 31 * i;
    if (le32(rec + 4) != expect) return false;
    expect += le32(rec);
    if (expect > n) return false;
  }
  return expect == n && n <= fyrnpack::kRomSize;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_fd = memfd_create("rom-image", 0);
  if (g_fd < 0) fail("memfd_create");
  g_path = "/proc/self/fd/" + std::to_string(g_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != (ssize_t)size) fail("memfd write");
  std::vector<unsigned char> image;
  std::uint64_t file_size = 0;
  std::string error;
  if (!fyrnpack::read_rom_image(g_path, &image, &file_size, &error)) fail(error.c_str());
  // At most one byte past the board's region is read; the rest is only counted.
  const size_t kept = size < fyrnpack::kRomSize + 1 ? size : fyrnpack::kRomSize + 1;
  if (file_size != size || image.size() != kept || (kept && memcmp(image.data(), data, kept) != 0)) {
    fail("file read back differently");
  }

  const fyrnpack::ImageReport report = fyrnpack::check_rom_image(image, file_size);
  size_t records = 0;
  bool ok = sound(data, size, &records);
  if (report.ok() != ok) fail(ok ? "a sound image reported damaged" : "a damaged image reported sound");
  if (report.image_size != size) fail("image size");
  if (report.records.size() > records) fail("more records than the directory holds");
  if (ok && report.records.size() != records) fail("records missing from a sound image");
  for (size_t i = 0; i < report.records.size(); i++) {
    const fyrnpack::RomRecord &r = report.records[i];
    const uint8_t *rec = data + 31 * i;
    if (r.len != le32(rec) || r.start != le32(rec + 4)) fail("record fields");
    if (r.name.size() >= 20 || memcmp(r.name.data(), rec + 11, r.name.size()) != 0 || rec[11 + r.name.size()] != 0)
      fail("record name");
  }
  return 0;
}

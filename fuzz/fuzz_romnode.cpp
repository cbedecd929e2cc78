// libFuzzer target: search_file_rom over arbitrary flash contents and names,
// and read_from_flashbuf over arbitrary addresses and sizes.
//
// Input: [name length][fill][name bytes][address, 4 LE][size, 4 LE][image...]
// The image goes to ROM_BASE; the rest of the region is filled with 0xFF
// (erased), 0x00, or the image repeated, so that directories without an end
// marker run up to the end of the region.
//
// Flash below ROM_BASE is poisoned for AddressSanitizer and the page after the
// flash is mapped without access, so a read outside the region is caught. The
// lookup's result and outputs are checked against a directory walk of this
// file's own.

#include <sanitizer/asan_interface.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "host_flash.h"
#include "romnode.h"

namespace {

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "fuzz_romnode: %s\n", what);
  abort();
}

uint8_t *g_region;  // ROM_BASE in host memory
uint8_t g_readBuf[ROM_SIZE];
int g_lastFill = -1;  // the fill byte beyond g_lastLen, or -1 when unknown
size_t g_lastLen = ROM_SIZE;

uint32_t le32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The 1-based position (at most 255) of the first record named `name` (m
// bytes, no NUL among them), or 0.
unsigned lookup(const uint8_t *name, size_t m, size_t *at) {
  for (size_t k = 0;; k++) {
    size_t off = 31 * k;
    if (ROM_SIZE - off < 32) return 0;  // the 32-byte read would pass the region
    const uint8_t *rec = g_region + off;
    if (rec[0] == 0xFF && rec[1] == 0xFF) return 0;
    if (m < 20 && rec[11 + m] == 0 && memcmp(rec + 11, name, m) == 0) {
      *at = off;
      return k + 1 < 255 ? (unsigned)(k + 1) : 255;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  uint8_t *flash = host_flash_memory();
  g_region = flash + (ROM_BASE - HOST_FLASH_BASE);
  // Poisoning works in 8-byte granules: the 4 bytes just below ROM_BASE stay
  // readable, which the read_from_flashbuf checks below cover.
  ASAN_POISON_MEMORY_REGION(flash, (ROM_BASE - HOST_FLASH_BASE) & ~7u);
  void *after = (void *)(uintptr_t)(HOST_FLASH_BASE + HOST_FLASH_SIZE);
  void *guard = mmap(after, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (guard != MAP_FAILED && guard != after) munmap(guard, 4096);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 10) return 0;
  size_t nameLen = data[0] % 24;
  uint8_t fill = data[1] % 3;
  if (size < 10 + nameLen) return 0;
  // The name in a buffer of exactly its size plus the NUL.
  uint8_t *name = (uint8_t *)malloc(nameLen + 1);
  memcpy(name, data + 2, nameLen);
  name[nameLen] = 0;
  const uint8_t *p = data + 2 + nameLen;
  uint32_t readAddr = le32(p);
  uint32_t readSize = le32(p + 4);
  const uint8_t *image = p + 8;
  size_t imageLen = size - (10 + nameLen);
  if (imageLen > ROM_SIZE) imageLen = ROM_SIZE;

  // Only what differs from the previous input's region is rewritten: most of
  // the 111 KB stays as the last fill left it.
  memcpy(g_region, image, imageLen);
  if (fill == 2 && imageLen > 0) {
    for (size_t at = imageLen; at < ROM_SIZE; at += imageLen)
      memcpy(g_region + at, image, ROM_SIZE - at < imageLen ? ROM_SIZE - at : imageLen);
    g_lastFill = -1;
  } else {
    uint8_t value = fill == 1 ? 0x00 : 0xFF;
    size_t end =
        (int)value == g_lastFill && g_lastLen < ROM_SIZE ? (g_lastLen > imageLen ? g_lastLen : imageLen) : ROM_SIZE;
    memset(g_region + imageLen, value, end - imageLen);
    g_lastFill = value;
  }
  g_lastLen = imageLen;

  // The lookup.
  const uint32 untouched = 0xA5A5A5A5u;
  uint32 address = untouched, length = untouched;
  uint8 got = search_file_rom(name, &address, &length);
  size_t at = 0;
  unsigned want = lookup(name, strlen((const char *)name), &at);
  if (got != want) fail("search_file_rom gave another position");
  if (want == 0) {
    if (address != untouched || length != untouched) fail("outputs written for a name not found");
  } else {
    if (length != le32(g_region + at)) fail("wrong size");
    if (address != (uint32)(ROM_BASE + le32(g_region + at + 4))) fail("wrong address");
  }

  // A bounded read: accepted exactly when it lies wholly in the region.
  bool inside = readAddr >= ROM_BASE && readSize > 0 && (uint64_t)readAddr + readSize <= ROM_END;
  g_readBuf[0] = 0x5A;
  uint32 r = read_from_flashbuf(readAddr, g_readBuf, readSize);
  if (r != (inside ? readSize : 0)) fail("read_from_flashbuf accepted or refused wrongly");
  if (inside && memcmp(g_readBuf, g_region + (readAddr - ROM_BASE), readSize) != 0)
    fail("read_from_flashbuf copied other bytes");
  if (!inside && g_readBuf[0] != 0x5A) fail("a refused read copied bytes");

  free(name);
  return 0;
}

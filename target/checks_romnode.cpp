// The ROM lookup on the target, over the fixture image that the ROM image
// writer made on the host and the build placed in flash at ROM_BASE: every
// file found at its flash address with its size and every content byte, the
// first of two equal names, misses that leave the outputs alone, and the
// bounds of the region as the emulated flash enforces nothing itself.

#include <string.h>

#include "check.h"
#include "rom_fixture.h"
#include "romnode.h"

namespace {

const uint32 kRomBase = ROM_BASE;
const uint32 kRegionEnd = ROM_END;

uint32 fixture_start(size_t k) {
  uint32 start = (uint32)(31 * ROM_FIXTURE_COUNT + 2);
  for (size_t i = 0; i < k; i++) start += rom_fixture_files[i].size;
  return start;
}

// Position (1-based) that a lookup of file k's name must report: the first
// record carrying that name.
uint8 first_position(size_t k) {
  for (size_t i = 0; i <= k; i++)
    if (strcmp(rom_fixture_files[i].stored_name, rom_fixture_files[k].stored_name) == 0) return (uint8)(i + 1);
  return 0;
}

void check_lookups(void) {
  for (size_t k = 0; k < ROM_FIXTURE_COUNT; k++) {
    const RomFixtureFile &f = rom_fixture_files[k];
    const uint8 want_pos = first_position(k);
    if (want_pos != k + 1) continue;  // a later record of a repeated name
    uint32 address = 0, size = 0xDEAD;
    const uint8 pos = search_file_rom((uint8 *)f.stored_name, &address, &size);
    CHECK_EQ(pos, want_pos);
    CHECK_EQ(address, kRomBase + fixture_start(k));
    CHECK_EQ(size, f.size);
    if (pos != want_pos || size != f.size) continue;
    // The contents straight out of flash, as the web server sends them.
    const uint8 *flash = (const uint8 *)(uintptr_t)address;
    uint32 bad = 0;
    for (uint32 i = 0; i < f.size; i++)
      if (flash[i] != rom_fixture_byte(f.seed, i)) bad++;
    CHECK_EQ(bad, 0u);
  }

  // Misses: upper case, absent, and 20 octets (longer than the name field).
  const char *const misses[] = {"Logo.gif", "missing.htm", "nineteen-chars.htmlx", ""};
  for (const char *name : misses) {
    uint32 address = 0x1234, size = 0x5678;
    CHECK_EQ(search_file_rom((uint8 *)name, &address, &size), 0);
    CHECK(address == 0x1234 && size == 0x5678);
  }
}

void check_bounded_reads(void) {
  uint8 buf[40];
  struct {
    uint32 address, size, want;
  } cases[] = {
      {kRomBase, 0, 0},
      {0x08010000u, 0, 0},
      {kRegionEnd - 32, 32, 32},
      {kRegionEnd - 31, 32, 0},
      {kRomBase - 4, 32, 0},
      {0xFFFFFFF0u, 32, 0},  // the end wraps around 2^32
      {kRomBase, 32, 32},
      {kRegionEnd - 1, 1, 1},
      {kRegionEnd, 1, 0},
      {kRegionEnd, 0, 0},
      // Sizes beyond the buffer: refused before anything is copied (no buffer
      // is given).
      {0x08010000u, 0xFFFFFFFFu, 0},  // the sum wraps below the region's end
      {0x08004000u, 0x1000, 0},       // starts below the region
  };
  for (const auto &c : cases) {
    memset(buf, 0xEE, sizeof buf);
    CHECK_EQ(read_from_flashbuf(c.address, c.size <= sizeof buf ? buf : nullptr, c.size), c.want);
    if (c.want == 0) {
      uint8 untouched[sizeof buf];
      memset(untouched, 0xEE, sizeof untouched);
      CHECK_BYTES(buf, sizeof buf, untouched, sizeof untouched);
    }
  }

  // A read in the middle of the region gives the bytes stored there.
  const uint32 at = 0x08010000u;
  memset(buf, 0, sizeof buf);
  CHECK_EQ(read_from_flashbuf(at, buf, 16), 16u);
  CHECK_BYTES(buf, 16, (const uint8 *)(uintptr_t)at, 16);
  const size_t big = ROM_FIXTURE_COUNT - 1;
  const uint32 offset = at - (kRomBase + fixture_start(big));
  CHECK_EQ(buf[0], rom_fixture_byte(rom_fixture_files[big].seed, offset));
}

}  // namespace

void checks_romnode(void) {
  CHECK_EQ(m_WriteAddress, kRomBase);
  check_lookups();
  check_bounded_reads();
}

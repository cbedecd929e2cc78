#ifndef K6300_TARGET_ROM_FIXTURE_H
#define K6300_TARGET_ROM_FIXTURE_H

// The files of the fixture ROM image: written by the host program
// k6300-target-romfixture, packed by the ROM image writer and placed at
// ROM_BASE in the target image, where the checks look them up. One list for
// both sides, so the checks know every name, size and content byte.

#include <stdint.h>

struct RomFixtureFile {
  const char *path;         // as written on the host, in list order
  const char *stored_name;  // as the image stores it: no folder, lower case
  uint32_t size;
  uint8_t seed;
};

static const RomFixtureFile rom_fixture_files[] = {
    {"Index.htm", "index.htm", 100, 1},
    {"logo.gif", "logo.gif", 300, 2},
    {"empty.txt", "empty.txt", 0, 3},
    {"a/dup.htm", "dup.htm", 10, 4},
    {"b/dup.htm", "dup.htm", 20, 5},
    {"nineteen-chars.html", "nineteen-chars.html", 7, 6},
    // Long enough for the image to cover flash address 0x08010000.
    {"big.bin", "big.bin", 50000, 7},
};
#define ROM_FIXTURE_COUNT (sizeof(rom_fixture_files) / sizeof(rom_fixture_files[0]))

// Content byte i of the file with the given seed.
static inline uint8_t rom_fixture_byte(uint8_t seed, uint32_t i) {
  return (uint8_t)(i * 7u + seed * 29u + (i >> 8) * 3u);
}

#endif

// ROM image lookup in the on-chip flash.

#include "romnode.h"

#include <stdint.h>
#include <string.h>

static_assert(sizeof(ROM_FNAME) == K6300_ROM_RECORD_SIZE, "ROM_FNAME is the image's record");
static_assert(sizeof(ROM_DIR) == K6300_ROM_RECORD_SIZE + 1, "ROM_DIR reads a record and the byte after it");

uint32 m_WriteAddress = ROM_BASE;

static uint32 le32(const uint8 *p) {
  return (uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) | ((uint32)p[3] << 24);
}

void flash_read(uint32 flash_addr, uint8 *user_data, int32 len) {
  const volatile uint8 *flash = (const volatile uint8 *)(uintptr_t)flash_addr;
  for (int32 i = 0; i < len; i++) user_data[i] = flash[i];
}

uint32 read_from_flashbuf(uint32 Address, uint8 *Buffer, uint32 Size) {
  // Address + Size could wrap; compare Size with the room left instead.
  if (Address < ROM_BASE || Address > ROM_END || Size > ROM_END - Address) return 0;
  if (Size == 0) return 0;
  flash_read(Address, Buffer, (int32)Size);
  return Size;
}

uint8 search_file_rom(const uint8 *FileName, uint32 *Address, uint32 *Size) {
  ROM_DIR record;
  uint8 fileidx = 1;
  uint32 at = ROM_BASE;
  for (;;) {
    const uint32 read_result = read_from_flashbuf(at, record.b, sizeof record.b);
    if (read_result == 0) return 0;                            // the record would pass the region's end
    if (record.b[0] == 0xFF && record.b[1] == 0xFF) return 0;  // end marker
    // Equal up to and including the NUL, never looking past the 20-byte
    // field: a field without a NUL matches nothing.
    if (memchr(record.f.name, 0, sizeof record.f.name) != 0 &&
        strncmp((const char *)FileName, (const char *)record.f.name, sizeof record.f.name) == 0) {
      *Size = le32(&record.b[0]);
      *Address = ROM_BASE + le32(&record.b[4]);
      return fileidx;
    }
    at += sizeof(ROM_FNAME);
    // The result is 8 bits wide: a match at position 255 or later reports 255,
    // so a found file is never reported as 0.
    if (fileidx != 255) fileidx++;
  }
}

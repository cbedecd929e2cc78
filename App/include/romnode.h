#ifndef ROMNODE_H
#define ROMNODE_H

// Finds a named file in the binary ROM image programmed into the board's
// flash at ROM_BASE, for the web server that sends contents straight out of
// flash.

#include "Types.h"
#include "rom_region.h"

// One directory record of the image: K6300_ROM_RECORD_SIZE (31) bytes,
// packed, fields little-endian.
typedef struct __attribute__((packed)) {
  uint32 len;                        // size of the contents
  uint32 start;                      // offset of the contents from the image's first byte
  uint16 check;                      // position in the directory, not used here
  uint8 flags;                       // always 0, not used here
  uint8 name[K6300_ROM_NAME_FIELD];  // lower-case name, NUL-ended
} ROM_FNAME;

// A record as read from flash: the record's bytes and the byte after them.
typedef union {
  ROM_FNAME f;
  uint8 b[K6300_ROM_RECORD_SIZE + 1];
} ROM_DIR;

// Where writing into the image region starts; kept for the flash programmer.
extern uint32 m_WriteAddress;

// Looks FileName up in the image. Returns the 1-based position of the first
// record with that name and sets *Address to its contents' flash address and
// *Size to their length; returns 0, writing neither, when it is not there.
// Positions from 255 on are all reported as 255.
uint8 search_file_rom(const uint8 *FileName, uint32 *Address, uint32 *Size);

// Copies Size bytes from flash at Address when they lie wholly inside the
// image region; returns Size, or 0 (nothing copied) for a read outside it or
// of no bytes.
uint32 read_from_flashbuf(uint32 Address, uint8 *Buffer, uint32 Size);

// Copies len bytes from flash address flash_addr; a len of 0 or less copies nothing.
void flash_read(uint32 flash_addr, uint8 *user_data, int32 len);

#endif

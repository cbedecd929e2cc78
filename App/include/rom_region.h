#ifndef ROM_REGION_H
#define ROM_REGION_H

// The flash region of the binary ROM image: the firmware lies below ROM_BASE,
// the image from ROM_BASE to the end of the board's 128 KB of flash. Stated
// once, in the board's contract (contract/k6300.json).

#include "k6300_contract.h"

#define ROM_BASE K6300_ROM_BASE        // flash address of the image's first byte
#define ROM_SIZE K6300_ROM_SIZE        // bytes reserved for the image, up to the end of flash
#define ROM_END (ROM_BASE + ROM_SIZE)  // first address after the region

#endif

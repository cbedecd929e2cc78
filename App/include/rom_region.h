#ifndef ROM_REGION_H
#define ROM_REGION_H

// The flash region of the binary ROM image: the firmware lies below ROM_BASE,
// the image from ROM_BASE to the end of the board's 128 KB of flash. The one
// statement of it, read by the firmware, the image writer (tool/lib) and the
// target image's link (target/CMakeLists.txt passes both to the linker).

#define ROM_BASE 0x08004DE4u  // flash address of the image's first byte
#define ROM_SIZE 0x1B21Cu     // bytes reserved for the image, up to the end of flash
#define ROM_END (ROM_BASE + ROM_SIZE)  // first address after the region

#endif

#ifndef HOST_FLASH_H
#define HOST_FLASH_H

// The board's 128 KB on-chip flash as host memory at its real addresses,
// 0x08000000 to 0x08020000, so firmware that reads flash through plain
// pointers runs unchanged. The mapping is made before main() and starts
// erased (every byte 0xFF).

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::uint32_t HOST_FLASH_BASE = 0x08000000u;
constexpr std::uint32_t HOST_FLASH_SIZE = 0x20000u;

// The flash's bytes, for tests that look at or change them directly.
std::uint8_t *host_flash_memory();

// Sets every byte of the flash to 0xFF.
void host_flash_erase();

// Copies `len` bytes to flash address `address`; false (nothing written) when
// they do not lie wholly inside the flash.
bool host_flash_write(std::uint32_t address, const void *data, std::size_t len);

// Programs an image into the ROM region: erases the region from ROM_BASE to
// the end of flash and copies the image to ROM_BASE. False, leaving the flash
// as it was, when the image is longer than the region.
bool host_flash_program_image(const void *image, std::size_t len);

// The same for an image file; on failure `error` says why.
bool host_flash_program_file(const std::string &path, std::string *error);

#endif

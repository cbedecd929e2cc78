#include "host_flash.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "k6300_contract.h"  // the ROM region

// Referred to by the link options of host_flash so this file is always
// linked, and with it the mapping made at start-up.
extern "C" int k6300_host_flash_anchor;
int k6300_host_flash_anchor = 0;

namespace {

std::uint8_t *map_flash() {
  void *want = reinterpret_cast<void *>(static_cast<std::uintptr_t>(HOST_FLASH_BASE));
  void *got =
      ::mmap(want, HOST_FLASH_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED || got != want) {
    // Older kernels ignore MAP_FIXED_NOREPLACE and may place the mapping
    // elsewhere; either way the firmware's addresses would not be flash.
    std::fprintf(stderr, "host flash: cannot map 0x%08x..0x%08x: %s\n", HOST_FLASH_BASE,
                 HOST_FLASH_BASE + HOST_FLASH_SIZE, got == MAP_FAILED ? std::strerror(errno) : "placed elsewhere");
    std::abort();
  }
  std::memset(got, 0xFF, HOST_FLASH_SIZE);
  return static_cast<std::uint8_t *>(got);
}

// Mapped on first use, and at the latest by this file's static initialiser.
std::uint8_t *flash_bytes() {
  static std::uint8_t *const bytes = map_flash();
  return bytes;
}

std::uint8_t *const flash_at_start_up = flash_bytes();

}  // namespace

std::uint8_t *host_flash_memory() { return flash_bytes(); }

void host_flash_erase() { std::memset(flash_bytes(), 0xFF, HOST_FLASH_SIZE); }

bool host_flash_write(std::uint32_t address, const void *data, std::size_t len) {
  if (address < HOST_FLASH_BASE || address > HOST_FLASH_BASE + HOST_FLASH_SIZE) return false;
  if (len > HOST_FLASH_BASE + HOST_FLASH_SIZE - address) return false;
  if (len > 0) std::memcpy(flash_bytes() + (address - HOST_FLASH_BASE), data, len);
  return true;
}

bool host_flash_program_image(const void *image, std::size_t len) {
  if (len > K6300_ROM_SIZE) return false;
  std::memset(flash_bytes() + (K6300_ROM_BASE - HOST_FLASH_BASE), 0xFF, K6300_ROM_SIZE);
  return host_flash_write(K6300_ROM_BASE, image, len);
}

bool host_flash_program_file(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = path + ": read error";
    return false;
  }
  if (!host_flash_program_image(bytes.data(), bytes.size())) {
    *error = path + ": " + std::to_string(bytes.size()) + " bytes do not fit the ROM region of " +
             std::to_string(K6300_ROM_SIZE) + " bytes";
    return false;
  }
  return true;
}

#ifndef FYRNPACK_ROM_FORMAT_H
#define FYRNPACK_ROM_FORMAT_H

// The binary ROM image: a directory of 31-byte ROM_FNAME records (all fields
// little-endian, packed), the end marker FF FF where the next record would
// start, then the files' contents back to back in directory order.
//
//   record: len (u32) | start (u32, from the image's first byte) | check (u16,
//           position k mod 65536) | flags (u8, 0) | name (20 bytes, NUL-ended)

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "k6300_contract.h"

namespace fyrnpack {

// The region and the layout, from the board's contract (contract/k6300.json).
constexpr std::uint32_t kRomBase = K6300_ROM_BASE;  // flash address of the image's first byte
constexpr std::uint32_t kRomSize = K6300_ROM_SIZE;  // bytes of flash reserved for the image
constexpr std::size_t kRecordSize = K6300_ROM_RECORD_SIZE;
constexpr std::size_t kNameField = K6300_ROM_NAME_FIELD;
constexpr std::size_t kMaxNameBytes = kNameField - 1;  // the field keeps its NUL
constexpr std::size_t kEndMarkerSize = K6300_ROM_END_MARKER_SIZE;

// The final component of a path: the text after its last '/' or '\'. Both
// count as separators so that lists made on either kind of system give the
// same names (C:\web\Index.HTM and /web/Index.HTM both give Index.HTM).
std::string path_file_name(const std::string &path);

// The name a file gets in the binary image: path_file_name with the letters
// A to Z lower-cased; every other byte passes unchanged.
std::string rom_entry_name(const std::string &path);

struct RomRecord {
  std::uint32_t len = 0;
  std::uint32_t start = 0;
  std::uint16_t check = 0;
  std::uint8_t flags = 0;
  std::string name;  // the bytes before the NUL
};

// Lays out one record; name must be at most kMaxNameBytes long. The name
// bytes after the NUL are zeros.
void encode_record(const RomRecord &record, unsigned char out[kRecordSize]);

// Reads the fields of the record at `in`. `name_terminated` tells whether the
// name field holds its NUL; when it does not, `name` holds all 20 bytes.
RomRecord decode_record(const unsigned char in[kRecordSize], bool *name_terminated);

// An image parsed back into its records, with what is wrong with it.
struct ImageReport {
  std::vector<RomRecord> records;  // every record before the end marker (or the damage)
  std::uint64_t image_size = 0;
  std::vector<std::string> damage;    // the image breaks the format: nothing here means sound
  std::vector<std::string> warnings;  // sound, but worth saying (bad check/flags fields)
  bool too_long = false;              // longer than the board's region: the last entry of damage, after
                                      // every record was found sound
  bool ok() const { return damage.empty(); }
  // The directory and contents are whole, whatever the image's length.
  bool readable() const { return damage.size() == (too_long ? 1u : 0u); }
  // Damage entry k as told to the user: "damaged image: REASON", except the
  // length, which is the same sentence `image` and `check` warn with.
  std::string told(std::size_t k) const;
};

// "the image is N bytes, M bytes more than the board's ROM region of R
// bytes; it does not fit the flash": one wording for every command.
std::string over_region_text(std::uint64_t image_bytes);

// Walks the directory the way the board does and checks every invariant the
// writer guarantees: an end marker, a NUL in every name, contents back to
// back from the end of the directory to the end of the file, and an image
// that fits the board's region.
ImageReport check_rom_image(const std::vector<unsigned char> &image);
// The same for a file of `file_size` bytes of which `head` holds the first
// ones (at least kRomSize + 1 of them, or the whole file): a longer file is
// no image for the board anyway, so nothing past that needs reading.
ImageReport check_rom_image(const std::vector<unsigned char> &head, std::uint64_t file_size);

// Reads at most `limit` bytes of `path` (by default kRomSize + 1, enough to
// tell an image longer than the region), so memory stays bounded whatever
// the file, and its size in bytes; an unreadable file gives `error`.
bool read_rom_image(const std::string &path, std::vector<unsigned char> *head, std::uint64_t *file_size,
                    std::string *error, std::size_t limit = kRomSize + 1);

}  // namespace fyrnpack

#endif

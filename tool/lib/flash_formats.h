#ifndef FYRNPACK_FLASH_FORMATS_H
#define FYRNPACK_FLASH_FORMATS_H

// The image in the text forms flash programmers read: Intel HEX and Motorola
// S-records. Both carry the address of every byte, so the image lands at
// ROM_BASE whatever the programmer is told; the raw binary carries none.
//
// Intel HEX: 16 data bytes a line, an extended linear address record (04)
// before the first data line and at each 64 KiB boundary, no line crossing
// one, the end-of-file record last.
// S-records: an S0 header holding the image's file name, S3 data lines of 16
// bytes with 32-bit addresses, an S5 count when it fits 16 bits, an S7 end.
// Lines end in LF; readers accept CR LF as well.

#include <cstdint>
#include <string>
#include <vector>

namespace fyrnpack {

enum class ImageFormat { bin, ihex, srec };

// "bin", "ihex", "srec" <-> ImageFormat; parse gives false for anything else.
bool parse_image_format(const std::string &name, ImageFormat *format);
const char *image_format_name(ImageFormat format);

// The text of `data` placed at `base`; `header` names the image in the S0 record.
std::string encode_ihex(const std::vector<unsigned char> &data, std::uint32_t base);
std::string encode_srec(const std::vector<unsigned char> &data, std::uint32_t base, const std::string &header);

// A file's contents turned back into the bytes it places and where.
struct FlashImage {
  ImageFormat format = ImageFormat::bin;
  std::uint32_t base = 0;           // address of data[0]; 0 for a raw binary
  std::vector<unsigned char> data;  // one contiguous run of bytes
};

// The form of a file's contents (or of its first bytes): text that starts
// with ':' is Intel HEX, text that starts with 'S' and a digit is S-records,
// anything else (a binary image always holds NUL bytes) is the raw image.
ImageFormat flash_form_of(const std::vector<unsigned char> &file);

// Decodes the file in the form flash_form_of tells. A text form must be well
// formed: every checksum right, the data one contiguous run with no byte
// given twice, the end record present. On failure *error says why.
bool decode_flash_image(const std::vector<unsigned char> &file, FlashImage *image, std::string *error);

}  // namespace fyrnpack

#endif

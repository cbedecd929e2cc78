// libFuzzer target: the Intel HEX and S-record reader behind `fyrnpack list`
// over arbitrary files, and the writers over arbitrary bytes.
// - Whatever the input, the reader ends, and what it accepts as text never
//   holds more bytes than half the file (two digits a byte); written again
//   in its own form it reads back the same.
// - The input taken as image bytes, placed at an address its first bytes
//   choose, is written in both forms and read back unchanged.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "flash_formats.h"

namespace {

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "fuzz_flash_formats: %s\n", what);
  abort();
}

void round_trip(const std::vector<unsigned char> &data, uint32_t base, fyrnpack::ImageFormat format) {
  const std::string text = format == fyrnpack::ImageFormat::ihex ? fyrnpack::encode_ihex(data, base)
                                                                 : fyrnpack::encode_srec(data, base, "fuzz");
  fyrnpack::FlashImage back;
  std::string error;
  if (!fyrnpack::decode_flash_image(std::vector<unsigned char>(text.begin(), text.end()), &back, &error)) {
    fail(error.c_str());
  }
  if (back.format != format || back.base != base || back.data != data) fail("written text read back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  fyrnpack::FlashImage image;
  std::string error;
  if (fyrnpack::decode_flash_image(file, &image, &error)) {
    if (image.format == fyrnpack::ImageFormat::bin) {
      if (image.data != file) fail("a raw image is not passed through");
    } else {
      if (image.data.empty()) fail("text accepted with no data");
      if (image.data.size() > size / 2) fail("more bytes than the text can hold");
      if (static_cast<uint64_t>(image.base) + image.data.size() <= 0x100000000ull) {
        round_trip(image.data, image.base, image.format);
      }
    }
  } else if (error.empty()) {
    fail("a refusal without a reason");
  }

  if (size >= 4) {
    uint32_t base = static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
    const std::vector<unsigned char> bytes(data + 4, data + size);
    if (bytes.empty()) return 0;
    if (static_cast<uint64_t>(base) + bytes.size() > 0x100000000ull)
      base = static_cast<uint32_t>(0x100000000ull - bytes.size());
    round_trip(bytes, base, fyrnpack::ImageFormat::ihex);
    round_trip(bytes, base, fyrnpack::ImageFormat::srec);
  }
  return 0;
}

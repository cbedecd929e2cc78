// The serial link's decoder against any stream of octets. The input is line
// noise, then one good frame, then enough idle octets to flush whatever the
// noise began. Every frame the decoder gives must stand in the stream, just
// where it was taken, as an encoder would write it; and the good frame must
// come out, unless a frame taken before it overlaps it: noise can begin a
// false frame whose check happens to match (one start in 65536) and that
// reaches into the good one, and then that is the frame on the line.
//
// Input: [0] the good frame's payload length / 4, [1..] the noise; the good
// frame's payload is the first octets of the noise, its kind the input's
// size modulo the number of kinds.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "serial_link.h"

namespace {

LinkDecoder g_decoder;
uint8_t g_frame[LINK_FRAME_MAX];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint16_t good_len = (uint16_t)std::min<size_t>((size_t)data[0] * 4, size - 1);
  const uint8_t addr[4] = {127, 0, 0, 1};
  uint8_t good[LINK_FRAME_MAX];
  const uint8_t kind = (uint8_t)(LINK_KIND_DATAGRAM + size % (LINK_KIND_LAST - LINK_KIND_DATAGRAM + 1));
  const size_t good_size = link_encode(kind, addr, 4161, data + 1, good_len, good);

  std::vector<uint8_t> stream(data + 1, data + size);
  const size_t good_start = stream.size(), good_end = good_start + good_size;
  stream.insert(stream.end(), good, good + good_size);
  stream.insert(stream.end(), LINK_FRAME_MAX + 16, 0x00);

  link_decoder_init(&g_decoder);
  bool found = false, overlapped = false;
  for (size_t i = 0; i < stream.size(); i++) {
    link_feed(&g_decoder, stream[i]);
    LinkFrame f;
    while (link_frame(&g_decoder, &f)) {
      // The frame lies at the front of what the decoder holds, which ends
      // with the octet just fed.
      const size_t end = i + 1 - (g_decoder.n - g_decoder.frame_size);
      if (f.len > LINK_PAYLOAD_MAX || f.kind < LINK_KIND_DATAGRAM || f.kind > LINK_KIND_LAST) abort();
      const size_t n = link_encode(f.kind, f.addr, f.port, f.payload, f.len, g_frame);
      if (n == 0 || n != g_decoder.frame_size || n > end || memcmp(g_frame, &stream[end - n], n) != 0) abort();
      const size_t start = end - n;
      if (start == good_start && end == good_end) found = true;
      else if (start < good_end && end > good_start) overlapped = true;
      link_consume(&g_decoder);
    }
  }
  if (!found && !overlapped) abort();
  return 0;
}

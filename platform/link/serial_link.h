#ifndef K6300_SERIAL_LINK_H
#define K6300_SERIAL_LINK_H

// Framing of the serial line between the emulated board and the host bridge.
// The line carries the UDP traffic of the board's chip (each datagram with
// the manager's IPv4 address and port) and board events (an LED switched).
// Plain data and free functions, no heap: the same code runs in the firmware
// image on the Cortex-M3 and in the host bridge.
//
// A frame, all numbers most significant octet first:
//
//   0   0x7E 0xA5   start of frame
//   2   kind        LINK_KIND_DATAGRAM or LINK_KIND_LED
//   3   address     4 octets: the manager's IPv4 address (LED: zero)
//   7   port        2 octets: the manager's UDP port (LED: zero)
//   9   length      2 octets: payload length, at most LINK_PAYLOAD_MAX
//   11  payload     length octets (LED: LED number, then 0 off / 1 on)
//   ..  check       2 octets: CRC-16/CCITT (0x1021, start 0xFFFF) of the
//                   octets from kind to the end of the payload
//
// The decoder hunts for the start octets and takes a frame only when its
// length is allowed and its check matches; anything else is skipped octet by
// octet and the octets after it are searched again, so a reader that joins
// mid-stream, or a frame cut short by a reset, loses only that frame. (The
// frames after a cut one come out once the octets its length claimed have
// arrived and its check has failed.)

#include <stddef.h>
#include <stdint.h>

enum {
  LINK_SYNC0 = 0x7E,
  LINK_SYNC1 = 0xA5,
  LINK_KIND_DATAGRAM = 0x01,
  LINK_KIND_LED = 0x02,
  LINK_HEADER_SIZE = 11,
  LINK_CHECK_SIZE = 2,
  // The largest datagram carried: the chip's receive buffer of one socket.
  LINK_PAYLOAD_MAX = 2048,
  LINK_FRAME_MAX = LINK_HEADER_SIZE + LINK_PAYLOAD_MAX + LINK_CHECK_SIZE,
};

struct LinkFrame {
  uint8_t kind;
  uint8_t addr[4];
  uint16_t port;
  uint16_t len;
  const uint8_t *payload;  // points into the decoder's buffer
};

uint16_t link_crc16(const uint8_t *data, size_t len, uint16_t crc);

// The parts of a frame, for a sender that writes them out one after the
// other: the LINK_HEADER_SIZE octets of the header, and the check over the
// header and the payload.
void link_encode_header(uint8_t kind, const uint8_t addr[4], uint16_t port, uint16_t len, uint8_t *out);
uint16_t link_check(const uint8_t *header, const uint8_t *payload, uint16_t len);

// Writes one frame into out (room for LINK_FRAME_MAX octets is enough);
// returns its size, or 0 when len exceeds LINK_PAYLOAD_MAX.
size_t link_encode(uint8_t kind, const uint8_t addr[4], uint16_t port, const uint8_t *payload, uint16_t len,
                   uint8_t *out);

struct LinkDecoder {
  uint8_t buf[LINK_FRAME_MAX];
  size_t n;           // octets held
  size_t frame_size;  // size of the complete frame at buf[0], or 0
  uint32_t skipped;   // octets dropped while hunting for a frame
};

void link_decoder_init(LinkDecoder *d);
// Offers one octet. Returns true when it completes a frame; the frame stays
// readable through link_frame until link_consume.
bool link_feed(LinkDecoder *d, uint8_t octet);
bool link_frame(const LinkDecoder *d, LinkFrame *frame);
void link_consume(LinkDecoder *d);

#endif

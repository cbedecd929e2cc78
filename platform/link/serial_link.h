#ifndef K6300_SERIAL_LINK_H
#define K6300_SERIAL_LINK_H

// Framing of the link between the emulated board and the host bridge. The
// link carries the UDP traffic of the board's chip (each datagram with the
// manager's IPv4 address and port), its TCP streams (below) and board events
// (an LED switched).
// Plain data and free functions, no heap: the same code runs in the firmware
// image on the Cortex-M3 and in the host bridge.
//
// Two channels carry the same stream of frames. The serial line (the board's
// second USART) is always there but takes one octet per turn of the
// emulator. The rings are two files of the host, one per direction, that the
// board reads and writes in blocks through semihosting, as a driver reads the
// chip's buffer memory in bursts. The bridge offers them (LINK_KIND_HELLO on
// the line, with their path, a generation number in the port field and the
// number of the bridge's session, one per connection of the board, in the
// address field) when the board connects and whenever the board says
// LINK_KIND_HELLO (empty: its line is up, or it gave the rings up). A board
// that opens them zeroes its counters and answers LINK_KIND_RINGS with the
// generation on the line; from then on both ends put their frames in the
// rings, and each writer sends one octet LINK_DOORBELL on the line after each
// batch (the other end's decoder skips it as noise): it wakes the reader,
// like the chip's interrupt line.
// An offer empties the rings; frames in them from before are lost, so after
// each offer the board's waiting TCP sockets say again that they listen.
//
// A frame, all numbers most significant octet first:
//
//   0   0x7E 0xA5   start of frame
//   2   kind        one of LINK_KIND_*
//   3   address     4 octets: the manager's IPv4 address (TCP: the client's
//                   in LINK_KIND_TCP_CONNECT; others: zero)
//   7   port        2 octets: the manager's UDP port (TCP: see below; others
//                   as said of the kind)
//   9   length      2 octets: payload length, at most LINK_PAYLOAD_MAX
//   11  payload     length octets (LED: LED number, then 0 off / 1 on;
//                   HELLO from the bridge: the rings' path without suffix)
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
  LINK_KIND_HELLO = 0x03,
  LINK_KIND_RINGS = 0x04,
  LINK_KIND_TCP_LISTEN = 0x05,
  LINK_KIND_TCP_CONNECT = 0x06,
  LINK_KIND_TCP_DATA = 0x07,
  LINK_KIND_TCP_CREDIT = 0x08,
  LINK_KIND_TCP_CLOSE = 0x09,
  LINK_KIND_TCP_RESET = 0x0A,
  LINK_KIND_LAST = LINK_KIND_TCP_RESET,  // kinds run from LINK_KIND_DATAGRAM to here
  LINK_DOORBELL = 0x00,
  LINK_HEADER_SIZE = 11,
  LINK_CHECK_SIZE = 2,
  // The largest datagram carried: the chip's receive buffer of one socket.
  LINK_PAYLOAD_MAX = 2048,
  LINK_FRAME_MAX = LINK_HEADER_SIZE + LINK_PAYLOAD_MAX + LINK_CHECK_SIZE,
};

// TCP streams. Every TCP frame's payload begins with the board's socket
// number (0..7); numbers below are two octets, most significant first.
//
//   TCP_LISTEN   board: socket s waits for a client on hardware port P (the
//                port field); then its receive window W: [s, W].
//   TCP_CONNECT  bridge: a client (address, port fields) is s's connection;
//                the bridge's window for what the board sends: [s, W].
//   TCP_DATA     either way: octets of s's connection: [s, octets...]. No
//                end sends more than the other's window, which each
//                TCP_DATA uses up.
//   TCP_CREDIT   either way: the sender has taken N octets off s's
//                connection, which the window gets back: [s, N].
//   TCP_CLOSE    board: s's connection ends in order after the data before
//                it; bridge: the client has closed its side (the board may
//                still send): [s].
//   TCP_RESET    board: s's connection or wait is dropped at once; bridge:
//                the client reset or vanished, or the connection could not be
//                made: [s].
//
// The bridge gives a client to a socket only after that socket's TCP_LISTEN,
// so a frame left over from an earlier connection of s comes before it and
// finds s without one; such frames are dropped.
enum {
  LINK_TCP_DATA_MAX = LINK_PAYLOAD_MAX - 1,
};

// A ring file: a header of two counters, then LINK_RING_SIZE octets of data
// used round. "written" counts the octets the writer has put in, "taken" the
// octets the reader has taken out, both modulo 2^32, most significant octet
// first; each end writes only its own counter, and only after the data (but
// for the zeroes of an offer: the bridge's at the offer, the board's when it
// takes it). The
// octet numbered n lies at LINK_RING_DATA + n % LINK_RING_SIZE. The bridge's
// ring to the board is the path with ".down", the board's ".up".
enum {
  LINK_RING_WRITTEN = 0,
  LINK_RING_TAKEN = 4,
  LINK_RING_DATA = 16,
  LINK_RING_SIZE = 32768,
  LINK_RING_FILE_SIZE = LINK_RING_DATA + LINK_RING_SIZE,
  LINK_RING_PATH_MAX = 200,
};

// Where len octets starting at octet number count lie in a ring file: one or
// two runs (the second from the start of the data); returns how many.
struct LinkRingRun {
  uint32_t offset;
  uint32_t len;
};
int link_ring_runs(uint32_t count, uint32_t len, LinkRingRun runs[2]);
uint32_t link_get32(const uint8_t *p);
void link_put32(uint8_t *p, uint32_t v);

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

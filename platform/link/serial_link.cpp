// Framing of the board's serial link: encoder, check and a resynchronising
// decoder (format in serial_link.h).

#include "serial_link.h"

#include <string.h>

namespace {

size_t frame_total(uint16_t len) { return (size_t)LINK_HEADER_SIZE + len + LINK_CHECK_SIZE; }

uint16_t get16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }

void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

bool known_kind(uint8_t kind) { return kind >= LINK_KIND_DATAGRAM && kind <= LINK_KIND_LAST; }

// Needs at least one octet held: with n at 0, the unsigned n - 1 would wrap to a huge move length.
void drop_first(LinkDecoder *d) {
  memmove(d->buf, d->buf + 1, d->n - 1);
  d->n--;
  d->skipped++;
}

// Drops octets from the front until the buffer starts with what may still be
// a frame, and marks a frame that is complete and checks out.
void settle(LinkDecoder *d) {
  // Each drop exposes a new first octet, so the tests start over; the loop ends on an empty
  // buffer, a checked frame or a start that more octets must decide.
  while (d->n > 0 && d->frame_size == 0) {
    const uint8_t *b = d->buf;
    // Each test waits until its octet has arrived, so leftovers beyond n are never judged.
    bool bad = b[0] != LINK_SYNC0 || (d->n >= 2 && b[1] != LINK_SYNC1) || (d->n >= 3 && !known_kind(b[2]));
    if (!bad && d->n >= LINK_HEADER_SIZE) {
      const uint16_t len = get16(b + 9);
      // Refusing an oversized length once the header is in keeps an unfinished frame below
      // LINK_FRAME_MAX, which link_feed relies on for room.
      if (len > LINK_PAYLOAD_MAX) {
        bad = true;
      } else if (d->n >= frame_total(len)) {
        // The check skips the two start octets: a 5-octet payload gives 9 + 5 = 14 octets from
        // kind on, with the check at b + 16.
        const size_t body = LINK_HEADER_SIZE - 2 + len;
        if (link_crc16(b + 2, body, 0xFFFF) == get16(b + 2 + body)) d->frame_size = frame_total(len);
        else bad = true;
      }
    }
    if (!bad) return;
    drop_first(d);
  }
}

}  // namespace

uint16_t link_crc16(const uint8_t *data, size_t len, uint16_t crc) {
  for (size_t i = 0; i < len; i++) {
    crc = (uint16_t)(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; bit++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

void link_encode_header(uint8_t kind, const uint8_t addr[4], uint16_t port, uint16_t len, uint8_t *out) {
  out[0] = LINK_SYNC0;
  out[1] = LINK_SYNC1;
  out[2] = kind;
  memcpy(out + 3, addr, 4);
  put16(out + 7, port);
  put16(out + 9, len);
}

// Passing the header's CRC in as the payload's start value gives the same result as the single
// pass in settle.
uint16_t link_check(const uint8_t *header, const uint8_t *payload, uint16_t len) {
  return link_crc16(payload, len, link_crc16(header + 2, LINK_HEADER_SIZE - 2, 0xFFFF));
}

size_t link_encode(uint8_t kind, const uint8_t addr[4], uint16_t port, const uint8_t *payload, uint16_t len,
                   uint8_t *out) {
  if (len > LINK_PAYLOAD_MAX) return 0;
  link_encode_header(kind, addr, port, len, out);
  if (len) memcpy(out + LINK_HEADER_SIZE, payload, len);
  put16(out + LINK_HEADER_SIZE + len, link_check(out, payload, len));
  return frame_total(len);
}

void link_decoder_init(LinkDecoder *d) {
  d->n = 0;
  d->frame_size = 0;
  d->skipped = 0;
}

bool link_feed(LinkDecoder *d, uint8_t octet) {
  // The octet offered here is not stored, so the caller has to offer it again after link_consume.
  if (d->frame_size != 0) return false;  // the frame held must be consumed first
  d->buf[d->n++] = octet;
  settle(d);
  return d->frame_size != 0;
}

bool link_frame(const LinkDecoder *d, LinkFrame *frame) {
  if (d->frame_size == 0) return false;
  const uint8_t *b = d->buf;
  frame->kind = b[2];
  memcpy(frame->addr, b + 3, 4);
  frame->port = get16(b + 7);
  frame->len = get16(b + 9);
  frame->payload = b + LINK_HEADER_SIZE;
  return true;
}

void link_consume(LinkDecoder *d) {
  if (d->frame_size == 0) return;
  memmove(d->buf, d->buf + d->frame_size, d->n - d->frame_size);
  d->n -= d->frame_size;
  d->frame_size = 0;
  // Octets behind the consumed frame may already hold another whole one, so link_frame can succeed
  // again without a new link_feed.
  settle(d);
}

int link_ring_runs(uint32_t count, uint32_t len, LinkRingRun runs[2]) {
  // LINK_RING_SIZE divides 2^32, so positions stay continuous when the counter wraps. For count
  // 32760 and len 20, the runs are 8 octets at offset 32776 and 12 at offset 16.
  const uint32_t at = count % LINK_RING_SIZE;
  if (len > LINK_RING_SIZE) len = LINK_RING_SIZE;
  const uint32_t first = len < LINK_RING_SIZE - at ? len : LINK_RING_SIZE - at;
  runs[0] = LinkRingRun{LINK_RING_DATA + at, first};
  // A len of 0 also ends here, as one empty run.
  if (first == len) return 1;
  runs[1] = LinkRingRun{LINK_RING_DATA, len - first};
  return 2;
}

uint32_t link_get32(const uint8_t *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void link_put32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

// The serial link's framing: what comes out of the decoder for a stream of
// octets, whatever noise or damaged frames come before a good one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial_link.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(uint8_t kind, const std::string &payload, uint16_t port = 1234) {
  const uint8_t addr[4] = {127, 0, 0, 9};
  Bytes out(LINK_FRAME_MAX);
  out.resize(link_encode(kind, addr, port, (const uint8_t *)payload.data(), (uint16_t)payload.size(), out.data()));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds the stream octet by octet and collects the payloads of the frames.
std::vector<std::string> decode(const Bytes &stream) {
  static LinkDecoder d;
  link_decoder_init(&d);
  std::vector<std::string> got;
  for (uint8_t octet : stream) {
    link_feed(&d, octet);
    LinkFrame f;
    while (link_frame(&d, &f)) {
      got.emplace_back((const char *)f.payload, f.len);
      link_consume(&d);
    }
  }
  return got;
}

TEST(SerialLink, FrameCarriesAddressPortAndPayload) {
  const Bytes frame = encode(LINK_KIND_DATAGRAM, "hello", 0xBEEF);
  ASSERT_EQ(frame.size(), (size_t)LINK_HEADER_SIZE + 5 + LINK_CHECK_SIZE);
  static LinkDecoder d;
  link_decoder_init(&d);
  for (size_t i = 0; i < frame.size(); i++) EXPECT_EQ(link_feed(&d, frame[i]), i + 1 == frame.size());
  LinkFrame f;
  ASSERT_TRUE(link_frame(&d, &f));
  EXPECT_EQ(f.kind, LINK_KIND_DATAGRAM);
  EXPECT_EQ(Bytes(f.addr, f.addr + 4), (Bytes{127, 0, 0, 9}));
  EXPECT_EQ(f.port, 0xBEEF);
  EXPECT_EQ(std::string((const char *)f.payload, f.len), "hello");
  // Nothing more is taken while the frame is held.
  EXPECT_FALSE(link_feed(&d, LINK_SYNC0));
}

TEST(SerialLink, StreamsDecodeToTheGoodFrames) {
  Bytes damaged = encode(LINK_KIND_DATAGRAM, "damaged");
  damaged[LINK_HEADER_SIZE] ^= 0x01;
  Bytes too_long = encode(LINK_KIND_DATAGRAM, "x");
  too_long[9] = 0x08;  // length 0x0801 > LINK_PAYLOAD_MAX
  // A frame whose check holds but whose kind is none of the link's.
  const Bytes unknown_kind = encode(LINK_KIND_LAST + 1, "kind");
  // A start that claims a long payload, cut short by a reset: the frames in
  // what it claimed are found once enough octets came to fail its check.
  Bytes cut = encode(LINK_KIND_DATAGRAM, std::string(60, 'c'));
  cut.resize(20);
  const Bytes a = encode(LINK_KIND_DATAGRAM, "a"), b = encode(LINK_KIND_LED, "b"), empty = encode(1, "");
  struct Case {
    const char *name;
    Bytes stream;
    std::vector<std::string> want;
  } cases[] = {
      {"two frames back to back", cat({a, b}), {"a", "b"}},
      {"noise before", cat({Bytes{0x00, LINK_SYNC0, 0x11, LINK_SYNC1, LINK_SYNC0}, a}), {"a"}},
      {"damaged check", cat({damaged, a}), {"a"}},
      {"length over the limit", cat({too_long, a}), {"a"}},
      {"unknown kind", cat({unknown_kind, a}), {"a"}},
      {"cut-off frame", cat({cut, a, b, a, b}), {"a", "b", "a", "b"}},
      {"empty payload", cat({empty, a}), {"", "a"}},
      {"joined mid-frame", cat({Bytes(a.begin() + 3, a.end()), b}), {"b"}},
  };
  for (const Case &c : cases) EXPECT_EQ(decode(c.stream), c.want) << c.name;
}

TEST(SerialLink, LargestPayloadOnlyFits) {
  const std::string largest(LINK_PAYLOAD_MAX, 'z');
  EXPECT_EQ(decode(encode(LINK_KIND_DATAGRAM, largest)), std::vector<std::string>{largest});
  uint8_t out[LINK_FRAME_MAX];
  const uint8_t addr[4] = {};
  EXPECT_EQ(link_encode(LINK_KIND_DATAGRAM, addr, 0, out, LINK_PAYLOAD_MAX + 1, out), 0u);
}

}  // namespace

namespace {

TEST(SerialLink, RingRunsWrapAtTheEndOfTheData) {
  struct Case {
    uint32_t count, len;
    std::vector<LinkRingRun> runs;
  };
  const uint32_t D = LINK_RING_DATA, S = LINK_RING_SIZE;
  const Case cases[] = {
      {0, 10, {{D, 10}}},
      {S - 4, 4, {{D + S - 4, 4}}},                // up to the end exactly
      {S - 4, 10, {{D + S - 4, 4}, {D, 6}}},       // over the end
      {3 * S + 5, 7, {{D + 5, 7}}},                // counts go round many times
      {0xFFFFFFFEu, 6, {{D + S - 2, 2}, {D, 4}}},  // and past 2^32 (S divides it)
      {7, S + 100, {{D + 7, S - 7}, {D, 7}}},      // never more than the ring
  };
  for (const Case &c : cases) {
    LinkRingRun runs[2];
    const int n = link_ring_runs(c.count, c.len, runs);
    ASSERT_EQ((size_t)n, c.runs.size()) << c.count;
    for (int i = 0; i < n; i++) {
      EXPECT_EQ(runs[i].offset, c.runs[i].offset) << c.count;
      EXPECT_EQ(runs[i].len, c.runs[i].len) << c.count;
    }
  }
}

}  // namespace

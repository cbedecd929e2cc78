// BER length and header decoding, and the length rewrite.

#include "agent_fixture.h"

namespace {

TEST(Ber, ParseLength) {
  struct Case {
    Bytes field;
    int32 len;
    int32 size;
  } cases[] = {
      {{0x05}, 5, 1},
      {{0x7F}, 127, 1},
      {{0x81, 0x80}, 128, 2},
      {{0x82, 0x01, 0xF4}, 500, 3},
      {{0x81, 0x05}, 5, 2},    // non-minimal long form is accepted
      {{0x81, 0x7F}, 127, 2},  // 127 in long form, as a short form would hold it
      {{0x84, 0x7F, 0xFF, 0xFF, 0xFF}, 0x7FFFFFFF, 5},
      {{0x84, 0x80, 0x00, 0x00, 0x00}, -1, 5},  // does not fit an int32
      {{0x80}, -1, 1},                          // indefinite form
      {{0x85, 0, 0, 0, 0, 1}, -1, 6},           // more than four length octets
  };
  for (const Case &c : cases) {
    int32 len = 1234;
    EXPECT_EQ(parseLength(c.field.data(), &len), c.size) << (int)c.field[0];
    EXPECT_EQ(len, c.len) << (int)c.field[0];
  }
}

// Runs parseTLV at `at` over `octets` as the received datagram.
tlvStructType tlvAt(const Bytes &octets, int32 at) {
  std::memset(request_msg.buffer, 0xEE, sizeof request_msg.buffer);
  std::memcpy(request_msg.buffer, octets.data(), octets.size());
  request_msg.len = (int32)octets.size();
  tlvStructType t;
  EXPECT_EQ(parseTLV(request_msg.buffer, at, &t), 0);
  return t;
}

TEST(Ber, ParseTlvHeaders) {
  Bytes seq(16, 0);
  seq[0] = 0x30;
  seq[1] = 0x0E;
  tlvStructType t = tlvAt(seq, 0);
  EXPECT_EQ(t.start, 0);
  EXPECT_EQ(t.len, 14);
  EXPECT_EQ(t.vstart, 2);
  EXPECT_EQ(t.nstart, 2);  // descended into

  t = tlvAt({0x30, 0x03, 0x02, 0x01, 0x00}, 2);
  EXPECT_EQ(t.start, 2);
  EXPECT_EQ(t.len, 1);
  EXPECT_EQ(t.vstart, 4);
  EXPECT_EQ(t.nstart, 5);

  Bytes resp(17, 0);
  resp[10] = 0xA2;  // constructed, but skipped whole
  resp[11] = 0x05;
  t = tlvAt(resp, 10);
  EXPECT_EQ(t.vstart, 12);
  EXPECT_EQ(t.nstart, 17);

  for (uint8_t tag : {0xA0, 0xA1, 0xA3}) {
    t = tlvAt({tag, 0x81, 0x01, 0x00}, 0);
    EXPECT_EQ(t.vstart, 3);
    EXPECT_EQ(t.nstart, 3) << (int)tag;
  }
  // An element that ends exactly at the end of the datagram is fine.
  t = tlvAt({0x04, 0x02, 'a', 'b'}, 0);
  EXPECT_FALSE(TLV_BAD(t));
  EXPECT_EQ(t.nstart, 4);
}

TEST(Ber, ParseTlvMarksMalformedHeaders) {
  struct Case {
    const char *what;
    Bytes octets;
    int32 at;
  } cases[] = {
      {"tag is the last octet", {0x30, 0x00, 0x02}, 2},
      {"position at the end", {0x30, 0x00}, 2},
      {"negative position", {0x30, 0x00}, -1},
      {"content past the end", {0x04, 0x03, 'a', 'b'}, 0},
      {"descended content past the end", {0x30, 0x05, 0x02, 0x01, 0x00}, 0},
      {"length octets cut short", {0x30, 0x82, 0x01}, 0},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}, 0},
      {"five length octets", {0x30, 0x85, 0, 0, 0, 0, 0}, 0},
      {"length above int32", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(TLV_BAD(tlvAt(c.octets, c.at))) << c.what;
  }
}

TEST(Ber, InsertRespLenKeepsTheRequestWidth) {
  struct Case {
    Bytes request;
    int32 size;
    Bytes expected;
  } cases[] = {
      {{0x30, 0x81, 0x90}, 200, {0x30, 0x81, 0xC8}},
      {{0x30, 0x82, 0x00, 0x90}, 200, {0x30, 0x82, 0x00, 0xC8}},
      {{0x30, 0x0E}, 40, {0x30, 0x28}},
      {{0x30, 0x82, 0x00, 0x10}, 0x1FF, {0x30, 0x82, 0x01, 0xFF}},
      {{0x30, 0x81, 0x05}, 3, {0x30, 0x81, 0x03}},  // a shrunk element keeps the long form
  };
  for (const Case &c : cases) {
    std::memcpy(request_msg.buffer + 7, c.request.data(), c.request.size());
    std::memset(response_msg.buffer, 0, 40);
    std::memcpy(response_msg.buffer + 20, c.request.data(), c.request.size());
    insertRespLen(7, 20, c.size);
    EXPECT_EQ(Bytes(response_msg.buffer + 20, response_msg.buffer + 20 + c.expected.size()), c.expected);
    EXPECT_EQ(response_msg.buffer[20 + c.expected.size()], 0);  // nothing written behind the field
  }
}

}  // namespace

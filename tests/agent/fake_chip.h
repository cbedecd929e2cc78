#ifndef AGENT_FAKE_CHIP_H
#define AGENT_FAKE_CHIP_H

// A scripted stand-in for the chip's UDP operations, for driving snmpPoll.

#include <cstdint>
#include <vector>

struct FakeDatagram {
  std::vector<uint8_t> data;
  uint8_t addr[4];
  uint16_t port;
};

struct FakeChip {
  std::vector<FakeDatagram> queue;  // pending datagrams, oldest first
  std::vector<FakeDatagram> sent;   // what sendto sent, with its destination
  int socketCalls = 0;
  uint8_t socketArgs[3] = {0, 0, 0};  // socket number, mode, flags
  uint16_t socketPort = 0;
  uint16_t lastRecvLimit = 0;
  int rsrCalls = 0;
};

extern FakeChip fakeChip;
void fakeChipReset();
void fakeChipQueue(const std::vector<uint8_t> &data, const uint8_t addr[4], uint16_t port);

#endif

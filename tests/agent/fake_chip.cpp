/*
 * Replaces the chip's UDP socket calls with one shared in-memory record. Queued datagrams come out
 * of recvfrom oldest first, and sendto keeps its output for inspection. Traffic passes on socket 3
 * alone.
 */
#include "fake_chip.h"

#include <algorithm>
#include <cstring>

#include "k6300.h"

FakeChip fakeChip;

void fakeChipReset() { fakeChip = FakeChip(); }

void fakeChipQueue(const std::vector<uint8_t> &data, const uint8_t addr[4], uint16_t port) {
  FakeDatagram d;
  d.data = data;
  std::memcpy(d.addr, addr, 4);
  d.port = port;
  fakeChip.queue.push_back(d);
}

uint8 socket(uint8 s, uint8 protocol, uint16 port, uint8 flag) {
  fakeChip.socketCalls++;
  fakeChip.socketArgs[0] = s;
  fakeChip.socketArgs[1] = protocol;
  fakeChip.socketArgs[2] = flag;
  fakeChip.socketPort = port;
  return 1;
}

uint16 getSn_RX_RSR(uint8 s) {
  fakeChip.rsrCalls++;
  if (s != 3 || fakeChip.queue.empty()) return 0;
  // Capped because a larger size would wrap in uint16: 65536 would read as 0, as if nothing were
  // pending.
  return (uint16)std::min<size_t>(fakeChip.queue.front().data.size(), 65535);
}

// Like a UDP receive: copies at most len octets, the rest of the datagram is lost.
uint16 recvfrom(uint8 s, uint8 *buf, uint16 len, uint8 *addr, uint16 *port) {
  fakeChip.lastRecvLimit = len;
  if (s != 3 || fakeChip.queue.empty()) return 0;
  // Copied first, since the erase destroys the queue's front element.
  FakeDatagram d = fakeChip.queue.front();
  fakeChip.queue.erase(fakeChip.queue.begin());
  size_t n = std::min<size_t>(d.data.size(), len);
  std::memcpy(buf, d.data.data(), n);
  std::memcpy(addr, d.addr, 4);
  *port = d.port;
  return (uint16)n;
}

uint16 sendto(uint8 s, const uint8 *buf, uint16 len, uint8 *addr, uint16 port) {
  FakeDatagram d;
  d.data.assign(buf, buf + len);
  std::memcpy(d.addr, addr, 4);
  d.port = port;
  // Data for another socket is dropped, yet the caller still gets the full length back.
  if (s == 3) fakeChip.sent.push_back(d);
  return len;
}

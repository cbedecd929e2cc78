#ifndef K6300_MANAGER_TABLE_H
#define K6300_MANAGER_TABLE_H

// The bridge's table of managers: which address and port may receive an
// answer from the emulated board. Host-only.
//
// Every request the bridge passes to the board is counted as pending for the
// manager that sent it (address and full 16-bit port). An answer from the
// board is sent only to a manager with a pending request that came in the
// last MANAGER_RECENT_SECONDS, and uses up one of them; any other answer is
// dropped, so the board cannot make the bridge send to anyone who did not ask.
//
// The table holds MANAGER_SLOTS managers. A newcomer takes a free slot, else
// the slot of the manager that asked least recently among those with no
// pending request (none, or none younger than MANAGER_RECENT_SECONDS). When
// every slot has a pending request the newcomer's request is refused and not
// passed on: a flood of senders can delay new managers for at most a minute,
// but never takes the slot, and with it the answer, of one that is waiting.

#include <stddef.h>
#include <stdint.h>

enum {
  MANAGER_SLOTS = 256,
  MANAGER_RECENT_SECONDS = 60,
};

struct ManagerSlot {
  uint32_t addr;         // network byte order
  uint16_t port;         // host byte order
  uint32_t pending;      // requests passed to the board and not yet answered
  int64_t last_request;  // seconds on the caller's clock
};

struct ManagerTable {
  ManagerSlot slots[MANAGER_SLOTS];
  size_t used;
};

void manager_table_init(ManagerTable *t);
// A request from addr:port at time now, to be passed to the board. Returns
// false when the table is full of managers waiting for answers: the request
// is then not to be passed on.
bool manager_request(ManagerTable *t, uint32_t addr, uint16_t port, int64_t now);
// The board answers addr:port at time now. Returns true when the answer is to
// be sent (it matched a pending request, which it uses up).
bool manager_answer(ManagerTable *t, uint32_t addr, uint16_t port, int64_t now);

#endif

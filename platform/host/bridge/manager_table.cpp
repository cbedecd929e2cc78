// The bridge's table of managers (rules in manager_table.h).

#include "manager_table.h"

namespace {

// The limit is inclusive: a request 60 seconds old still counts, one of 61 seconds does not,
// whatever pending says.
bool waiting(const ManagerSlot &s, int64_t now) {
  return s.pending > 0 && now - s.last_request <= MANAGER_RECENT_SECONDS;
}

// An address and port pair holds at most one slot, since manager_request() adds one only after
// this search fails.
ManagerSlot *find(ManagerTable *t, uint32_t addr, uint16_t port) {
  for (size_t i = 0; i < t->used; i++)
    if (t->slots[i].addr == addr && t->slots[i].port == port) return &t->slots[i];
  return nullptr;
}

}  // namespace

void manager_table_init(ManagerTable *t) { t->used = 0; }

bool manager_request(ManagerTable *t, uint32_t addr, uint16_t port, int64_t now) {
  ManagerSlot *s = find(t, addr, port);
  if (s == nullptr) {
    if (t->used < MANAGER_SLOTS) {
      s = &t->slots[t->used++];
    } else {
      // Picks the oldest last_request among managers not waiting; s stays null if all wait, and
      // the request is refused with the table unchanged.
      for (size_t i = 0; i < t->used; i++) {
        ManagerSlot &c = t->slots[i];
        if (!waiting(c, now) && (s == nullptr || c.last_request < s->last_request)) s = &c;
      }
      if (s == nullptr) return false;
    }
    *s = {addr, port, 0, now};
  } else if (!waiting(*s, now)) {
    s->pending = 0;  // requests older than the limit are not answered any more
  }
  s->pending++;
  s->last_request = now;
  return true;
}

bool manager_answer(ManagerTable *t, uint32_t addr, uint16_t port, int64_t now) {
  ManagerSlot *s = find(t, addr, port);
  if (s == nullptr || !waiting(*s, now)) return false;
  s->pending--;
  return true;
}

#ifndef BENCH_SNMP_REQUESTS_H
#define BENCH_SNMP_REQUESTS_H

// Hand-built SNMP v1 requests for the benchmarks (BER per X.690, definite
// lengths), and a minimal reader of the answers' header fields. Shared by the
// load generator and the message-path driver so both send the same octets.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// OID content octets of the rows the benchmarks ask for.
std::vector<uint8_t> system_oid(int sub);      // 1.3.6.1.2.1.1.<sub>.0
std::vector<uint8_t> system_arc();             // 1.3.6.1.2.1.1
std::vector<uint8_t> enterprise_oid(int sub);  // 1.3.6.1.4.1.0.<sub>.0

// One request ready to send. The request-id is always encoded in four content
// octets at `id_offset`, so a new id can be patched in without re-encoding;
// ids must lie in [0x01000000, 0x7fffffff] to keep that encoding minimal.
struct Request {
  std::vector<uint8_t> octets;
  size_t id_offset = 0;
  void set_id(uint32_t id);
};

// pdu_tag: 0xA0 GetRequest, 0xA1 GetNextRequest, 0xA5 GetBulkRequest (with
// version 1, SNMPv2c; fields a and b are then non-repeaters and
// max-repetitions, else error-status and error-index). Every binding carries
// NULL.
Request build_request(const std::string &community, uint8_t pdu_tag, const std::vector<std::vector<uint8_t>> &oids,
                      uint32_t id = 0x01000000, uint8_t version = 0, uint8_t a = 0, uint8_t b = 0);

// A named request kind, as a cycle of messages (the walk has nine, one per row).
//   get1      GetRequest sysDescr.0
//   get7      GetRequest of the seven system objects in one message
//   walk      GetNext from the system arc through the nine rows, one message each
//   getk:K    GetRequest with K bindings of sysDescr.0 (binding-count growth)
//   bulk10    SNMPv2c GetBulkRequest from the system arc, non-repeaters 0,
//             max-repetitions 10
// Returns false (and leaves `out` empty) for an unknown kind.
bool build_kind(const std::string &kind, const std::string &community, std::vector<Request> &out);

// Header fields of an answer. parse_response returns false when the octets are
// not an SNMP v1 message with a PDU carrying request-id and error-status.
struct Answer {
  uint8_t pdu_tag = 0;
  int64_t request_id = 0;
  int64_t error_status = 0;
};
bool parse_response(const uint8_t *p, size_t n, Answer &out);

}  // namespace bench

#endif

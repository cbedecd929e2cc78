/*
 * Builds SNMP request messages as BER octets and reads the leading fields of the answers. Encoding
 * runs from the inside out, since each header needs the finished size of its content: bindings,
 * then PDU, then message. build_kind picks names and tags and leaves the encoding to
 * build_request, which also records where the request-id landed. Parsing goes the other way, with
 * one cursor moving forward through nested headers.
 */
#include "snmp_requests.h"

#include <cstdlib>

namespace bench {

namespace {

// Uses the shortest length form: 100 becomes 64, 200 becomes 81 C8 and 300 becomes 82 01 2C. The
// two-octet form holds lengths up to 65535.
void put_len(std::vector<uint8_t> &out, size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<uint8_t>(len));
  } else if (len <= 0xff) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(len));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len));
  }
}

std::vector<uint8_t> tlv(uint8_t tag, const std::vector<uint8_t> &content) {
  std::vector<uint8_t> out{tag};
  put_len(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

void append(std::vector<uint8_t> &a, const std::vector<uint8_t> &b) { a.insert(a.end(), b.begin(), b.end()); }

// Reads one BER header at p[*i]; returns false if it runs past n or uses a
// length form this reader does not take (indefinite, more than 4 octets).
bool read_header(const uint8_t *p, size_t n, size_t *i, uint8_t *tag, size_t *len) {
  if (*i + 2 > n) return false;
  *tag = p[(*i)++];
  uint8_t first = p[(*i)++];
  if (first < 0x80) {
    *len = first;
  } else {
    size_t count = first & 0x7f;
    if (count == 0 || count > 4 || *i + count > n) return false;
    size_t v = 0;
    for (size_t k = 0; k < count; ++k) v = (v << 8) | p[(*i)++];
    *len = v;
  }
  // On success the content lies wholly inside the buffer, so callers may read or skip len octets
  // from *i without another bounds check.
  return *len <= n - *i;
}

bool read_integer(const uint8_t *p, size_t n, size_t *i, int64_t *value) {
  uint8_t tag;
  size_t len;
  // Five octets admit an unsigned 32-bit value with a leading zero, such as 00 80 00 00 00.
  if (!read_header(p, n, i, &tag, &len) || tag != 0x02 || len == 0 || len > 5) return false;
  // Starting from all ones sign-extends a negative value: FF 7F gives -129.
  int64_t v = (p[*i] & 0x80) ? -1 : 0;
  for (size_t k = 0; k < len; ++k) v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | p[*i + k]);
  *i += len;
  *value = v;
  return true;
}

}  // namespace

// The first octet packs two arcs as 40 * 1 + 3 = 0x2B.
std::vector<uint8_t> system_arc() { return {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01}; }

// Each sub-identifier takes a single octet here, so sub must stay within 0 to 127; larger ones
// need several base-128 octets.
std::vector<uint8_t> system_oid(int sub) {
  std::vector<uint8_t> oid = system_arc();
  oid.push_back(static_cast<uint8_t>(sub));
  oid.push_back(0x00);
  return oid;
}

std::vector<uint8_t> enterprise_oid(int sub) {
  return {0x2B, 0x06, 0x01, 0x04, 0x01, 0x00, static_cast<uint8_t>(sub), 0x00};
}

void Request::set_id(uint32_t id) {
  octets[id_offset] = static_cast<uint8_t>(id >> 24);
  octets[id_offset + 1] = static_cast<uint8_t>(id >> 16);
  octets[id_offset + 2] = static_cast<uint8_t>(id >> 8);
  octets[id_offset + 3] = static_cast<uint8_t>(id);
}

Request build_request(const std::string &community, uint8_t pdu_tag, const std::vector<std::vector<uint8_t>> &oids,
                      uint32_t id, uint8_t version, uint8_t a, uint8_t b) {
  std::vector<uint8_t> bindings;
  for (const auto &oid : oids) {
    std::vector<uint8_t> vb = tlv(0x06, oid);
    append(vb, {0x05, 0x00});
    append(bindings, tlv(0x30, vb));
  }
  // The id's four octets go first in the PDU; the INTEGER's header is 02 04.
  std::vector<uint8_t> pdu{0x02, 0x04, 0, 0, 0, 0};
  append(pdu, {0x02, 0x01, a, 0x02, 0x01, b});
  append(pdu, tlv(0x30, bindings));

  std::vector<uint8_t> body{0x02, 0x01, version};
  append(body, tlv(0x04, std::vector<uint8_t>(community.begin(), community.end())));
  std::vector<uint8_t> pdu_tlv = tlv(pdu_tag, pdu);
  // The size difference is the PDU's own header; 2 more skips the INTEGER's 02 04.
  size_t id_in_pdu = pdu_tlv.size() - pdu.size() + 2;
  size_t pdu_at = body.size();
  append(body, pdu_tlv);

  Request r;
  r.octets = tlv(0x30, body);
  // Sums outer header, PDU position and id position. For one system_oid name and a six-letter
  // community that is 2 + 11 + 4 = 17.
  r.id_offset = (r.octets.size() - body.size()) + pdu_at + id_in_pdu;
  r.set_id(id);
  return r;
}

bool build_kind(const std::string &kind, const std::string &community, std::vector<Request> &out) {
  out.clear();
  if (kind == "get1") {
    out.push_back(build_request(community, 0xA0, {system_oid(1)}));
  } else if (kind == "get7") {
    std::vector<std::vector<uint8_t>> oids;
    for (int s = 1; s <= 7; ++s) oids.push_back(system_oid(s));
    out.push_back(build_request(community, 0xA0, oids));
  } else if (kind == "walk") {
    // Each GetNext names the row before the one it should return.
    out.push_back(build_request(community, 0xA1, {system_arc()}));
    for (int s = 1; s <= 7; ++s) out.push_back(build_request(community, 0xA1, {system_oid(s)}));
    out.push_back(build_request(community, 0xA1, {enterprise_oid(1)}));
  } else if (kind == "bulk10") {
    out.push_back(build_request(community, 0xA5, {system_arc()}, 0x01000000, 1, 0, 10));
  } else if (kind.rfind("getk:", 0) == 0) {
    // Text that is not a number yields 0 from atoi, which the range check then refuses.
    int k = std::atoi(kind.c_str() + 5);
    if (k < 1 || k > 64) return false;
    out.push_back(build_request(community, 0xA0, std::vector<std::vector<uint8_t>>(k, system_oid(1))));
  } else {
    return false;
  }
  return true;
}

// Steps into the message and PDU headers but skips the community's content. On false, out may
// already hold some fields, so use it only after true.
bool parse_response(const uint8_t *p, size_t n, Answer &out) {
  size_t i = 0;
  uint8_t tag;
  size_t len;
  int64_t version;
  if (!read_header(p, n, &i, &tag, &len) || tag != 0x30) return false;
  if (!read_integer(p, n, &i, &version) || (version != 0 && version != 1)) return false;
  if (!read_header(p, n, &i, &tag, &len) || tag != 0x04) return false;
  i += len;
  if (!read_header(p, n, &i, &tag, &len) || tag < 0xA0 || tag > 0xA4) return false;
  out.pdu_tag = tag;
  return read_integer(p, n, &i, &out.request_id) && read_integer(p, n, &i, &out.error_status);
}

}  // namespace bench

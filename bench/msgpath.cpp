// k6300-msgpath: runs the agent's message path on a fixed request, many times,
// so callgrind can count the instructions of one request:
//
//   valgrind --tool=callgrind --toggle-collect='parseSNMPMessage*'
//            k6300-msgpath --kind get1 --iterations 1000
//
// Each iteration puts the request in request_msg, resets the per-message state
// the way the agent loop does, and calls parseSNMPMessage. The answer of the
// first pass is checked (a GetResponse with error-status 0 and the request's
// id), so a broken engine cannot report a cheap count. With --dumps the
// iteration also makes the agent's two console dumps (stdout should go to
// /dev/null), so their cost can be counted with --toggle-collect=dumpMessage*.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mibsample.h"
#include "options.h"
#include "qor_snmpmain.h"
#include "snmp_requests.h"

int main(int argc, char **argv) {
  std::string kind = "get1", community = K6300_AGENT_COMMUNITY;
  long iterations = 1000;
  bool dumps = false;
  const bench::Command command = {
      "k6300-msgpath",
      "[--kind KIND] [--iterations N] [--community C] [--dumps]",
      "Runs the agent's message path N times on a fixed request, for callgrind, checking each answer.",
      {{"--kind", "KIND", "get1, get7, walk or getk:K (default get1)"},
       {"--iterations", "N", "requests to run, 1..10000000 (default 1000)"},
       {"--community", "C", "community of the requests (default the board's)"},
       {"--dumps", nullptr, "print the console's hex dumps too"}},
  };
  bench::parse(command, argc, argv, [&](const std::string &a, const char *v) {
    if (a == "--kind") kind = v;
    else if (a == "--iterations") iterations = std::atol(v);
    else if (a == "--community") community = v;
    else if (a == "--dumps") dumps = true;
  });
  std::vector<bench::Request> reqs;
  if (!bench::build_kind(kind, community, reqs) || iterations < 1 || iterations > 10000000) {
    std::fprintf(stderr, "k6300-msgpath: bad --kind or --iterations\n");
    return 2;
  }
  if (community.size() > SNMP_COMMUNITY_MAX) return 2;
  std::memcpy(snmpCommunity, community.data(), community.size());
  snmpCommunityLen = static_cast<int32>(community.size());
  initTable();

  long handled = 0;
  for (long it = 0; it < iterations; ++it) {
    for (const bench::Request &r : reqs) {
      std::memcpy(request_msg.buffer, r.octets.data(), r.octets.size());
      request_msg.len = static_cast<int32>(r.octets.size());
      if (dumps) dumpMessage("\r\nRequest: ", request_msg.buffer, request_msg.len);
      request_msg.index = 0;
      response_msg.index = 0;
      errorIndex = 0;
      errorStatus = 0;
      int32 rc = parseSNMPMessage();
      if (dumps) dumpMessage("\r\nResponse: ", response_msg.buffer, response_msg.index);
      if (it == 0) {
        bench::Answer a;
        bool ok = rc != -1 && bench::parse_response(response_msg.buffer, static_cast<size_t>(response_msg.index), a) &&
                  a.pdu_tag == 0xA2 && a.error_status == 0 && a.request_id == 0x01000000;
        if (!ok) {
          std::fprintf(stderr, "k6300-msgpath: the engine did not answer the %s request correctly (rc %d)\n",
                       kind.c_str(), static_cast<int>(rc));
          return 1;
        }
      }
      ++handled;
    }
  }
  std::fprintf(stderr, "k6300-msgpath: kind=%s requests=%ld\n", kind.c_str(), handled);
  return 0;
}

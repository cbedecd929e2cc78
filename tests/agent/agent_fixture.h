#ifndef AGENT_FIXTURE_H
#define AGENT_FIXTURE_H

// Shared fixture of the agent tests: every test starts from the table as
// initTable leaves it and gets the table, LED status and community restored.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board.h"
#include "mibsample.h"
#include "qor_snmplib.h"
#include "qor_snmpmain.h"
#include "standin.h"

using Bytes = std::vector<uint8_t>;

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(savedTable, snmpData, sizeof savedTable);
    std::memcpy(savedCommunity, snmpCommunity, sizeof savedCommunity);
    savedCommunityLen = snmpCommunityLen;
    savedLed = qorvaneLedStatus;
    initTable();
    resetMessage();
    standin_board_reset();
  }
  void TearDown() override {
    std::memcpy(snmpData, savedTable, sizeof savedTable);
    std::memcpy(snmpCommunity, savedCommunity, sizeof savedCommunity);
    snmpCommunityLen = savedCommunityLen;
    qorvaneLedStatus = savedLed;
  }

  // Freezes sysUpTime at a fixed value so answers do not depend on the time.
  static void freezeUptime(uint32_t ticks) {
    snmpData[2].getfunction = nullptr;
    snmpData[2].u.intval = ticks;
  }

  // Runs one message through the per-message reset and the parser; returns
  // the parser's result and leaves the answer in `answer`.
  static int32 runMessage(const Bytes &request, Bytes &answer) {
    std::memcpy(request_msg.buffer, request.data(), request.size());
    request_msg.len = (int32)request.size();
    resetMessage();
    int32 r = parseSNMPMessage();
    answer.assign(response_msg.buffer, response_msg.buffer + response_msg.index);
    return r;
  }

 private:
  dataEntryType savedTable[SNMP_MIB_ROWS];
  uint8 savedCommunity[SNMP_COMMUNITY_MAX];
  int32 savedCommunityLen = 0;
  int32 savedLed = 0;
};

#endif

// Socket layer on the simulated chip: what each call writes to and reads from
// the socket registers, what it prints, and how it waits.

#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

// The test framework pulls in the host's <sys/select.h> (through <cstdlib>),
// which owns the names fd_set and timeval. Within this file the layer's two
// empty records take other names; qor_select, the only call that uses them,
// is made from select_probe.cpp.
#define fd_set netsock_fd_set
#define timeval netsock_timeval
#include "netsock.h"
#undef fd_set
#undef timeval

#include "host_board.h"
#include "standin.h"
#include "select_probe.h"

namespace {

// The register trace as text, one access a line: "W 4101=10".
std::string traceText() {
  std::string text;
  char line[32];
  for (size_t i = 0; i < standin_trace_count(); i++) {
    const StandinRegAccess a = standin_trace_at(i);
    snprintf(line, sizeof line, "%c %04X=%02X\n", a.write ? 'W' : 'R', a.addr, a.value);
    text += line;
  }
  return text;
}

std::string closeCommandText(int s) {
  char text[64];
  snprintf(text, sizeof text, "W %04X=10\nR %04X=00\nW %04X=FF\n", Sn_REG(s, Sn_CR), Sn_REG(s, Sn_CR), Sn_REG(s, Sn_IR));
  return text;
}

sockaddr_in inetAddress(uint8 family, uint16 port) {
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = family;
  a.sin_port = qor_htons(port);
  a.sin_addr.s_addr = qor_htonl(0x7F000001);  // not used by bind
  return a;
}

class Netsock : public testing::Test {
 protected:
  void SetUp() override {
    standin_reset_registers();
    standin_board_reset();
    hostboard_set_delay_real(false);
  }
  void TearDown() override {
    standin_reset_registers();
    hostboard_set_delay_real(true);
  }
  // Socket s as a connected TCP socket with some interrupt flags raised.
  void connectedTcp(int s, uint8 mode = 0x01) {
    standin_poke(Sn_REG(s, Sn_MR), mode);
    standin_poke(Sn_REG(s, Sn_IR), 0x1F);
    standin_set_status((uint8)s, SOCK_ESTABLISHED);
  }
};

TEST(ByteOrder, AlwaysSwaps) {
  const struct {
    uint16 host, net;
  } shorts[] = {{0x044C, 0x4C04}, {0x0000, 0x0000}, {0xFF00, 0x00FF}, {0x1234, 0x3412}, {0x0101, 0x0101}};
  for (const auto &c : shorts) {
    EXPECT_EQ(qor_htons(c.host), c.net) << std::hex << c.host;
    EXPECT_EQ(qor_ntohs(c.net), c.host) << std::hex << c.net;
  }
  const struct {
    uint32 host, net;
  } longs[] = {{0x12345678, 0x78563412}, {0x000000FF, 0xFF000000}, {0x80000001, 0x01000080}, {0x00FF0000, 0x0000FF00}};
  for (const auto &c : longs) {
    EXPECT_EQ(qor_htonl(c.host), c.net) << std::hex << c.host;
    EXPECT_EQ(qor_ntohl(c.net), c.host) << std::hex << c.net;
  }
  for (uint32 x : {0u, 1u, 0x8000u, 0xABCDu, 0xFFFFu}) EXPECT_EQ(qor_ntohs(qor_htons((uint16)x)), x);
  for (uint32 x : {0u, 1u, 0xDEADBEEFu, 0xFFFFFFFFu}) EXPECT_EQ(qor_ntohl(qor_htonl(x)), x);
}

TEST_F(Netsock, SocketRefusesBadDomainWithoutTouchingTheChip) {
  connectedTcp(1);
  for (int domain : {3, 0, 1, -1}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(qor_socket(domain, 1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "qor_socket : invalid domain (" + std::to_string(domain) + ")\r\n");
  }
  EXPECT_EQ(standin_trace_count(), 0u);
  EXPECT_EQ(getSn_SR(1), SOCK_ESTABLISHED);
}

TEST_F(Netsock, SocketWithBadTypeClosesSocketOneThenRefuses) {
  connectedTcp(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qor_socket(2, 5, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "qor_socket : invalid type (5)\r\n");
  // Disconnect and close of socket 1; the mode register is not written.
  EXPECT_EQ(traceText(), "R 4100=01\nW 4101=08\nR 4101=00\n" + closeCommandText(1));
  EXPECT_EQ(getSn_SR(1), SOCK_CLOSED);
  EXPECT_EQ(standin_peek(Sn_REG(1, Sn_IR)), 0);
}

TEST_F(Netsock, SocketSetsTheModeOfSocketOneAndGivesNoCommand) {
  const struct {
    int type;
    uint8 mode;
  } cases[] = {{2, 0x02}, {1, 0x01}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    standin_reset_registers();
    standin_poke(Sn_REG(1, Sn_MR), 0x02);  // an open UDP socket
    standin_set_status(1, SOCK_UDP);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qor_socket(2, c.type, 17), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    char modeWrite[16];
    snprintf(modeWrite, sizeof modeWrite, "W 4100=%02X\n", c.mode);
    EXPECT_EQ(traceText(), "R 4100=02\n" + closeCommandText(1) + modeWrite);
    EXPECT_EQ(standin_peek(Sn_REG(1, Sn_MR)), c.mode);
    EXPECT_EQ(getSn_SR(1), SOCK_CLOSED);  // left closed: no open command
  }
}

TEST_F(Netsock, BindWritesThePortHighByteFirst) {
  const struct {
    int s;
    uint16 port;
    const char *trace;
  } cases[] = {
      {1, 1100, "W 4104=04\nW 4105=4C\n"},
      {7, 161, "W 4704=00\nW 4705=A1\n"},
      {0, 0xFF01, "W 4004=FF\nW 4005=01\n"},
      {0xC0, 80, "W 0004=00\nW 0005=50\n"},  // addresses wrap modulo 0x10000
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.s);
    standin_trace_clear();
    const sockaddr_in a = inetAddress(2, c.port);
    EXPECT_EQ(qor_bind(c.s, (const sockaddr *)&a, 16), 0);
    EXPECT_EQ(traceText(), c.trace);
  }
  EXPECT_EQ(standin_peek(0x4104), 0x04);
  EXPECT_EQ(standin_peek(0x4105), 0x4C);
}

TEST_F(Netsock, BindRefusesWrongLengthOrFamilyWithoutAWrite) {
  const struct {
    uint32 namelen;
    uint8 family;
  } cases[] = {{15, 2}, {17, 2}, {0, 2}, {16, 1}, {16, 0}, {16, 0x82}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "namelen " << c.namelen << " family " << (int)c.family);
    const sockaddr_in a = inetAddress(c.family, 1100);
    EXPECT_EQ(qor_bind(1, (const sockaddr *)&a, c.namelen), -1);
  }
  EXPECT_EQ(standin_trace_count(), 0u);
}

TEST_F(Netsock, CloseOfUdpOrUnsetSocketGivesOnlyTheCloseCommand) {
  const struct {
    int s;
    uint8 mode;
  } cases[] = {{3, 0x02}, {0, 0x00}, {7, 0x42}, {5, 0x10}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.s);
    standin_reset_registers();
    standin_poke(Sn_REG(c.s, Sn_MR), c.mode);
    standin_poke(Sn_REG(c.s, Sn_IR), 0x1F);
    standin_set_status((uint8)c.s, SOCK_UDP);
    EXPECT_EQ(qor_close(c.s), 0);
    char modeRead[16];
    snprintf(modeRead, sizeof modeRead, "R %04X=%02X\n", Sn_REG(c.s, Sn_MR), c.mode);
    EXPECT_EQ(traceText(), modeRead + closeCommandText(c.s));
    EXPECT_EQ(standin_peek(Sn_REG(c.s, Sn_IR)), 0);
    EXPECT_EQ(getSn_SR((uint8)c.s), SOCK_CLOSED);
  }
  EXPECT_EQ(standin_delay_calls(), 0u);
}

TEST_F(Netsock, CloseOfTcpDisconnectsFirst) {
  // The mode's upper bits are flags; only the low four give the protocol.
  for (uint8 mode : {0x01, 0x21}) {
    SCOPED_TRACE((int)mode);
    standin_reset_registers();
    connectedTcp(2, mode);
    EXPECT_EQ(qor_close(2), 0);
    char modeRead[16];
    snprintf(modeRead, sizeof modeRead, "R 4200=%02X\n", mode);
    EXPECT_EQ(traceText(), modeRead + std::string("W 4201=08\nR 4201=00\n") + closeCommandText(2));
    EXPECT_EQ(standin_peek(Sn_REG(2, Sn_IR)), 0);
    EXPECT_EQ(getSn_SR(2), SOCK_CLOSED);
  }
  EXPECT_EQ(standin_delay_calls(), 0u);
}

TEST_F(Netsock, CloseOfTcpHeldConnectedReturnsOneWithoutClosing) {
  connectedTcp(1);
  const uint8 held[] = {SOCK_ESTABLISHED};
  standin_script_disconnect(1, held, 1);
  EXPECT_EQ(qor_close(1), 1);
  EXPECT_EQ(traceText(), "R 4100=01\nW 4101=08\nR 4101=00\n");
  EXPECT_EQ(standin_peek(Sn_REG(1, Sn_IR)), 0x1F);  // flags stay
  EXPECT_EQ(getSn_SR(1), SOCK_ESTABLISHED);
  EXPECT_EQ(standin_delay_calls(), 0u);
}

TEST_F(Netsock, CloseOfTcpWaitsAtMostThreeTimesForClosedStatus) {
  const uint8 F = SOCK_FIN_WAIT;
  const struct {
    std::vector<uint8> afterDisconnect;  // getSn_SR reads, in turn
    uint32 waits;
    size_t statusReads;
  } cases[] = {
      {{F}, 3, 4},  // never reaches closed: three waits, no read after the last
      {{F, F, F, F, 0x00}, 3, 4},
      {{F, F, F, 0x00}, 2, 4},
      {{F, F, 0x00}, 1, 3},
      {{F, 0x00}, 0, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.afterDisconnect.size());
    standin_reset_registers();
    standin_board_reset();
    connectedTcp(4);
    standin_script_disconnect(4, c.afterDisconnect.data(), c.afterDisconnect.size());
    EXPECT_EQ(qor_close(4), 0);
    EXPECT_EQ(standin_delay_calls(), c.waits);
    EXPECT_EQ(standin_delay_total_ms(), 100u * c.waits);
    EXPECT_EQ(standin_status_reads(4), c.statusReads);
    EXPECT_EQ(traceText(), "R 4400=01\nW 4401=08\nR 4401=00\n" + closeCommandText(4));
    EXPECT_EQ(standin_peek(Sn_REG(4, Sn_IR)), 0);
    EXPECT_EQ(standin_peek(Sn_REG(4, Sn_SR)), SOCK_CLOSED);
  }
}

// The simulated chip's side of the scripting the tests above rely on.
std::vector<std::pair<int, int>> g_commands;
void recordCommand(uint8 s, uint8 command) { g_commands.push_back({s, command}); }

TEST_F(Netsock, ChipScriptRestartsOnEachDisconnectAndHookSeesEveryCommand) {
  const uint8 script[] = {SOCK_FIN_WAIT, SOCK_CLOSED};
  standin_script_disconnect(6, script, 2);
  g_commands.clear();
  standin_set_command_hook(recordCommand);
  for (int round = 0; round < 2; round++) {
    KCORE_WRITE(Sn_REG(6, Sn_CR), Sn_CR_DISCON);
    EXPECT_EQ(standin_peek(Sn_REG(6, Sn_CR)), 0);  // command taken at once
    EXPECT_EQ(getSn_SR(6), SOCK_FIN_WAIT);
    EXPECT_EQ(getSn_SR(6), SOCK_CLOSED);
    EXPECT_EQ(getSn_SR(6), SOCK_CLOSED);  // the last status stays
  }
  KCORE_WRITE(Sn_REG(6, Sn_CR), Sn_CR_DISCON);
  standin_set_status(6, SOCK_ESTABLISHED);  // ends the run
  EXPECT_EQ(getSn_SR(6), SOCK_ESTABLISHED);
  EXPECT_EQ(getSn_SR(6), SOCK_ESTABLISHED);
  standin_script_disconnect(6, nullptr, 0);
  KCORE_WRITE(Sn_REG(6, Sn_CR), Sn_CR_DISCON);
  EXPECT_EQ(getSn_SR(6), SOCK_CLOSED);
  KCORE_WRITE(Sn_REG(2, Sn_CR), Sn_CR_CLOSE);
  const std::vector<std::pair<int, int>> want = {{6, 0x08}, {6, 0x08}, {6, 0x08}, {6, 0x08}, {2, 0x10}};
  EXPECT_EQ(g_commands, want);
  standin_reset_registers();  // removes the hook
  KCORE_WRITE(Sn_REG(2, Sn_CR), Sn_CR_CLOSE);
  EXPECT_EQ(g_commands.size(), want.size());
  EXPECT_EQ(standin_status_reads(6), 0u);
}

TEST_F(Netsock, PlaceholdersReturnZeroAndTouchNothing) {
  testing::internal::CaptureStdout();
  qor_socket_init();
  EXPECT_EQ(qor_accept(1, nullptr, nullptr), 0);
  EXPECT_EQ(qor_connect(1, nullptr, 16), 0);
  EXPECT_EQ(qor_listen(1, 10), 0);
  EXPECT_EQ(qor_recvfrom(1, nullptr, 100, 0, nullptr, nullptr), 0);
  EXPECT_EQ(qor_recv(1, nullptr, 100, 0), 0);
  EXPECT_EQ(qor_send(1, nullptr, 100, 0), 0);
  EXPECT_EQ(qor_sendto(1, nullptr, 100, 0, nullptr, 16), 0);
  EXPECT_EQ(selectProbeWithNulls(), 0);
  EXPECT_EQ(selectProbeWithRecords(), 0);
  EXPECT_EQ(qor_shutdown(1, 2), 0);
  EXPECT_EQ(qor_getpeername(1, nullptr, nullptr), 0);
  EXPECT_EQ(qor_getsockname(1, nullptr, nullptr), 0);
  EXPECT_EQ(qor_getsockopt(1, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(qor_setsockopt(1, 0, 0, nullptr, 4), 0);
  EXPECT_EQ(qor_ioctl(1, 0x4004667FL, nullptr), 0);

  // With real buffers: nothing is filled in.
  uint8 buf[32];
  memset(buf, 0xAA, sizeof buf);
  sockaddr addr;
  memset(&addr, 0x55, sizeof addr);
  uint32 len = 99;
  EXPECT_EQ(qor_accept(-1, &addr, &len), 0);
  EXPECT_EQ(qor_recvfrom(9, buf, sizeof buf, 0, &addr, &len), 0);
  EXPECT_EQ(qor_recv(9, buf, sizeof buf, 0), 0);
  EXPECT_EQ(qor_getpeername(1, &addr, &len), 0);
  EXPECT_EQ(qor_getsockname(1, &addr, &len), 0);
  EXPECT_EQ(qor_getsockopt(1, 1, 2, buf, &len), 0);
  EXPECT_EQ(qor_ioctl(1, 0, buf), 0);
  EXPECT_EQ(len, 99u);
  for (uint8 b : buf) ASSERT_EQ(b, 0xAA);
  const uint8 *raw = (const uint8 *)&addr;
  for (size_t i = 0; i < sizeof addr; i++) ASSERT_EQ(raw[i], 0x55);

  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(standin_trace_count(), 0u);
  EXPECT_EQ(standin_delay_calls(), 0u);
}

// The server never returns; the command hook leaves it from inside the chip
// once socket 0 has been given its third close command.
jmp_buf g_serverStop;
int g_serverPasses;

void stopServerOnThirdPass(uint8 s, uint8 command) {
  if (s == 0 && command == Sn_CR_CLOSE && ++g_serverPasses == 3) longjmp(g_serverStop, 1);
}

TEST_F(Netsock, ServerTracesItsStepsAndClosesSocketZeroEachPass) {
  g_serverPasses = 0;
  standin_set_command_hook(stopServerOnThirdPass);
  testing::internal::CaptureStdout();
  if (setjmp(g_serverStop) == 0) {
    PelkaTCPServer();
    ADD_FAILURE() << "server returned";
  }
  standin_set_command_hook(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "XXX : 100\r\nXXX : 102\r\nXXX : 104\r\n");
  const std::string pass = "R 4000=00\n" + closeCommandText(0);
  EXPECT_EQ(traceText(), "R 4100=00\n" + closeCommandText(1) +  // qor_socket closes socket 1,
                             "W 4100=01\n"                      // sets TCP mode,
                             "W 4104=04\nW 4105=4C\n"           // bind to port 1100
                             + pass + pass + "R 4000=00\nW 4001=10\n");
  EXPECT_EQ(g_serverPasses, 3);
  EXPECT_EQ(standin_delay_calls(), 0u);
}

}  // namespace

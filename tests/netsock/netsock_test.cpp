// Socket layer on the simulated chip, beyond the register checks of
// target/checks_netsock.cpp (run on the host and the emulated board): the
// stand-in's disconnect scripts and command hook, the placeholders, and the
// sample server's trace.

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
#include "select_probe.h"
#include "standin.h"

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
  snprintf(text, sizeof text, "W %04X=10\nR %04X=00\nW %04X=FF\n", Sn_REG(s, Sn_CR), Sn_REG(s, Sn_CR),
           Sn_REG(s, Sn_IR));
  return text;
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
};

// The stand-in chip's side of the scripting the socket layer's checks rely on
// (target/checks_netsock.cpp).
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

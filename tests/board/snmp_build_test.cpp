// The SNMP build of the board's main: its start-up order with two chip resets
// and two interrupt channels, the board model after bring-up, the crystal
// failure path, the console text, and the tick counters.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include "boot.h"
#include "host_board.h"
#include "host_stm32.h"
#include "k6300_host_net.h"
#include "main.h"

namespace {

using ::testing::ElementsAreArray;

class SnmpBuild : public ::testing::Test {
 protected:
  void TearDown() override {
    stop_board();
    standin_override_netinfo(nullptr);
    standin_override_ip(nullptr);
  }
};

std::vector<std::string> blinks() {
  std::vector<std::string> calls = {"LED3_onoff(1)"};
  for (int i = 0; i < 10; i++) {
    calls.insert(calls.end(), {"LED3_onoff(0)", "Delay_ms(50)", "LED3_onoff(1)", "Delay_ms(50)"});
  }
  return calls;
}

const std::vector<std::string> kInterruptCalls = {
    "NVIC_SetVectorTable(0x8000000,0x0)", "NVIC_PriorityGroupConfig(0x600)",
    "NVIC_Init(0x25,0x1,0x0,0x1)",  // USART1
    "NVIC_Init(0x1C,0x1,0x0,0x1)",  // TIM2; external line 0 stays off
};

// After the clock, interrupt and pin set-up (built when called: it uses the
// shared sequences of another file).
std::vector<std::string> after_bring_up() {
  return concat({
      {"USART1_Init()"},
      kTimerCalls,
      {
          "Reset_K6300()",  // before the SPI link
          "QOR_SPI_Init()",
          "Reset_K6300()",  // inside QOR_Config
          "qorInit()",
          "SetNetInfo()",
          "GetNetInfo()",
      },
      blinks(),
      {"UserSnmpDemo()"},
  });
}

TEST_F(SnmpBuild, StartsClocksInterruptsPinsThenConsoleTimerAndChipTwice) {
  const BootRun run = boot_until_handover();
  EXPECT_THAT(run.calls, ElementsAreArray(concat({kClockCalls, kInterruptCalls, kPinCalls, after_bring_up()})));
  EXPECT_EQ(run.handed_to, "UserSnmpDemo");
  EXPECT_EQ(standin_led(3), 1);
  EXPECT_EQ(standin_led_writes(4), 0u);
  EXPECT_EQ(standin_delay_total_ms(), 1000u);
  EXPECT_EQ(standin_chip_calls().resets, 2u);
}

TEST_F(SnmpBuild, BoardModelAfterBringUp) {
  boot_until_handover();
  const HostStm32Model &m = hoststm32_model();

  EXPECT_EQ(hoststm32_sysclk_hz(), 72000000u);
  EXPECT_EQ(hoststm32_tim2_clock_hz(), 72000000u);
  EXPECT_TRUE(m.prefetch);
  EXPECT_EQ(m.flash_latency, 2u);
  EXPECT_EQ(m.apb1_clocks, 0x1u);
  EXPECT_EQ(m.apb2_clocks, 0x501Du);

  // PA4 (chip select) idle high; PB8, PB0, PB1 high, PB9 low; PC13 pulled up.
  struct Pin {
    int port, pin, level;
    uint8_t mode;
  };
  const Pin pins[] = {
      {0, 4, 1, GPIO_Mode_Out_PP}, {0, 5, 0, GPIO_Mode_AF_PP},  {0, 6, 0, GPIO_Mode_AF_PP},
      {0, 7, 0, GPIO_Mode_AF_PP},  {0, 9, 0, GPIO_Mode_AF_PP},  {0, 10, 0, GPIO_Mode_IN_FLOATING},
      {1, 0, 1, GPIO_Mode_Out_PP}, {1, 1, 1, GPIO_Mode_Out_PP}, {1, 8, 1, GPIO_Mode_Out_PP},
      {1, 9, 0, GPIO_Mode_Out_PP}, {2, 13, 1, GPIO_Mode_IPU},
  };
  for (const Pin &p : pins) {
    SCOPED_TRACE(testing::Message() << "P" << (char)('A' + p.port) << p.pin);
    EXPECT_TRUE(m.pins[p.port][p.pin].configured);
    EXPECT_EQ(m.pins[p.port][p.pin].mode, p.mode);
    EXPECT_EQ(m.pins[p.port][p.pin].speed, GPIO_Speed_50MHz);
    EXPECT_EQ(hoststm32_pin_level(p.port, p.pin), p.level);
  }

  // Line 0 from port B, falling edge, interrupt; its NVIC channel off.
  EXPECT_EQ(m.exti_source[0], 1);
  EXPECT_EQ(m.exti_imr, 0x1u);
  EXPECT_EQ(m.exti_falling, 0x1u);
  EXPECT_EQ(m.exti_rising, 0u);
  EXPECT_FALSE(m.nvic[6].enabled);

  EXPECT_EQ(m.vector_table, 0x08000000u);
  EXPECT_EQ(m.priority_group, 0x600u);
  int enabled = 0;
  for (const HostStm32Channel &c : m.nvic) enabled += c.enabled;
  EXPECT_EQ(enabled, 2);

  EXPECT_EQ(m.tim2_prescaler, 71);
  EXPECT_EQ(m.tim2_period, 1000);
  EXPECT_TRUE(m.tim2_enabled && m.tim2_update_irq);
  EXPECT_EQ(hoststm32_tim2_update_ns(), 1001000u);
  EXPECT_TRUE(hoststm32_tick_running());
}

TEST_F(SnmpBuild, TickCallsTimer2IsrWhileBoardRuns) {
  boot_until_handover();
  const uint64_t first = hoststm32_tick_count();
  const uint32_t counter = Timer2_Counter;
  // About 50 ticks in 50 ms; wait at most 2 s for 20 of them.
  struct timespec step = {0, 5000000};
  for (int i = 0; i < 400 && hoststm32_tick_count() < first + 20; i++) nanosleep(&step, nullptr);
  EXPECT_GE(hoststm32_tick_count(), first + 20);
  EXPECT_NE(Timer2_Counter, counter);
  stop_board();
  EXPECT_FALSE(hoststm32_tick_running());
}

// While the agent's poll sleeps for a datagram the tick is held: no signal
// comes during the wait, yet when the poll returns Timer2_ISR has run once
// for every 1.001 ms that passed.
TEST_F(SnmpBuild, IdlePollHoldsTheTickAndCatchesUpBeforeReturning) {
  boot_until_handover();
  k6300host_set_bind_address("127.0.0.1");
  k6300host_set_port_offset(0);
  ASSERT_EQ(socket(3, Sn_MR_UDP, 0, 0), 1);  // hardware port 0: a free host port
  sockaddr_in board{};
  socklen_t len = sizeof board;
  ASSERT_EQ(getsockname(k6300host_socket_fd(3), (sockaddr *)&board, &len), 0);

  std::thread sender([board] {
    struct timespec pause = {0, 300 * 1000000L};
    nanosleep(&pause, nullptr);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const char byte = 0x30;
    ::sendto(fd, &byte, 1, 0, (const sockaddr *)&board, sizeof board);
    close(fd);
  });
  struct timespec t0, t1;
  const uint64_t ticks0 = hoststm32_tick_count(), signals0 = hoststm32_tick_interrupts();
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const uint16 pending = getSn_RX_RSR(3);
  const uint64_t ticks1 = hoststm32_tick_count(), signals1 = hoststm32_tick_interrupts();
  clock_gettime(CLOCK_MONOTONIC, &t1);
  sender.join();

  EXPECT_EQ(pending, 1);
  const double waited_ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
  EXPECT_GE(waited_ms, 250);
  // A busy machine may hold back a tick or two from before the wait, so the
  // count may run a little ahead; a tick that woke the wait would show as
  // some 300 signals.
  EXPECT_GE((double)(ticks1 - ticks0), waited_ms / 1.001 - 3) << waited_ms << " ms";
  EXPECT_LE((double)(ticks1 - ticks0), waited_ms / 1.001 + 20) << waited_ms << " ms";
  EXPECT_LE(signals1 - signals0, 10u) << "the wait was woken by the tick";
}

TEST_F(SnmpBuild, CrystalFailureSkipsPllYetClocksPeripherals) {
  const BootRun run = boot_until_handover(/*crystal_fails=*/true);
  EXPECT_THAT(run.calls,
              ElementsAreArray(concat({kClockCallsNoCrystal, kInterruptCalls, kPinCalls, after_bring_up()})));
  const HostStm32Model &m = hoststm32_model();
  EXPECT_FALSE(m.pll_on);
  EXPECT_EQ(hoststm32_sysclk_hz(), 8000000u);  // internal oscillator
  EXPECT_EQ(m.apb1_clocks, 0x1u);
  EXPECT_EQ(m.apb2_clocks, 0x501Du);
  // The pins and the timer still work; the tick is nine times slower.
  EXPECT_EQ(hoststm32_pin_level(0, 4), 1);
  EXPECT_EQ(hoststm32_tim2_update_ns(), 9009000u);
  EXPECT_TRUE(hoststm32_tick_running());
}

const char kSnmpReadBack[] =
    "\r\nMAC : 02.4B.63.00.0E.01"
    "\r\nIP : 192.168.0.100"
    "\r\nSN : 255.255.255.0"
    "\r\nGW : 192.168.0.1"
    "\r\nDNS server : 1.1.1.1";

TEST_F(SnmpBuild, ConsoleShowsTraceBannerAndDefaultsReadBack) {
  const BootRun run = boot_until_handover();
  EXPECT_EQ(run.console, kMacTraceAndBanner + kSnmpReadBack);

  const qor_NetInfo set = standin_chip_calls().last_set;
  const uint8 expected[23] = {0x02, 0x4B, 0x63, 0x00, 0x0E, 0x01, 192, 168, 0, 100, 255, 255,
                              255,  0,    192,  168,  0,    1,    1,   1,   1, 1,   0};
  EXPECT_EQ(0, memcmp(&set, expected, sizeof expected));
}

TEST_F(SnmpBuild, ReadBackShowsWhatTheChipHolds) {
  // A chip on which the address did not take: the banner shows the chip's.
  const uint8 held_ip[4] = {10, 0, 0, 7};
  standin_override_ip(held_ip);
  const BootRun run = boot_until_handover();
  EXPECT_EQ(run.console, kMacTraceAndBanner +
                             "\r\nMAC : 02.4B.63.00.0E.01"
                             "\r\nIP : 10.0.0.7"
                             "\r\nSN : 255.255.255.0"
                             "\r\nGW : 192.168.0.1"
                             "\r\nDNS server : 1.1.1.1");

  // And a MAC with bytes of two digits each side of 0x10 in the read-back.
  qor_NetInfo held = {
      {0xA0, 0x0F, 0x10, 0xFF, 0x00, 0x7C}, {172, 16, 5, 9}, {255, 255, 0, 0}, {172, 16, 0, 1}, {0, 0, 0, 0}, 0};
  standin_override_ip(nullptr);
  standin_override_netinfo(&held);
  const std::string console = boot_until_handover().console;
  EXPECT_EQ(console.substr(kMacTraceAndBanner.size()),
            "\r\nMAC : A0.0F.10.FF.00.7C"
            "\r\nIP : 172.16.5.9"
            "\r\nSN : 255.255.0.0"
            "\r\nGW : 172.16.0.1"
            "\r\nDNS server : 0.0.0.0");
  EXPECT_EQ(console.substr(0, kMacTraceAndBanner.size()), kMacTraceAndBanner);
}

}  // namespace

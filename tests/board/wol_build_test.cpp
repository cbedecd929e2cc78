// The wake-on-LAN build of the board's main: its start-up order, the three
// interrupt channels, one chip reset, both LEDs on, the console with the
// closing banner, and the tick counter's cycle.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "boot.h"
#include "host_board.h"
#include "host_stm32.h"
#include "k6300_host_net.h"
#include "main.h"

namespace {

using ::testing::ElementsAreArray;

class WolBuild : public ::testing::Test {
 protected:
  // The tick outlives the boot run and would otherwise keep changing Timer2_Counter during the
  // next test.
  void TearDown() override { stop_board(); }
};

TEST_F(WolBuild, StartsClocksPinsInterruptsThenConsoleTimerAndChip) {
  const BootRun run = boot_until_handover();
  // Joined inside the test because the shared lists come from another source file, and C++ does
  // not fix the order in which globals of different files are built. Here the pins come before the
  // interrupt channels, the reverse of the SNMP build.
  const std::vector<std::string> expected = concat({
      kClockCalls,
      kPinCalls,
      {
          "NVIC_SetVectorTable(0x8000000,0x0)",
          "NVIC_PriorityGroupConfig(0x600)",
          "NVIC_Init(0x25,0x1,0x0,0x1)",  // USART1
          "NVIC_Init(0x6,0x0,0x0,0x1)",   // external line 0
          "NVIC_Init(0x1C,0x1,0x0,0x1)",  // TIM2
          "USART1_Init()",
      },
      kTimerCalls,
      {
          "QOR_SPI_Init()",
          "Reset_K6300()",  // the only reset, inside QOR_Config
          "qorInit()",
          "SetNetInfo()",
          "GetNetInfo()",
          "LED3_onoff(1)",
          "LED4_onoff(1)",
          "Main_Menu()",
      },
  });
  // Compares length as well as order, so one extra or repeated call fails the test.
  EXPECT_THAT(run.calls, ElementsAreArray(expected));
  EXPECT_EQ(run.handed_to, "Main_Menu");
  EXPECT_EQ(standin_led(3), 1);
  EXPECT_EQ(standin_led(4), 1);
}

TEST_F(WolBuild, EnablesThreeChannelsWithExternalLineAbovePriorityOfTick) {
  boot_until_handover();
  const HostStm32Model &m = hoststm32_model();
  // Counting over the whole table also catches a channel that was enabled by mistake.
  int enabled = 0;
  for (const HostStm32Channel &c : m.nvic) enabled += c.enabled;
  EXPECT_EQ(enabled, 3);
  ASSERT_TRUE(m.nvic[6].enabled);
  EXPECT_EQ(m.nvic[6].preemption, 0);
  EXPECT_EQ(m.nvic[28].preemption, 1);
  EXPECT_EQ(m.nvic[37].preemption, 1);
  EXPECT_TRUE(m.nvic[28].enabled && m.nvic[37].enabled);
}

TEST_F(WolBuild, ConsoleShowsTraceBannerReadBackAndClosingBanner) {
  const BootRun run = boot_until_handover();
  EXPECT_EQ(run.console, kMacTraceAndBanner +
                             "\r\nMAC : 02.4B.63.00.0E.01"
                             "\r\nIP : 192.168.11.254"
                             "\r\nSN : 255.255.255.0"
                             "\r\nGW : 192.168.11.1"
                             "\r\nDNS server : 9.9.9.9"
                             "\r\n\r\n----------------------------------- \r\n"
                             "SMTP Client using K6300\r\n"
                             "----------------------------------- ");
  // Checks what the firmware passed to the chip, apart from the text read back from it. The DHCP
  // flag does not appear on the console, so this is where it is checked.
  const qor_NetInfo set = standin_chip_calls().last_set;
  EXPECT_EQ(set.IP[2], 11);
  EXPECT_EQ(set.DHCPEnable, 0);
}

// Calls the handler directly without booting, so no running tick adds to the count. The counter
// takes the values 0 to 1001: call 1001 leaves 1001 and call 1002 brings it back to 0.
TEST_F(WolBuild, TickCounterWrapsAfter1002Interrupts) {
  Timer2_Counter = 0;
  for (int i = 0; i < 1001; i++) Timer2_ISR();
  EXPECT_EQ(Timer2_Counter, 1001u);
  Timer2_ISR();
  EXPECT_EQ(Timer2_Counter, 0u);
}

}  // namespace

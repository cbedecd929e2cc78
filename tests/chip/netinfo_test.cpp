// Network parameters held by the simulated chip, and its reset.

#include <gtest/gtest.h>
#include <string.h>

#include "k6300_host_net.h"
#include "standin.h"

namespace {

qor_NetInfo sample() {
  qor_NetInfo n = {{0x00, 0x08, 0xDC, 0x01, 0x02, 0x03},
                   {192, 168, 0, 100},
                   {255, 255, 255, 0},
                   {192, 168, 0, 1},
                   {10, 0, 0, 53},
                   0};
  return n;
}

class ChipNetInfo : public ::testing::Test {
 protected:
  // Overrides are cleared explicitly because a chip reset keeps them. The call counters are
  // cleared last, so the reset made here does not show up in a test's counts.
  void SetUp() override {
    standin_override_netinfo(nullptr);
    standin_override_ip(nullptr);
    Reset_K6300();
    standin_reset_chip_calls();
  }
  // Repeats the set-up so that no override or stored parameter reaches tests that run later.
  void TearDown() override { SetUp(); }
};

TEST_F(ChipNetInfo, ReadsBackWhatWasSetUntilReset) {
  // 6 + 4 + 4 + 4 + 4 + 1 = 23 means there is no padding, which is what allows memcmp on whole
  // structures below.
  static_assert(sizeof(qor_NetInfo) == 23, "23 byte fields");
  qor_NetInfo in = sample(), out;
  // The non-zero fill proves that the zeros come from GetNetInfo and were not there before.
  memset(&out, 0xAA, sizeof out);
  GetNetInfo(&out);
  qor_NetInfo zero;
  memset(&zero, 0, sizeof zero);
  EXPECT_EQ(memcmp(&out, &zero, sizeof out), 0) << "power-on parameters are zero";

  SetNetInfo(&in);
  GetNetInfo(&out);
  EXPECT_EQ(memcmp(&out, &in, sizeof out), 0);

  Reset_K6300();
  GetNetInfo(&out);
  EXPECT_EQ(memcmp(&out, &zero, sizeof out), 0);

  // The record of calls is separate from the chip's parameters: last_set still holds the sample
  // after the reset has zeroed what the chip reads back.
  const StandinChipCalls c = standin_chip_calls();
  EXPECT_EQ(c.resets, 1u);
  EXPECT_EQ(c.sets, 1u);
  EXPECT_EQ(c.gets, 3u);
  EXPECT_EQ(memcmp(&c.last_set, &in, sizeof in), 0);
}

TEST_F(ChipNetInfo, OverridesChangeOnlyWhatIsReadBack) {
  const uint8 ip[4] = {10, 1, 2, 3};
  standin_override_ip(ip);
  Reset_K6300();  // overrides survive a reset
  qor_NetInfo in = sample(), out;
  SetNetInfo(&in);
  GetNetInfo(&out);
  EXPECT_EQ(memcmp(out.IP, ip, 4), 0);
  EXPECT_EQ(memcmp(out.Mac, in.Mac, 6), 0);
  EXPECT_EQ(memcmp(out.Subnet, in.Subnet, 4), 0);
  // The override affects reading only; the recorded call still has the address that was passed in.
  EXPECT_EQ(memcmp(standin_chip_calls().last_set.IP, in.IP, 4), 0);

  qor_NetInfo other = sample();
  other.Gateway[3] = 254;
  standin_override_ip(nullptr);
  standin_override_netinfo(&other);
  GetNetInfo(&out);
  EXPECT_EQ(memcmp(&out, &other, sizeof out), 0);

  // With both overrides gone the sample reappears, so neither of them overwrote the stored
  // parameters.
  standin_override_netinfo(nullptr);
  GetNetInfo(&out);
  EXPECT_EQ(memcmp(&out, &in, sizeof out), 0);
}

TEST_F(ChipNetInfo, InitCallsAreCounted) {
  QOR_SPI_Init();
  qorInit();
  qorInit();
  const StandinChipCalls c = standin_chip_calls();
  EXPECT_EQ(c.spi_inits, 1u);
  EXPECT_EQ(c.inits, 2u);
}

}  // namespace

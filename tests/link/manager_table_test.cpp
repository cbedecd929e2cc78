// The bridge's table of managers: who may receive which of the board's
// answers, and who keeps a slot when more senders come than it holds.

#include <gtest/gtest.h>

#include "manager_table.h"

namespace {

const uint32_t kAddr = 0x0100007F;  // 127.0.0.1 in network byte order

class ManagerTableTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_table_init(&t); }
  static ManagerTable t;
};
ManagerTable ManagerTableTest::t;

TEST_F(ManagerTableTest, AnAnswerGoesOnlyWhereARecentRequestWaits) {
  ASSERT_TRUE(manager_request(&t, kAddr, 0x1234, 1000));
  // Neither a port that shares either octet with the manager's, nor another
  // address on the same port, gets its answer.
  for (uint16_t port : {0x5634, 0x1200, 0x0034, 0x3412}) EXPECT_FALSE(manager_answer(&t, kAddr, port, 1000)) << port;
  EXPECT_FALSE(manager_answer(&t, 0x0200007F, 0x1234, 1000));
  EXPECT_TRUE(manager_answer(&t, kAddr, 0x1234, 1000));
  // One request, one answer.
  EXPECT_FALSE(manager_answer(&t, kAddr, 0x1234, 1000));
}

TEST_F(ManagerTableTest, RequestsWaitOneMinute) {
  ASSERT_TRUE(manager_request(&t, kAddr, 1000, 0));
  ASSERT_TRUE(manager_request(&t, kAddr, 1000, 0));
  EXPECT_TRUE(manager_answer(&t, kAddr, 1000, MANAGER_RECENT_SECONDS));
  EXPECT_FALSE(manager_answer(&t, kAddr, 1000, MANAGER_RECENT_SECONDS + 1));
  // A new request counts afresh, without the ones that ran out.
  ASSERT_TRUE(manager_request(&t, kAddr, 1000, 500));
  EXPECT_TRUE(manager_answer(&t, kAddr, 1000, 500));
  EXPECT_FALSE(manager_answer(&t, kAddr, 1000, 500));
}

TEST_F(ManagerTableTest, AThousandSendersDoNotTakeTheSlotOfAWaitingManager) {
  ASSERT_TRUE(manager_request(&t, kAddr, 161, 0));
  int refused = 0;
  for (uint16_t i = 0; i < 1000; i++)
    if (!manager_request(&t, 0x0A00007F, (uint16_t)(20000 + i), 1)) refused++;
  EXPECT_EQ(refused, 1000 - (MANAGER_SLOTS - 1));
  EXPECT_TRUE(manager_answer(&t, kAddr, 161, 2));
  // The first of the flood that got in still has its answer too.
  EXPECT_TRUE(manager_answer(&t, 0x0A00007F, 20000, 2));
}

TEST_F(ManagerTableTest, WhenFullAManagerWithNothingPendingGivesWay) {
  for (int i = 0; i < MANAGER_SLOTS; i++) ASSERT_TRUE(manager_request(&t, kAddr, (uint16_t)(1000 + i), i));
  ASSERT_TRUE(manager_answer(&t, kAddr, 1100, 5));
  // The answered manager's slot is taken, though others asked longer ago;
  // then all wait again and the next newcomer is refused.
  EXPECT_TRUE(manager_request(&t, kAddr, 5000, 6));
  EXPECT_FALSE(manager_request(&t, kAddr, 5001, 6));
  for (int i = 0; i < MANAGER_SLOTS; i++) {
    if (i != 100) {
      EXPECT_TRUE(manager_answer(&t, kAddr, (uint16_t)(1000 + i), 7)) << i;
    }
  }
  EXPECT_TRUE(manager_answer(&t, kAddr, 5000, 7));
}

TEST_F(ManagerTableTest, AFullTableOfWaitingManagersOpensAfterAMinute) {
  for (int i = 0; i < MANAGER_SLOTS; i++) ASSERT_TRUE(manager_request(&t, kAddr, (uint16_t)(1000 + i), 0));
  EXPECT_FALSE(manager_request(&t, kAddr, 5000, MANAGER_RECENT_SECONDS));
  EXPECT_FALSE(manager_answer(&t, kAddr, 5000, MANAGER_RECENT_SECONDS));
  EXPECT_TRUE(manager_request(&t, kAddr, 5000, MANAGER_RECENT_SECONDS + 1));
  EXPECT_TRUE(manager_answer(&t, kAddr, 5000, MANAGER_RECENT_SECONDS + 1));
}

}  // namespace

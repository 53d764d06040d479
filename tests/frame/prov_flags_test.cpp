// Provisioning accessors while the provisioning store is not part of the
// program: every read reports its failure and nothing is written behind it.
#include <gtest/gtest.h>

#include "frame/ovra_prov_flags.h"
#include "platform/kxlog.h"

namespace {

TEST(ProvFlagsTest, FailedReadIsToldApartFromZero) {
    uint8_t value = 0xAA;
    EXPECT_EQ(OVRA_Read_ProvFlag(&value), -2);
    EXPECT_EQ(OVRA_Read_ProvState(&value), -2);
    EXPECT_EQ(OVRA_Get_ProvFlag(), 0);
    EXPECT_EQ(OVRA_Get_ProvState(), 0);
    EXPECT_EQ(OVRA_Get_ESN_DPS(), "");
}

TEST(ProvFlagsTest, CheckAndSetWritesNothingAfterAFailedRead) {
    qel::LogCapture log;
    OVRA_CheckAndSet_ProvState();
    EXPECT_FALSE(log.Contains("ovra_dps_write_item"));
    EXPECT_FALSE(log.Contains("After checking for CU"));
}

TEST(ProvFlagsTest, FailedWritesAreReported) {
    EXPECT_EQ(OVRA_Set_ProvFlag(1), -2);
    EXPECT_EQ(OVRA_Set_ProvState(1), -2);
}

}  // namespace

/*
 * Checks that the zone mask decides which log zones are enabled, and that a live capture enables
 * them regardless of the mask and records the formatted text.
 */
#include "platform/kxlog.h"

#include <gtest/gtest.h>

TEST(KxLog, ZoneGuardAndCapture) {
    g_QelLogParams.zoneMask = 0;
    EXPECT_FALSE(KxLogZoneEnabled(KX_ZONE_INFO));
    KxLogSetZones(2, 29, 31);
    EXPECT_TRUE(KxLogZoneEnabled(KX_ZONE_INFO));
    EXPECT_TRUE(KxLogZoneEnabled(KX_ZONE_ERROR));
    EXPECT_FALSE(KxLogZoneEnabled(KX_ZONE_WARNING));
    EXPECT_FALSE(KxLogZoneEnabled(64));
    {
        qel::LogCapture capture;
        EXPECT_TRUE(KxLogZoneEnabled(KX_ZONE_WARNING)) << "a capture sees every zone";
        KXLOG_WARN("Caching path %s is created", "/fs/images/ovra_cache/");
        EXPECT_TRUE(capture.Contains("Caching path /fs/images/ovra_cache/ is created"));
    }
    // Leaving the block ended the capture, so the zones set earlier decide again.
    EXPECT_FALSE(KxLogZoneEnabled(KX_ZONE_WARNING));
}

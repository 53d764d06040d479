// Addresses of the cloud: configuration lines cut of their line ends and
// blanks, VIN and ESN held to their forms, query values percent-encoded, and
// the shared address read whole while another thread replaces it.
#include "consumer_update/cloud/cloud_url.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "frame/ovra_main_handlers.h"

namespace {

TEST(CloudUrl, ConfigurationLinesLoseLineEndsAndSurroundingBlanks) {
    struct Case {
        const char* line;
        const char* text;
    } cases[] = {
        {"cloud.example/cu", "cloud.example/cu"},
        {"cloud.example/cu\n", "cloud.example/cu"},
        {"cloud.example/cu\r\n", "cloud.example/cu"},
        {" \tcloud.example:8080/cu \t\r\n", "cloud.example:8080/cu"},
        {"cloud.example/cu\nsecond line", "cloud.example/cu"},
        {"\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(OVRA_TrimConfigLine(c.line), c.text);
    }
}

TEST(CloudUrl, AddressesEsnsAndQueryValuesKeepTheirForms) {
    EXPECT_TRUE(OVRA_IsValidCloudAddress("127.0.0.1:8080/lumo/cu.aspx"));
    EXPECT_FALSE(OVRA_IsValidCloudAddress(""));
    EXPECT_FALSE(OVRA_IsValidCloudAddress("cloud example/cu"));
    EXPECT_FALSE(OVRA_IsValidCloudAddress("cloud.example/cu\n"));
    EXPECT_FALSE(OVRA_IsValidCloudAddress("cloud.example/\x7f"));
    EXPECT_FALSE(OVRA_IsValidCloudAddress("cloud.example/\xc3\xa9"));

    EXPECT_TRUE(OVRA_IsValidEsn("ESN12345"));
    EXPECT_FALSE(OVRA_IsValidEsn("ESN1234"));
    EXPECT_FALSE(OVRA_IsValidEsn("ESN123456"));
    EXPECT_FALSE(OVRA_IsValidEsn("ESN1234\n"));
    EXPECT_FALSE(OVRA_IsValidEsn("ESN 1234"));
    EXPECT_FALSE(
        OVRA_IsValidEsn(std::string("ESN\0"
                                    "1234",
                                    8)));
    // The VIN's own check of the frame serves the addresses too.
    EXPECT_TRUE(OVRA_IsValidVin("1HGCM82633A004352", 17));
    EXPECT_FALSE(OVRA_IsValidVin("1HGCM82633A00435\n", 17));

    EXPECT_EQ(OVRA_PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(OVRA_PercentEncode("a b&c=d?e/#\n\xff"), "a%20b%26c%3Dd%3Fe%2F%23%0A%FF");
    EXPECT_EQ(OVRA_BuildCloudUrl("cloud.example/cu"), "http://cloud.example/cu");
    EXPECT_EQ(OVRA_BuildCloudUrl("prov.example/getswlist.aspx",
                                 {{"vin", "1HGCM82633A004352"}, {"esn", "E&N=1 2"}}),
              "http://prov.example/getswlist.aspx?vin=1HGCM82633A004352&esn=E%26N%3D1%202");
}

TEST(CloudUrl, TheSharedAddressIsReadWholeWhileAnotherThreadReplacesIt) {
    // One value fits the string's own storage, the other needs the heap: an
    // unguarded copy beside the replacement reads freed or half-written bytes.
    const std::string shortUrl = "http://a/b";
    const std::string longUrl = "http://" + std::string(300, 'x') + "/cu";
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        reading = true;
        while (!done.load()) {
            const std::string seen = OVRA_GetConsumerUpdateUrl();
            if (!seen.empty() && seen != shortUrl && seen != longUrl) {
                ++torn;
            }
        }
    });
    while (!reading.load()) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 200000; ++i) {
        OVRA_SetConsumerUpdateUrl(i % 2 ? longUrl : shortUrl);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    OVRA_SetConsumerUpdateUrl("");
}

}  // namespace

// The cloud's reply as JSON: exactly {"data":[strings]} is taken, with the
// strings as JSON reads them; every other shape is refused whole.
#include "consumer_update/cloud/reply_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CloudReplyJson, TakesTheStringsOfTheDataArrayAsJsonReadsThem) {
    struct Case {
        const char* text;
        std::vector<std::string> packets;
    } cases[] = {
        {R"({"data":["QUJD"]})", {"QUJD"}},
        {R"({"data":[]})", {}},
        // Blanks and line ends between the tokens, which no fixed offset survives.
        {"{ \"data\" : [ \"QUJD\" ,\n \"REVG\" ] }\n", {"QUJD", "REVG"}},
        // A comma inside a string is part of the string.
        {R"({"data":["a,b","c"]})", {"a,b", "c"}},
        {R"({"data":["\/+A\u003d"]})", {"/+A="}},
        {R"({"data":["",""]})", {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> packets = {"stale"};
        ASSERT_TRUE(OVRA_SplitCloudReply(c.text, &packets));
        EXPECT_EQ(packets, c.packets);
    }
}

TEST(CloudReplyJson, RefusesEveryOtherShape) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    std::string many = R"({"data":[)";
    for (size_t i = 0; i <= kCloudReplyMaxPackets; ++i) {
        many += (i ? ",\"QUJD\"" : "\"QUJD\"");
    }
    many += "]}";
    const std::string cases[] = {
        "",
        "garbage",
        R"(["QUJD"])",
        R"({"data":"QUJD"})",
        R"({"data":[1]})",
        R"({"data":[null]})",
        R"({"data":[["QUJD"]]})",
        R"({"data":[{"a":"b"}]})",
        R"({"Data":["QUJD"]})",
        R"({"data":["QUJD"],"more":1})",
        R"({"more":1,"data":["QUJD"]})",
        R"({"data":["QUJD"],"data":["REVG"]})",
        R"({"data":["QUJD"]} {"data":[]})",
        R"({"data":["QUJD"]}x)",
        R"({"data":["QUJD",]})",
        R"({"data":["QUJD")",
        R"({"data":["QU)",
        "{\"data\":[\"\xff\xfe\"]}",
        R"({})",
        R"({"data":["QUJD"]})" + std::string("\0", 1),
        "{\"data\":" + deep + "}",
        many,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        std::vector<std::string> packets = {"stale"};
        EXPECT_FALSE(OVRA_SplitCloudReply(text, &packets));
        EXPECT_TRUE(packets.empty());
    }
}

}  // namespace

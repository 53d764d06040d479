// The JSON uploads, the reply kept in a file, and the bill-of-materials GET,
// against the fake cloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "consumer_update/http/lumo3_download_manager.h"
#include "frame/ovra_error_msges.h"
#include "frame/ovra_globals.h"
#include "http_support.h"
#include "platform/kxlog.h"

namespace {

using http_test::CloudTest;
using quarv_cloud::Rule;

constexpr const char* kPath = "/ovra/consumerupdate";

// With times left at -1 the rule goes on answering; a positive count uses it up, so that a later
// rule for the same path takes over.
Rule Reply(int status, const std::string& body, int times = -1) {
    Rule r = http_test::RuleFor("POST", kPath, times);
    r.status = status;
    r.body = body;
    return r;
}

// Counts matching lines, not matches: a line holding the text twice counts once.
size_t CountLines(const qel::LogCapture& log, const std::string& text) {
    const std::vector<std::string> lines = log.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) {
        ++n;
    }
    return n;
}

class PostTest : public CloudTest {};

TEST_F(PostTest, JsonPostCarriesTheFourHeadersInOrderAndTheBody) {
    Cloud().Script({Reply(200, "{}")});
    const std::string body = R"({"data":["AAECAw=="]})";
    Lumo3DownLoadManager m;
    ASSERT_EQ(0, m.Lumo3DM_Post_Messages_to_cloud(Cloud().Url(kPath).c_str(), body.c_str()));

    const auto requests = Cloud().Requests();
    ASSERT_EQ(1u, requests.size());
    const auto& r = requests[0];
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ(kPath, r.target);
    EXPECT_EQ(body, r.body);
    std::vector<std::string> ours;
    for (const auto& h : r.headers) {
        // The HTTP library adds headers of its own, such as Host. Collecting only these names
        // checks their order among themselves, whatever stands between them.
        if (h.first == "Accept" || h.first == "Content-Type" || h.first == "charsets") {
            ours.push_back(h.first + ": " + h.second);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Accept: application/json",
                                        "Content-Type: application/json", "charsets: utf-8"}),
              ours);
    EXPECT_FALSE(r.HasHeader("Expect")) << "no 100-continue round before the body";
}

TEST_F(PostTest, VehicleLogPostsSendJsonMsgAndKeepTheReplyOnlyWhenAsked) {
    // Neither call below takes a body argument; both send this global, so it has to be set before
    // them.
    json_msg = R"({"data":["bG9n"]})";
    Cloud().Script({Reply(200, "{\"data\":[\"cmVwbHk=\"]}")});
    const std::string replyFile = Scratch("ODL");
    {
        Lumo3DownLoadManager m;
        ASSERT_EQ(0, m.Lumo3DM_WiFi_Consumer_Update(Cloud().Url(kPath).c_str(), replyFile.c_str()));
    }
    EXPECT_EQ("{\"data\":[\"cmVwbHk=\"]}", qel_test::ReadFile(replyFile));
    {
        Lumo3DownLoadManager m;
        ASSERT_EQ(0, m.Lumo3DM_Post_DIL(Cloud().Url(kPath).c_str()));
    }
    const auto requests = Cloud().Requests();
    ASSERT_EQ(2u, requests.size());
    for (const auto& r : requests) {
        EXPECT_EQ(json_msg, r.body);
        EXPECT_EQ("application/json", r.Header("Content-Type"));
    }
    // The global outlives the test, so it is emptied for the tests that follow.
    json_msg.clear();
}

// Each exchange starts its reply file afresh: an empty reply leaves an empty file,
// never the reply before it, and a broken attempt leaves nothing ahead of the
// next attempt's reply.
TEST_F(PostTest, TheReplyFileHoldsOnlyThisExchangesReply) {
    const std::string replyFile = Scratch("ODL");
    // Old content longer than the new reply would show up if the file were overwritten without
    // being cut.
    qel_test::WriteFile(replyFile, "reply of the last ignition cycle");
    // The connection breaks after 7 of the 20 body bytes. If the retry did not start the file
    // again, it could end up as "0123456whole reply".
    Rule broken = Reply(200, "0123456789abcdefghij", 1);
    broken.fault = "reset";
    broken.after = 7;
    // The first call uses up the broken and the whole reply in two attempts, and the second call
    // gets the empty one, which makes the three requests checked at the end. The configured
    // attempts must therefore be at least two.
    Cloud().Script({broken, Reply(200, "whole reply", 1), Reply(200, "")});
    {
        Lumo3DownLoadManager m;
        ASSERT_EQ(0, m.Lumo3DM_WiFi_Consumer_Update(Cloud().Url(kPath).c_str(), replyFile.c_str()));
    }
    EXPECT_EQ("whole reply", qel_test::ReadFile(replyFile));
    {
        qel::LogCapture log;
        Lumo3DownLoadManager m;
        ASSERT_EQ(0, m.Lumo3DM_WiFi_Consumer_Update(Cloud().Url(kPath).c_str(), replyFile.c_str()));
        EXPECT_TRUE(log.Contains("is empty"));
    }
    EXPECT_TRUE(qel_test::Exists(replyFile));
    EXPECT_EQ("", qel_test::ReadFile(replyFile));
    EXPECT_EQ(3u, Cloud().Requests().size());
}

// A reply that is not 2xx is no success, its body is no reply, and it is not
// asked for again (the server has answered). 505 leaves its mark once per call.
TEST_F(PostTest, AnErrorStatusFailsTheExchangeAndItsPageIsNoReply) {
    for (const int status : {301, 404, 500, 505}) {
        SCOPED_TRACE(status);
        // Error texts add up over calls, so clearing them here limits the count below to this
        // status.
        OVRA_ClearErrorMsgs();
        Cloud().Script({Reply(status, "<html>error page</html>")});
        // Taken after the script is set, so the check further down counts only the requests of
        // this pass.
        const size_t before = Cloud().Requests().size();
        const std::string replyFile = Scratch("reply" + std::to_string(status));
        // The second call uses the same file, so it also shows that a failure leaves no error page
        // behind when the file already exists.
        for (int call = 0; call < 2; ++call) {
            Lumo3DownLoadManager m;
            EXPECT_EQ(
                CURLE_HTTP_RETURNED_ERROR,
                m.Lumo3DM_WiFi_Consumer_Update(Cloud().Url(kPath).c_str(), replyFile.c_str()));
            EXPECT_EQ("", qel_test::ReadFile(replyFile));
        }
        {
            Lumo3DownLoadManager m;
            EXPECT_EQ(CURLE_HTTP_RETURNED_ERROR, m.Lumo3DM_Post_DIL(Cloud().Url(kPath).c_str()));
        }
        {
            Lumo3DownLoadManager m;
            EXPECT_EQ(CURLE_HTTP_RETURNED_ERROR,
                      m.Lumo3DM_Post_Messages_to_cloud(Cloud().Url(kPath).c_str(), "{}"));
        }
        // Two calls with a reply file, one vehicle log post and one message post make four
        // requests, so each call made a single attempt even where more were configured.
        EXPECT_EQ(before + 4, Cloud().Requests().size());
        EXPECT_EQ(status == 505 ? 3u : 0u, Occurrences(OVRA_GetErrorMsgs(), "Invalid URL\n"));
    }
}

// Failed attempts are tried again up to the configured count, with the pause
// between two attempts only, through the platform's time scale.
TEST_F(PostTest, FailedAttemptsAreRetriedWithAPauseBetweenAttemptsOnly) {
    // The rule has no count, so every attempt breaks after 3 of the 11 body bytes and no retry can
    // succeed.
    Rule broken = Reply(200, "never whole");
    broken.fault = "reset";
    broken.after = 3;
    Cloud().Script({broken});
    for (const long attempts : {1L, 3L}) {
        SCOPED_TRACE(attempts);
        // The setting is the total number of attempts, not the retries after the first: 3 gives
        // three requests and two pauses, 1 gives one request and no pause.
        Config().max_num_retry = attempts;
        const size_t before = Cloud().Requests().size();
        qel::LogCapture log;
        Lumo3DownLoadManager m;
        const int rc = m.Lumo3DM_Post_Messages_to_cloud(Cloud().Url(kPath).c_str(), "{}");
        EXPECT_NE(0, rc);
        // The failure has to be one of the transfer, because an error status would end the call
        // after its first attempt and the retry count would prove nothing.
        EXPECT_NE(CURLE_HTTP_RETURNED_ERROR, rc);
        EXPECT_EQ(before + static_cast<size_t>(attempts), Cloud().Requests().size());
        EXPECT_EQ(static_cast<size_t>(attempts - 1), CountLines(log, "pause of 40000 ms"));
        EXPECT_TRUE(log.Contains("SWHOOK::Max retry done.Couldn't upload to"));
    }
}

TEST_F(PostTest, NoAttemptBelowOneConfiguredAttempt) {
    Cloud().Script({Reply(200, "{}")});
    // A count below one means no attempt at all, rather than one attempt or endless ones.
    Config().max_num_retry = -1;
    const std::string replyFile = Scratch("ODL");
    // The content shows that the reply file is not even emptied when no attempt starts.
    qel_test::WriteFile(replyFile, "kept");
    Lumo3DownLoadManager m;
    EXPECT_EQ(CURLE_FAILED_INIT,
              m.Lumo3DM_WiFi_Consumer_Update(Cloud().Url(kPath).c_str(), replyFile.c_str()));
    EXPECT_EQ(CURLE_FAILED_INIT,
              m.Lumo3DM_Post_Messages_to_cloud(Cloud().Url(kPath).c_str(), "{}"));
    // Without an attempt the size query returns 0 and the download -1, while the uploads return a
    // curl code; callers cannot test all of them the same way.
    EXPECT_EQ(0, m.Lumo3DMFileGetFileSize(Cloud().Url(kPath).c_str()));
    EXPECT_EQ(-1, m.Lumo3DMFileDownLoad(Cloud().Url(kPath).c_str(), Scratch("pkg").c_str()));
    EXPECT_TRUE(Cloud().Requests().empty());
    EXPECT_EQ("kept", qel_test::ReadFile(replyFile));
}

// An upload whose server goes silent ends by the low-speed limit instead of
// holding the thread until the server gives up.
TEST_F(PostTest, AnUploadToASilentServerTimesOut) {
    Rule silent = Reply(200, "late reply");
    silent.fault = "stall";
    // The silence must last longer than the configured low-speed time, or the server would end the
    // wait instead of the client's limit.
    silent.seconds = 60;
    Cloud().Script({silent});
    // One attempt keeps the test to a single timeout.
    Config().max_num_retry = 1;
    Lumo3DownLoadManager m;
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT,
              m.Lumo3DM_Post_Messages_to_cloud(Cloud().Url(kPath).c_str(), "{}"));
}

TEST_F(PostTest, TheBillOfMaterialsIsOneGetWithoutRetry) {
    const std::string bom = Scratch("Prov_BOM.lst");
    Rule list;
    list.method = "GET";
    list.path = "/getswlist.aspx";
    list.body = "[LUMOGen3.0_Prov]\n";
    // The list is served once; the next request for the same path then falls to the broken rule.
    list.times = 1;
    Rule broken = list;
    broken.fault = "reset";
    broken.after = 4;
    Cloud().Script({list, broken});
    // The rule's path has no query, yet it matches this address; the recorded target keeps the
    // query, so the test can check that it was sent unchanged.
    const std::string url = Cloud().Url("/getswlist.aspx?vin=1FTEW1EP5MKD00001&esn=A1B2C3D4");
    {
        Lumo3DownLoadManager m;
        ASSERT_EQ(0, m.Lumo3DM_WiFiProv_BOM(url.c_str(), bom.c_str()));
    }
    EXPECT_EQ("[LUMOGen3.0_Prov]\n", qel_test::ReadFile(bom));
    const auto first = Cloud().Requests();
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ("GET", first[0].method);
    EXPECT_EQ("/getswlist.aspx?vin=1FTEW1EP5MKD00001&esn=A1B2C3D4", first[0].target);
    {
        Lumo3DownLoadManager m;
        EXPECT_NE(0, m.Lumo3DM_WiFiProv_BOM(url.c_str(), bom.c_str()));
    }
    // The total covers both calls, so the broken one made a single request.
    EXPECT_EQ(2u, Cloud().Requests().size()) << "one attempt";
    // The broken reply stops after 4 bytes, "[LUM" at most. The comparison shows that the complete
    // list of the first call does not survive a failed one, where it could pass for a fresh list.
    EXPECT_NE("[LUMOGen3.0_Prov]\n", qel_test::ReadFile(bom));
}

// http and https only: a "file://" address, or a redirect to one, reads no local file.
TEST_F(PostTest, OnlyHttpIsFetched) {
    // The file exists and has content, so an empty output means that the scheme was refused and
    // not that the file was missing.
    const std::string secret = dir_.Write("secret", "local secret\n");
    const std::string out = Scratch("out");
    {
        Lumo3DownLoadManager m;
        EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL,
                  m.Lumo3DM_WiFiProv_BOM(("file://" + secret).c_str(), out.c_str()));
    }
    EXPECT_EQ("", qel_test::ReadFile(out));
    {
        Lumo3DownLoadManager m;
        // The package download reports the refusal as its general -1, where the bill-of-materials
        // call hands back the curl code.
        EXPECT_EQ(-1, m.Lumo3DMFileDownLoad(("file://" + secret).c_str(), out.c_str()));
    }
    EXPECT_EQ("", qel_test::ReadFile(out));
    Rule away;
    away.method = "GET";
    away.path = "/getswlist.aspx";
    away.fault = "redirect";
    away.location = "file://" + secret;
    Cloud().Script({away});
    {
        Lumo3DownLoadManager m;
        // The result is the HTTP error and not the unsupported protocol: the redirect reply itself
        // counts as the failure, and its file address is not opened.
        EXPECT_EQ(CURLE_HTTP_RETURNED_ERROR,
                  m.Lumo3DM_WiFiProv_BOM(Cloud().Url("/getswlist.aspx").c_str(), out.c_str()));
    }
    EXPECT_EQ("", qel_test::ReadFile(out));
}

}  // namespace

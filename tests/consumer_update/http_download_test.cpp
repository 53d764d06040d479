// The size query and the resumable package download against the fake cloud,
// its fault cases, and the stop of a running download.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "consumer_update/http/lumo3_download_manager.h"
#include "frame/ovra_error_msges.h"
#include "http_support.h"

namespace {

using http_test::CloudTest;
using http_test::FileSize;
using http_test::Pattern;
using quarv_cloud::Rule;

constexpr const char* kPkg = "/packages/app.tar.gz";
constexpr uint64_t kSize = 3 * 1024 * 1024 + 17;

class DownloadTest : public CloudTest {
  protected:
    void SetUp() override {
        CloudTest::SetUp();
        source_ = MakePackage("source.bin", kSize);
        target_ = Scratch("app.tar.gz");
        Cloud().Script({}, {{kPkg, source_}});
    }
    // The package's rules; the package stays served without a rule.
    void Script(std::vector<Rule> rules) { Cloud().Script(rules, {{kPkg, source_}}); }
    Rule Fault(const std::string& fault, int times = -1) const {
        Rule r = http_test::RuleFor("GET", kPkg, times);
        r.serve = source_;
        r.fault = fault;
        return r;
    }
    int Download() {
        Lumo3DownLoadManager m;
        return m.Lumo3DMFileDownLoad(Cloud().Url(kPkg).c_str(), target_.c_str());
    }
    void Keep(uint64_t bytes) { qel_test::WriteFile(target_, Pattern(0, bytes)); }
    // The target holds a prefix of the package, of `bytes` bytes.
    void ExpectPrefix(uint64_t bytes) {
        EXPECT_EQ(bytes, FileSize(target_));
        EXPECT_TRUE(qel_test::ReadFile(target_) == Pattern(0, FileSize(target_)))
            << "the file is no prefix of the package";
    }
    std::vector<std::string> Ranges() const {
        std::vector<std::string> out;
        for (const auto& r : const_cast<DownloadTest*>(this)->Cloud().Requests()) {
            out.push_back(r.method + " " + r.Header("Range"));
        }
        return out;
    }

    std::string source_;
    std::string target_;
};

TEST_F(DownloadTest, SizeQueryIsAHeadOfTheAnnouncedLength) {
    Lumo3DownLoadManager m;
    EXPECT_EQ(static_cast<int64_t>(kSize), m.Lumo3DMFileGetFileSize(Cloud().Url(kPkg).c_str()));
    EXPECT_EQ((std::vector<std::string>{"HEAD "}), Ranges());
}

// The length is this reply's, in 64 bits, whatever its header's spelling; a reply
// without one has no size, and an error reply's length is none either.
TEST_F(DownloadTest, SizeQueryTakesThisRepliesLengthIn64Bits) {
    Rule big;
    big.method = "HEAD";
    big.path = "/big";
    big.fault = "no_length";
    big.headers = {{"content-length", "5000000000"}};
    Rule unknown = big;
    unknown.path = "/unknown";
    unknown.headers = {};
    Rule missing;
    missing.method = "HEAD";
    missing.path = "/missing";
    missing.status = 404;
    missing.body = std::string(700, 'x');
    Script({big, unknown, missing});
    for (const auto& c : std::vector<std::pair<std::string, int64_t>>{
             {"/big", 5000000000LL}, {"/unknown", -1}, {"/missing", 0}, {kPkg, kSize}}) {
        Lumo3DownLoadManager m;
        EXPECT_EQ(c.second, m.Lumo3DMFileGetFileSize(Cloud().Url(c.first).c_str())) << c.first;
    }
}

TEST_F(DownloadTest, AFreshDownloadFetchesTheWholePackage) {
    ASSERT_EQ(0, Download());
    EXPECT_TRUE(qel_test::ReadFile(target_) == qel_test::ReadFile(source_));
    EXPECT_EQ((std::vector<std::string>{"GET "}), Ranges());
}

TEST_F(DownloadTest, AHalfPresentFileResumesFromItsSize) {
    Keep(kSize / 2);
    ASSERT_EQ(0, Download());
    EXPECT_TRUE(qel_test::ReadFile(target_) == qel_test::ReadFile(source_));
    EXPECT_EQ((std::vector<std::string>{"GET bytes=" + std::to_string(kSize / 2) + "-"}), Ranges());
    EXPECT_EQ(kSize - kSize / 2, Cloud().BytesServed(kPkg));
}

TEST_F(DownloadTest, ACompleteFileIsConfirmedByTheSizeQueryWithoutAByteWritten) {
    Keep(kSize);
    ASSERT_EQ(0, Download());
    ExpectPrefix(kSize);
    EXPECT_EQ((std::vector<std::string>{"GET bytes=" + std::to_string(kSize) + "-", "HEAD "}),
              Ranges());
}

TEST_F(DownloadTest, A416WithAnotherSizeOnTheServerFails) {
    qel_test::WriteFile(target_, Pattern(0, kSize) + "tail");
    EXPECT_EQ(-1, Download());
    EXPECT_EQ(kSize + 4, FileSize(target_));
}

// The length that decides completeness is this transfer's: an earlier transfer's
// length, or a header spelt in lower case, does not decide it.
TEST_F(DownloadTest, CompletenessIsJudgedByThisTransfersLength) {
    Rule lower = Fault("no_length");
    lower.path = "/packages/other.tar.gz";
    lower.headers = {{"content-length", std::to_string(kSize / 3)}};
    lower.serve = MakePackage("other.bin", kSize / 3, 1);
    Script({lower});
    {
        Lumo3DownLoadManager m;
        ASSERT_EQ(static_cast<int64_t>(kSize), m.Lumo3DMFileGetFileSize(Cloud().Url(kPkg).c_str()));
    }
    Lumo3DownLoadManager m;
    EXPECT_EQ(
        0, m.Lumo3DMFileDownLoad(Cloud().Url("/packages/other.tar.gz").c_str(), target_.c_str()));
    ExpectPrefix(kSize / 3);
}

// The server's faults, each from a half-present file unless stated: the result
// and what the file holds afterwards (always a prefix of the package: no error
// page and no misplaced bytes).
constexpr int64_t kMore = -2;  // more than before, a prefix
constexpr int64_t kSome = -3;  // at least what was there, a prefix

struct FaultCase {
    const char* name;
    std::vector<Rule> rules;
    uint64_t kept;      // bytes in the file before
    int result;         // of the download
    int64_t afterward;  // bytes in the file afterwards; -1 the whole package, or:
    size_t requests;    // what the server saw
};

TEST_F(DownloadTest, FaultTable) {
    const uint64_t half = kSize / 2;
    auto status = [&](int code) {
        Rule r = Fault("");
        r.status = code;
        r.body = "<html>error " + std::to_string(code) + "</html>";
        return r;
    };
    auto fault = [&](const std::string& kind, int times = -1, long long delta = 0) {
        Rule r = Fault(kind, times);
        r.delta = delta;
        if (kind == "drip") {
            r.rate = 20;  // below the limit of 100 B/s
        }
        r.seconds = 20;
        r.after = 100000;
        return r;
    };
    Rule wrongRange = status(206);
    wrongRange.headers = {{"Content-Range", "bytes 0-20/" + std::to_string(kSize)}};
    wrongRange.body = std::string(21, 'w');
    Rule away = Fault("redirect");
    away.location = "file://" + source_;
    const std::vector<FaultCase> cases = {
        {"404", {status(404)}, 0, -1, 0, 1},
        {"404 on a resume", {status(404)}, half, -1, static_cast<int64_t>(half), 1},
        {"500", {status(500)}, half, -1, static_cast<int64_t>(half), 1},
        {"505", {status(505)}, half, -1, static_cast<int64_t>(half), 1},
        {"416 of a smaller file", {status(416)}, half, -1, static_cast<int64_t>(half), 2},
        {"stall after the headers", {fault("stall")}, half, -1, static_cast<int64_t>(half), 2},
        {"drip below the limit", {fault("drip")}, half, -1, kMore, 2},
        {"reset in mid-body, then whole", {fault("reset", 1)}, half, 0, -1, 2},
        {"reset in mid-body, twice", {fault("reset")}, half, -1, kSome, 2},
        {"range answered 200", {fault("ignore_range")}, half, 0, -1, 2},
        {"range answered 200, file complete", {fault("ignore_range")}, kSize, 0, -1, 1},
        {"no length from 0", {fault("no_length")}, 0, -1, -1, 1},
        {"no length on a resume", {fault("no_length")}, half, 0, -1, 1},
        {"length too long, then resumed", {fault("length_delta", 1, 1000)}, 0, 0, -1, 3},
        {"length too long on a resume",
         {fault("length_delta", -1, 1000)},
         half,
         -1,
         static_cast<int64_t>(half),
         1},
        {"length too short on a resume",
         {fault("length_delta", -1, -1000)},
         half,
         -1,
         static_cast<int64_t>(half),
         1},
        {"chunked on a resume", {fault("chunked")}, half, 0, -1, 1},
        {"chunked from 0", {fault("chunked")}, 0, -1, -1, 1},
        {"206 of another range", {wrongRange}, half, -1, static_cast<int64_t>(half), 1},
        {"redirect to a file URL", {away}, half, -1, static_cast<int64_t>(half), 1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(target_.c_str());
        if (c.kept > 0) {
            Keep(c.kept);
        }
        Script(c.rules);
        OVRA_ClearErrorMsgs();
        const size_t before = Cloud().Requests().size();
        EXPECT_EQ(c.result, Download());
        EXPECT_EQ(c.requests, Cloud().Requests().size() - before);
        if (c.afterward == -1) {
            ExpectPrefix(kSize);
        } else if (c.afterward == kMore) {
            EXPECT_GT(FileSize(target_), c.kept) << "the bytes that came are kept";
            ExpectPrefix(FileSize(target_));
        } else if (c.afterward == kSome) {
            EXPECT_GE(FileSize(target_), c.kept);
            ExpectPrefix(FileSize(target_));
        } else if (c.afterward == 0) {
            EXPECT_FALSE(qel_test::Exists(target_)) << "no error page as a package";
        } else {
            ExpectPrefix(static_cast<uint64_t>(c.afterward));
        }
        EXPECT_EQ(std::string(c.name) == "505" ? "Invalid URL\n" : "", OVRA_GetErrorMsgs());
    }
}

// A download whose bytes could be resumed again after an incomplete end: the
// next call completes it.
TEST_F(DownloadTest, ADownloadLeftWithoutAKnownLengthCompletesAtTheNextCall) {
    Script({Fault("no_length", 1)});
    EXPECT_EQ(-1, Download());
    EXPECT_EQ(0, Download());
    ExpectPrefix(kSize);
}

class StopTest : public DownloadTest {
  protected:
    // A download on its own thread that holds after `after` bytes.
    std::future<int> StartHeldDownload(long long after) {
        Rule held = Fault("hold", 1);
        held.after = after;
        held.seconds = 60;
        Script({held});
        Config().net_download_low_speed_time = 120;
        return std::async(std::launch::async, [this] { return Download(); });
    }
    bool WaitForBytes(uint64_t bytes) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (FileSize(target_) < bytes) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(StopTest, AStopEndsTheRunningDownloadAndTheFileKeepsWhatArrived) {
    bStopDownload = false;
    auto download = StartHeldDownload(200000);
    ASSERT_TRUE(WaitForBytes(200000));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(0, StopDownload());
    ASSERT_EQ(std::future_status::ready, download.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(-1, download.get());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20))
        << "the stop did not wait for the held server";
    EXPECT_TRUE(bStopDownload) << "the installer learns of the stop";
    ExpectPrefix(200000);
    EXPECT_EQ(1u, Cloud().Requests().size()) << "a stopped download is not tried again";
}

// A stop belongs to the download it ended: transfers after it, on any thread,
// run as if none had been asked.
TEST_F(StopTest, AStopBelongsToOneDownload) {
    auto download = StartHeldDownload(100000);
    ASSERT_TRUE(WaitForBytes(100000));
    StopDownload();
    ASSERT_EQ(-1, download.get());

    Rule reply;
    reply.method = "POST";
    reply.path = "/ovra/consumerupdate";
    reply.body = "reply";
    Script({reply});
    const std::string replyFile = Scratch("ODL");
    std::async(std::launch::async, [&] {
        Lumo3DownLoadManager m;
        EXPECT_EQ(0, m.Lumo3DM_WiFi_Consumer_Update(Cloud().Url("/ovra/consumerupdate").c_str(),
                                                    replyFile.c_str()));
    }).get();
    EXPECT_EQ("reply", qel_test::ReadFile(replyFile));
    EXPECT_EQ(0, Download());
    ExpectPrefix(kSize);
}

// A stop asked for between two packages ends the next download before its
// first request; the one after runs.
TEST_F(StopTest, AStopBetweenTwoDownloadsEndsTheNextOne) {
    Keep(1000);
    bStopDownload = false;
    StopDownload();
    EXPECT_EQ(-1, Download());
    EXPECT_TRUE(bStopDownload);
    EXPECT_TRUE(Cloud().Requests().empty());
    ExpectPrefix(1000);
    bStopDownload = false;
    EXPECT_EQ(0, Download());
    ExpectPrefix(kSize);
}

}  // namespace

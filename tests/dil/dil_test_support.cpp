/*
 * Lets a test stand in for the diagnostic service and prepare files on disk. A capture opens the
 * service's queue by name and keeps it until destroyed; reading it drains the queue, so each call
 * returns just what came since the last one. A global environment makes the cache folder before
 * the first test.
 */
#include "tests/dil/dil_test_support.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/mc_inbox.h"
#include "tests/common/test_files.h"

namespace dil_test {

DiagCapture::DiagCapture() {
    eQelStatus st = QEL_STATUS_SUCCESS;
    inbox_ = qel::Inbox::Open("VS_DiagService", &st);
}

DiagCapture::~DiagCapture() = default;

std::vector<OutboundDiagRequest> DiagCapture::Requests() {
    std::vector<OutboundDiagRequest> out;
    qel::Message m;
    // The deadline is set anew for each message, so the loop ends after 100 ms of silence, or at
    // once if the queue could not be opened.
    while (inbox_ && inbox_->PopUntil(
                         std::chrono::steady_clock::now() + std::chrono::milliseconds(100), &m)) {
        // The size check keeps the memcpy below within the message.
        if (m.command != VS_DIAG_OUTBOUND_REQUEST || m.data.size() != sizeof(OutboundDiagRequest)) {
            continue;
        }
        OutboundDiagRequest r;
        std::memcpy(&r, m.data.data(), sizeof(r));
        out.push_back(r);
    }
    return out;
}

std::string Uds(const OutboundDiagRequest& r) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < r.ADataBufferLength && i < sizeof(r.ADataBuffer); ++i) {
        std::snprintf(b, sizeof(b), "%02X", r.ADataBuffer[i]);
        s += b;
    }
    return s;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    qel_test::WriteFile(path, content);
}

void RemoveFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace dil_test

namespace {

// The program's entry makes the cache folder before anything runs; so does every test here.
class CacheFolder : public ::testing::Environment {
  public:
    void SetUp() override { std::filesystem::create_directories("/fs/images/ovra_cache"); }
};

const auto* const g_cacheFolder = ::testing::AddGlobalTestEnvironment(new CacheFolder);

}  // namespace

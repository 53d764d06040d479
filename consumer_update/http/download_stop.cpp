#include "consumer_update/http/download_stop.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "consumer_update/http/http_log.h"

std::atomic<bool> bStopDownload{false};

namespace lumo3 {
namespace {

std::mutex g_mutex;
std::vector<std::atomic<bool>*> g_running;  // downloads running now
bool g_pending = false;                     // a stop that no download has taken yet

}  // namespace

DownloadStopClaim::DownloadStopClaim() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_pending) {
        g_pending = false;
        requested_ = true;
    }
    g_running.push_back(&requested_);
}

DownloadStopClaim::~DownloadStopClaim() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running.erase(std::remove(g_running.begin(), g_running.end(), &requested_), g_running.end());
    // A stop that came too late to end this download (its last byte was in)
    // is the next download's.
    if (requested_ && !spent_) {
        g_pending = true;
    }
}

void ForgetDownloadStop() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_pending || bStopDownload.load()) {
        LUMO3_LOG(LUMO3_ZONE_PROGRESS, "A stop of an earlier download run is forgotten");
    }
    g_pending = false;
    bStopDownload = false;
}

void DownloadStopClaim::Spend() {
    spent_ = true;
    bStopDownload = true;
}

}  // namespace lumo3

int StopDownload() {
    LUMO3_LOG_ENTER();
    LUMO3_LOG(LUMO3_ZONE_PROGRESS, "StopDownload is called");
    {
        std::lock_guard<std::mutex> lock(lumo3::g_mutex);
        if (lumo3::g_running.empty()) {
            lumo3::g_pending = true;
        }
        for (std::atomic<bool>* f : lumo3::g_running) {
            f->store(true);
        }
    }
    LUMO3_LOG_EXIT();
    return 0;
}

// The pause of a Wi-Fi download. A stop belongs to one download: the one running
// when it is asked for or, when none runs, the next one to start (the installer
// between two packages). Posts and other transfers are never stopped.
#pragma once

#include <atomic>

// Set when a download has ended because of a stop; the Wi-Fi installer reads it
// after a failed download (30 instead of 16) and clears it.
extern std::atomic<bool> bStopDownload;

// Stops the running download at its next moment of progress; 0.
int StopDownload();

namespace lumo3 {

// A new run of downloads begins: a stop left from an earlier run (asked for when
// no download ran, or too late to end one) and its mark in bStopDownload are
// forgotten, so that it does not end this run's first transfer.
void ForgetDownloadStop();

// A download's claim on the stop while it runs (RAII): it takes a stop asked for
// before it started and receives one asked for while it runs.
class DownloadStopClaim {
  public:
    DownloadStopClaim();
    ~DownloadStopClaim();
    DownloadStopClaim(const DownloadStopClaim&) = delete;
    DownloadStopClaim& operator=(const DownloadStopClaim&) = delete;

    bool Requested() const { return requested_.load(); }
    const std::atomic<bool>* Flag() const { return &requested_; }
    // The download ended because of the stop: the stop is spent and the
    // installer learns it through bStopDownload.
    void Spend();

  private:
    std::atomic<bool> requested_{false};
    bool spent_ = false;
};

}  // namespace lumo3

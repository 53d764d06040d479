// The story of one update as a person follows it: the milestones of the
// unit's log and the messages the head unit's services receive, in the order
// in which they happened, one readable line each, and how far the update got.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tools/sim/sim_message.h"

namespace demo {

// How far the update got, from what the unit showed.
struct Progress {
    bool completionShown = false;  // the HMI heard that the installation is complete
    bool rebootAsked = false;      // the unit asked the power manager for a reboot
    bool rebooted = false;         // the simulator rebooted the unit
    bool upAgain = false;          // the unit woke up again after the reboot
    bool appsToggled = false;      // the application partitions were swapped
    bool imagesToggled = false;    // the image-update flag was set
    std::string failure;           // the first failure the unit showed; empty when none
};

class Story {
  public:
    // Follows the log file `logPath` from its present end; every line of it
    // is shown too when `verbose`.
    Story(std::string logPath, bool verbose);
    ~Story();
    Story(const Story&) = delete;
    Story& operator=(const Story&) = delete;

    // A journal observer: the log up to the message is told first.
    void OnMessage(const quarv_sim::SimMessage& m);
    // Tells what is left in the log and ends the story: later messages are not told.
    void Finish();
    // A line of the demonstration's own.
    void Say(const std::string& text);

    Progress Now() const;
    std::chrono::steady_clock::time_point LastActivity() const;

  private:
    enum class Phase { kStart, kCopy, kValidate, kInstall, kDone };

    void Follow();
    void DrainLocked();
    void OnLogLineLocked(const std::string& line);
    void MilestoneLocked(const std::string& text, int zone);
    // Each true when it told the line.
    bool UnitMilestoneLocked(const std::string& text);
    bool DownloadMilestoneLocked(const std::string& text);
    void InstallDetailLocked(const std::string& text);
    void NarrateLocked(const quarv_sim::SimMessage& m);
    void NarrateHmiLocked(const quarv_sim::SimMessage& m);
    void SayLocked(const std::string& text, int indent = 0);
    void FailLocked(const std::string& why);

    const std::string path_;
    const bool verbose_;
    const std::chrono::steady_clock::time_point begin_;
    mutable std::mutex mutex_;
    uintmax_t offset_ = 0;
    std::chrono::steady_clock::time_point lastActivity_;
    Progress progress_;
    Phase phase_ = Phase::kStart;
    std::string package_;            // the package whose version file was extracted last
    std::string location_;           // save location of the package being installed
    int hashes_ = 0;                 // file hashes verified for the package being installed
    std::set<std::string> onStick_;  // packages installed from the stick
    bool finished_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace demo

// The story of one update as a person follows it: the milestones of the
// unit's log and the messages the head unit's services receive, in the order
// in which they happened, one readable line each, and how far the update got.
// A message of the unit is told where the unit's log records its sending, an
// act of the simulator where the log stood when it happened: the simulator's
// receiving threads may be held up, the unit's own order is not.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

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
    using Clock = std::chrono::steady_clock;

    // What the simulator received or did, waiting for its place in the unit's log.
    struct Waiting {
        quarv_sim::SimMessage m;
        uint64_t order;           // among everything that waited
        Clock::time_point since;  // when it came
        uintmax_t logSize;        // an act: the log's size when it happened
    };

    void Follow();
    // Tells the log's complete lines and what waited for them; with
    // `waitForMessages` it stops, for a while, at the sending of a message
    // that has not come yet.
    void DrainLocked(bool waitForMessages = true);
    // Whether the log line may be told now; `*sent`: the message whose
    // sending it records, told after the line.
    bool MayTellLineLocked(const std::string& line, std::deque<Waiting>::iterator* sent);
    // Tells the held messages that came before `before` or by `heldSince`.
    void TellHeldLocked(uint64_t before, Clock::time_point heldSince);
    // Tells the acts that happened when the log was no longer than `logTold`.
    void TellEventsLocked(uintmax_t logTold);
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
    const Clock::time_point begin_;
    mutable std::mutex mutex_;
    uintmax_t offset_ = 0;
    Clock::time_point lastActivity_;
    std::deque<Waiting> held_;    // messages of the unit, until the log records their sending
    std::deque<Waiting> events_;  // the simulator's acts, until the log is told as far
    uint64_t arrivals_ = 0;
    // Messages told before the log line of their sending: the line comes later, or never.
    std::deque<std::pair<uint32_t, std::string>> toldEarly_;
    bool awaiting_ = false;  // the log stops at a sending whose message has not come
    Clock::time_point awaitedSince_;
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

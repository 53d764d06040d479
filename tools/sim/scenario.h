// The scenario interface of the end-to-end tests and the command-line tool:
// the peers, the unit's process and what happens to the unit (power cuts,
// reboots, sticks). The simulator runs inside the unit root together with the
// unit (the test binary itself is run by the unit-root runner), so a restart
// is on the same root by construction and the unit's files are read directly.
//
// Events in the journal (Direction::kEvent, MessageMatch Event(name)):
//   "unit started" (pid), "unit ended" (pid, status), "power cut" (pid),
//   "reboot" (active slot after the boot), "stick inserted" (folder), "stick
//   removed", "stick announced" (a stick still inserted is announced to the
//   unit's new process before it starts), "record stored" (record, write: the
//   count of completed writes of that record in the persistence store since
//   the scenario began), "record removed" (record), "sanitizer report" (pid,
//   what: a process of the unit reported to its sanitizer or ended as only a
//   sanitizer or a crash ends it).
// The store is watched through the kernel's folder events: a record's event
// comes just after its write has completed (the rename of the new file), and
// the unit may have gone on a little by then.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/folder_watch.h"
#include "tools/sim/journal.h"
#include "tools/sim/peer.h"
#include "tools/sim/peer_host.h"
#include "tools/sim/sim_message.h"
#include "tools/sim/unit_process.h"

namespace quarv_sim {

struct ScenarioOptions {
    // The unit's program and its arguments; empty: peers only.
    std::vector<std::string> unitCommand;
    // "NAME=value" settings of the unit's platform layer on top of the
    // simulator's own environment (log zones, time scale).
    std::vector<std::string> unitEnvironment;
    // File that takes the unit's standard output and error; empty: the simulator's own.
    std::string unitOutput;
    // Queue names of the peers to play; empty: every registered peer.
    std::vector<std::string> peers;
    // How long a stop (reboot, end of scenario) waits before SIGKILL.
    std::chrono::milliseconds stopGrace{5000};
};

class Scenario : public UnitControl {
  public:
    explicit Scenario(ScenarioOptions options);
    ~Scenario() override;  // kills the unit, stops the peers
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // Binds the peers' queues, then starts the unit. False with Error().
    bool Start();
    // Starts the unit again (after a power cut or a stop) on the same root.
    bool Restart();
    // Ends the unit with SIGTERM (SIGKILL after the grace time).
    bool StopUnit();
    // Cuts the power now: SIGKILL, no chance to finish anything.
    void PowerCut();
    // Cuts the power when the `nth` message matching `at` (counted from now)
    // is recorded, before its peer answers; once. A later call replaces it.
    void PowerCutAt(const MessageMatch& at, int nth = 1);
    // Cuts the power once the `nth` write (counted from now) of the persisted
    // record or notification `record` has completed; once. Replaces PowerCutAt.
    void PowerCutAtWrite(const std::string& record, int nth = 1);
    // The power manager's reboot: stop, the unit's boot (a pending partition
    // toggle and image flag take effect), start. Synchronous.
    bool Reboot();
    // UnitControl: the same, on a thread of its own (asked for by a peer).
    void RequestReboot() override;

    // First matching message after `since` within `timeout`; gives up early
    // when the unit has ended and no reboot is under way.
    std::optional<SimMessage> WaitFor(const MessageMatch& match, std::chrono::milliseconds timeout,
                                      uint64_t since = 0);
    // Sequence number of the last journal entry, for waits on what comes next.
    uint64_t Mark() const { return journal_.Last(); }
    // Waits until the unit has been started `count` times in all and runs.
    bool WaitForStarts(int count, std::chrono::milliseconds timeout);

    // Sends as the peer `asPeer` (its queue name is the source).
    bool Send(const std::string& asPeer, uint32_t command, const std::vector<uint8_t>& payload = {},
              const std::string& to = kUnitQueue);
    bool Publish(const std::string& asPeer, const std::string& notification,
                 const std::vector<uint8_t>& data = {});
    // Subscribes the peer `asPeer` to a notification (Notified(asPeer, name) then matches).
    bool Subscribe(const std::string& asPeer, const std::string& notification);
    // The context through which a test calls a peer's own senders.
    PeerContext Context(const std::string& queue);
    template <class P>
    P* Peer() {
        return dynamic_cast<P*>(host_.Find(P::kQueue));
    }

    // A stick stays inserted across power cuts, restarts and reboots: each new
    // process of the unit is told of its mount as the mount service tells a
    // new reader ("stick announced"), and hears nothing of earlier changes.
    bool InsertStick(const std::string& folder);
    bool RemoveStick();
    bool StickInserted() const;

    // Steers the unit's platform through its control file `name` (see
    // tools/unitroot/README.md; "proc_free_memory": the free memory the unit's
    // operating system reports); an empty line removes the file. False on failure.
    bool SetUnitControl(const std::string& name, const std::string& line);

    // The unit's files after (or while) it ran.
    std::optional<std::string> ReadUnitFile(const std::string& path) const;
    // The unit's log (the platform's log file), "" when there is none.
    std::string UnitLog() const;

    bool UnitRunning() const { return unit_.Running(); }
    std::optional<int> UnitLastStatus() const { return unit_.LastStatus(); }
    // Peak resident memory of the running unit in KiB so far (see UnitProcess).
    std::optional<long> UnitPeakResidentKb() const { return unit_.PeakResidentKb(); }
    std::optional<long> UnitResidentKb() const { return unit_.ResidentKb(); }
    int UnitStarts() const { return starts_.load(); }

    // What the sanitizers of the unit's processes reported so far (each also told
    // to the handler of sanitizer_reports.h as it was found); empty when nothing.
    std::vector<std::string> SanitizerFindings() const;

    Journal& GetJournal() { return journal_; }
    const std::string& Error() const { return error_; }

  private:
    static std::string ReportFolder();
    static std::string ReportFolderOf(const std::string& prefix);
    // Takes the reports written so far and those an end of process `pid` (0: no
    // end) with `status` stands for.
    void CheckSanitizers(pid_t pid, int status);
    bool StartUnitLocked();
    bool AnnounceStickLocked();
    bool RebootLocked();
    void Event(const std::string& name, Fields fields);
    bool MayStillHear() const;
    void WatchStore();
    void OnStoreEntry(const std::string& entry, uint32_t mask);

    ScenarioOptions options_;
    const std::string reportPrefix_;  // of the files the unit's sanitizers write
    mutable std::mutex findingsMutex_;
    std::vector<std::string> findings_;
    Journal journal_;
    PeerHost host_;
    UnitProcess unit_;
    mutable std::mutex controlMutex_;  // one start, stop or reboot at a time
    std::atomic<int> starts_{0};
    std::atomic<bool> rebooting_{false};
    std::atomic<bool> closing_{false};
    std::thread rebootThread_;
    std::mutex rebootThreadMutex_;
    int cutObserver_ = 0;
    std::string error_;
    mutable std::mutex stickMutex_;  // the stick's state and its announcements
    std::string stickFolder_;        // empty while no stick is inserted
    std::mutex storeMutex_;
    std::map<std::string, int> writes_;  // completed writes by record
    FolderWatch storeWatch_;             // last: its thread stops before the rest goes
};

}  // namespace quarv_sim

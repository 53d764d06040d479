/*
 * Tells the course of an update as timed lines on the console, drawn from two sources: the unit's
 * log, polled by a thread of the Story, and the messages that reach OnMessage. Both change the
 * same state, so mutex_ guards it and the methods ending in Locked expect it to be held. Told
 * messages wait in held_ for the log line of their sending, and simulator events wait in events_
 * until the log has been told up to their moment. Log lines move phase_ and, together with
 * messages, fill in progress_, which the demo reads through Now to judge the outcome.
 */
#include "tools/sim/entry/demo_story.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "platform/mmcfg.h"
#include "platform/qel_dispatcher.h"
#include "tools/sim/entry/demo_unit_state.h"
#include "tools/sim/peers/hmi.h"
#include "tools/sim/peers/power_manager.h"
#include "tools/sim/stick.h"

namespace demo {

namespace {

namespace fs = std::filesystem;
using quarv_sim::Direction;
using quarv_sim::HmiPeer;
using quarv_sim::PowerManagerPeer;
using quarv_sim::SimMessage;

// Hook lines of this zone are told as unit errors, while state changes logged in it are ignored by
// MilestoneLocked.
constexpr int kErrorZone = 31;
// OnLogLineLocked cuts the text up to and including this marker, so the milestones are matched on
// what follows it.
constexpr const char* kHook = "SWHOOK::";

bool Has(const std::string& text, const char* marker) {
    return text.find(marker) != std::string::npos;
}

// What follows `marker` in `text` ("" when it is not there).
std::string After(const std::string& text, const char* marker) {
    const size_t at = text.find(marker);
    return at == std::string::npos ? "" : text.substr(at + std::strlen(marker));
}

// What lies between `from` and `to` in `text`.
std::string Between(const std::string& text, const char* from, const char* to) {
    const std::string rest = After(text, from);
    // When `to` does not occur, find gives npos and the whole rest is returned; when `from` does
    // not occur, the result is empty.
    return rest.substr(0, rest.find(to));
}

std::string Trim(std::string s) {
    // Text of nothing but blanks has to leave here: the substr below needs a valid start position.
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
        return "";
    }
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Trims first, because names cut out of log lines may carry blanks or a line end that would
// otherwise stay part of the file name and spoil the look-up in onStick_.
std::string BaseName(const std::string& path) {
    return fs::path(Trim(path)).filename().string();
}

std::string Bar(unsigned done, unsigned total) {
    constexpr unsigned kWidth = 20;
    // An unknown total gives an empty bar instead of a division by zero, and a count beyond the
    // total a full one. The division rounds down: 3 of 8 gives 3 * 20 / 8 = 7 marks and 13 dots.
    const unsigned fill = total == 0 ? 0 : (done > total ? kWidth : done * kWidth / total);
    return "[" + std::string(fill, '#') + std::string(kWidth - fill, '.') + "]";
}

// Reads the leading digits and stops at the first other character, so callers may pass the rest of
// a line: "182) from USBUPDT_MID" gives 182. Text without a number gives 0.
unsigned Number(const std::string& s) {
    return static_cast<unsigned>(std::strtoul(s.c_str(), nullptr, 10));
}

// The messages between the unit's threads that carry the road of an update.
const char* InternalMessageName(unsigned id) {
    // A number that is missing here yields null, and MilestoneLocked then prints nothing for that
    // sending.
    static const std::map<unsigned, const char*> kNames = {
        {1801, "medium connected"},
        {1802, "medium disconnected"},
        {1803, "download request"},
        {1804, "packages copied"},
        {1805, "download failed"},
        {1806, "install request"},
        {1807, "installation succeeded"},
        {1808, "installation failed"},
        {1810, "manifest already processed"},
    };
    const auto it = kNames.find(id);
    return it == kNames.end() ? nullptr : it->second;
}

// Where a package of this save location goes.
std::string LocationText(const std::string& location) {
    // rfind with position 0 can match only at the start of the text, so this is a test for a
    // prefix; a path that merely contains the folder further on falls through to the last line.
    if (location.rfind("/fs/mp", 0) == 0) {
        return "an application: onto the passive application partition";
    }
    if (location.rfind("/fs/images", 0) == 0) {
        return "an image: into the image store /fs/images/";
    }
    if (location.rfind("/tmp", 0) == 0) {
        return "a utility: run from /tmp/";
    }
    return "save location " + location;
}

// The messages of the unit the story tells: peer, command.
const std::set<std::pair<std::string, uint32_t>>& ToldMessages() {
    // ToldCommand searches the same set by number alone, so a command added here also makes the
    // log wait for its message. Narrating it takes a case in NarrateLocked or NarrateHmiLocked as
    // well.
    static const std::set<std::pair<std::string, uint32_t>> kTold = {
        {PowerManagerPeer::kQueue, PowerManagerPeer::kWakeupComplete},
        {PowerManagerPeer::kQueue, PowerManagerPeer::kVhmModeCmd},
        {PowerManagerPeer::kQueue, PowerManagerPeer::kVhmModeCompleteCmd},
        {PowerManagerPeer::kQueue, PowerManagerPeer::kColdRebootReq},
        {HmiPeer::kQueue, HmiPeer::kInstallProgress},
        {HmiPeer::kQueue, HmiPeer::kInstallationCompleted},
        {HmiPeer::kQueue, HmiPeer::kRebooting},
        {HmiPeer::kQueue, HmiPeer::kErrorCode},
        {HmiPeer::kQueue, HmiPeer::kErrorState},
        {HmiPeer::kQueue, HmiPeer::kLumoActivatedDisplay},
        {HmiPeer::kQueue, HmiPeer::kUsbDeviceNotFound},
    };
    return kTold;
}

// Only what the simulator's peers received from the unit counts, and only under the queue that
// belongs to the command; the same number on another queue is not told.
bool Told(const SimMessage& m) {
    return m.direction == Direction::kReceived && m.notification.empty() &&
           ToldMessages().count({m.queue, m.command}) != 0;
}

// The unit's log names some peers by number only.
bool ToldCommand(uint32_t command) {
    // With the peer left out, a sending of the same number to some other peer matches too. That
    // costs a delay of at most about kHold in MayTellLineLocked, not a lost line.
    for (const auto& told : ToldMessages()) {
        if (told.second == command) {
            return true;
        }
    }
    return false;
}

// A sending as the unit logs it once it is sent, "Sending msg (182) from
// USBUPDT_MID to 1" or "... to queue PowerManager"; false for other lines.
bool SendingLine(const std::string& line, uint32_t* command, std::string* source) {
    if (!Has(line, "Sending msg (") || !Has(line, ") from ")) {
        return false;
    }
    *command = Number(After(line, "Sending msg ("));
    *source = Between(line, ") from ", " to ");
    return true;
}

// How long a message waits for the log line of its sending, and the log for
// the message of a sending: a unit that logs no sendings, or a message that
// reached no peer, holds the story up no longer.
constexpr std::chrono::seconds kHold(5);

// Splits "21:22:27.678553 SOURCE [29] Function:163 text" into zone and text;
// other lines (the rest of a message of several lines) are text alone.
void SplitLogLine(const std::string& line, int* zone, std::string* text) {
    *zone = -1;
    *text = line;
    // Takes four fields, each ended by a single space: time, source, zone in brackets, function
    // with line. `at` then stands at the first character of the text. A line with fewer than four
    // spaces keeps zone -1 and its whole text.
    size_t at = 0;
    std::string fields[4];
    for (auto& f : fields) {
        const size_t end = line.find(' ', at);
        if (end == std::string::npos) {
            return;
        }
        f = line.substr(at, end - at);
        at = end + 1;
    }
    // Continuation lines may well contain four spaces, so the shape is checked too: a colon as the
    // third character of the time and a third field in brackets. For the line in the comment
    // above, "[29]" passes and gives zone 29.
    if (fields[0].size() < 8 || fields[0][2] != ':' || fields[2].size() < 3 ||
        fields[2].front() != '[' || fields[2].back() != ']') {
        return;
    }
    *zone = std::atoi(fields[2].c_str() + 1);
    *text = line.substr(at);
}

}  // namespace

Story::Story(std::string logPath, bool verbose)
    : path_(std::move(logPath)),
      verbose_(verbose),
      begin_(std::chrono::steady_clock::now()),
      lastActivity_(begin_) {
    std::error_code ec;
    // Starts at the present end of the log, so lines left from earlier runs are not told. A log
    // that does not exist yet is read from its beginning once it appears.
    offset_ = fs::exists(path_, ec) ? fs::file_size(path_, ec) : 0;
    // Started last, in the body, because Follow uses the members at once.
    thread_ = std::thread([this] { Follow(); });
}

Story::~Story() {
    Finish();
}

// Ends the story and tells what is still waiting; the demo calls it before it reads the final
// progress. It may be called again, as the destructor does: finished_ keeps the rest from being
// told twice and makes OnMessage drop later messages.
void Story::Finish() {
    stop_ = true;
    if (thread_.joinable()) {
        // Joined before the mutex is taken: Follow needs the same mutex for its round, so joining
        // with it held could wait forever.
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_) {
        // Nothing more is waited for now: a sending line without its message is told as it stands.
        // Then come the remaining events, whatever log size they noted, and last the messages
        // whose log line never came.
        DrainLocked(false);
        TellEventsLocked(UINTMAX_MAX);
        TellHeldLocked(UINT64_MAX, Clock::time_point::max());
        finished_ = true;
    }
}

void Story::Follow() {
    while (!stop_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            DrainLocked();
            // No arrival number is below 0, so only age counts here: a message is released without
            // its log line once it has waited for kHold.
            TellHeldLocked(0, Clock::now() - kHold);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// For callers outside the class. Code that already holds mutex_ has to use SayLocked, since
// locking a std::mutex twice in one thread is not allowed.
void Story::Say(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    SayLocked(text);
}

// Returns a copy made under the lock, so the caller sees flags and failure text of one moment
// while the story runs on.
Progress Story::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

std::chrono::steady_clock::time_point Story::LastActivity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastActivity_;
}

void Story::SayLocked(const std::string& text, int indent) {
    // The time is that of the telling, not of the log line or the message, so something held back
    // for its counterpart shows up to about five seconds more.
    const double at =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
    std::printf("  %6.2f s  %s%s\n", at, std::string(static_cast<size_t>(indent) * 2, ' ').c_str(),
                text.c_str());
    // Flushed at once so that the line appears as it happens, also when the output goes to a pipe
    // or a file.
    std::fflush(stdout);
}

void Story::FailLocked(const std::string& why) {
    // The first reason stays, as later errors are often consequences of it. A reason that is set
    // also ends the demo's following of the update and becomes its result.
    if (progress_.failure.empty()) {
        progress_.failure = why;
    }
}

// Reads the log on from offset_ and tells line by line, with messages and events put in where they
// belong. Called from the polling thread, from OnMessage and, with waitForMessages false, from
// Finish. The file is opened anew on each call, and offset_ alone remembers how far the story has
// come.
void Story::DrainLocked(bool waitForMessages) {
    std::ifstream in;
    if (!path_.empty()) {
        in.open(path_);
    }
    if (!in) {
        // Without a readable log there is nothing to wait for beyond offset_; events that noted
        // size 0 because the log had none can still be told.
        TellEventsLocked(offset_);
        return;
    }
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(in, line)) {
        // getline meets the end of the file only when the line has no newline yet. offset_ is left
        // alone, so the next call reads the line again from its start.
        if (in.eof()) {
            break;  // a line still being written: read it whole next time
        }
        // An event that noted a log size of 120 is told once the lines up to byte 120 are out,
        // before the line that starts there.
        TellEventsLocked(offset_);
        auto sent = held_.end();
        // Breaking before offset_ moves keeps this line and all after it for the next call, so the
        // order of the log is kept while its message is on the way.
        if (!MayTellLineLocked(line, &sent) && waitForMessages) {
            break;  // read it again when its message has come
        }
        // The added 1 is the newline that getline removed: a line of 19 characters at offset 100
        // moves it to 120. Leaving it out would shift each later read.
        offset_ += line.size() + 1;
        lastActivity_ = Clock::now();
        if (verbose_) {
            std::printf("            unit| %s\n", line.c_str());
        }
        OnLogLineLocked(line);
        if (sent != held_.end()) {
            // Copied before the erase, which destroys the held entry. The log line goes first, so
            // a message is narrated in the phase the log has reached. Nothing between the search
            // and the erase may change held_, or `sent` could become invalid.
            const SimMessage m = sent->m;
            held_.erase(sent);
            NarrateLocked(m);
        }
    }
    // Catches events that noted exactly the size now reached. After a break for a missing message
    // offset_ has not moved, so events noted behind that line go on waiting.
    TellEventsLocked(offset_);
    std::fflush(stdout);
}

// Decides whether a log line can be told now. Lines that are no sending can; a sending is paired
// with its message by command and source, since the line may not name the peer. On a match in
// held_, `sent` points to the entry, which DrainLocked narrates and removes. False asks the caller
// to offer the same line again later.
bool Story::MayTellLineLocked(const std::string& line, std::deque<Waiting>::iterator* sent) {
    uint32_t command = 0;
    std::string source;
    if (!SendingLine(line, &command, &source)) {
        awaiting_ = false;
        return true;
    }
    // Searched from the front, so of several equal messages, such as repeated progress reports,
    // the oldest goes with the earliest line.
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->m.command == command && it->m.source == source) {
            *sent = it;
            awaiting_ = false;
            return true;
        }
    }
    const auto early =
        std::find(toldEarly_.begin(), toldEarly_.end(), std::make_pair(command, source));
    // The message was narrated before its line came. One entry is used up per line, so a later
    // sending of the same command waits for its own message again.
    if (early != toldEarly_.end()) {
        toldEarly_.erase(early);
        awaiting_ = false;
        return true;
    }
    if (!ToldCommand(command)) {
        awaiting_ = false;
        return true;
    }
    const Clock::time_point now = Clock::now();
    // The same line comes back at each poll, so the time is taken only at the first refusal;
    // taking it anew each time would never let kHold run out.
    if (!awaiting_) {
        awaiting_ = true;
        awaitedSince_ = now;
    }
    if (now - awaitedSince_ < kHold) {
        return false;
    }
    awaiting_ = false;  // it reached no peer: the story goes on without it
    return true;
}

// Narrates held messages without their log line: those that arrived before number `before` and
// those held since `heldSince` or earlier. Messages are appended in order of arrival, so the loop
// can stop at the first one that meets neither condition. Callers switch a condition off with an
// extreme value, 0 or time_point::min().
void Story::TellHeldLocked(uint64_t before, Clock::time_point heldSince) {
    while (!held_.empty() && (held_.front().order < before || held_.front().since <= heldSince)) {
        const SimMessage m = held_.front().m;
        held_.pop_front();
        // Noted so that the line of this sending, if it still comes, does not wait for a message
        // already told.
        toldEarly_.emplace_back(m.command, m.source);
        NarrateLocked(m);
    }
}

void Story::TellEventsLocked(uintmax_t logTold) {
    // Events stand in order of arrival, and only the front is looked at, so an event does not
    // overtake an earlier one that still waits for the log.
    while (!events_.empty() && events_.front().logSize <= logTold) {
        const Waiting e = events_.front();
        events_.pop_front();
        // The simulator acted on what it had received by then.
        TellHeldLocked(e.order, Clock::time_point::min());
        NarrateLocked(e.m);
    }
}

void Story::OnLogLineLocked(const std::string& line) {
    int zone = -1;
    std::string text;
    SplitLogLine(line, &zone, &text);
    const bool hook = Has(text, kHook);
    if (hook) {
        text = After(text, kHook);
    }
    text = Trim(text);
    // Printed in addition to the milestone: the same text still goes to MilestoneLocked, which may
    // record a failure from it.
    if (zone == kErrorZone && hook) {
        SayLocked("unit error: " + text, 1);
    }
    MilestoneLocked(text, zone);
}

// Sorts one cleaned log text. Sendings to a queue and state changes are dealt with here; other
// texts go to the unit's milestones, then the download's, and only in the install phase to the
// details of a package. The first group that knows the text ends the search.
void Story::MilestoneLocked(const std::string& t, int zone) {
    if (Has(t, "Sending msg (") && Has(t, " to queue ")) {
        const unsigned id = Number(After(t, "Sending msg ("));
        if (const char* name = InternalMessageName(id)) {
            SayLocked(std::to_string(id) + " " + name + ": " + Between(t, ") from ", " to queue") +
                          " -> " + Trim(After(t, " to queue ")),
                      1);
        }
        // These sendings drive phase_: 1803 begins copying, 1806 validation, and 1807 or 1808 ends
        // the work. The step from validation to installation has no message and is taken in
        // DownloadMilestoneLocked.
        if (id == 1803) {
            phase_ = Phase::kCopy;
        } else if (id == 1806) {
            phase_ = Phase::kValidate;
        } else if (id == 1807 || id == 1808) {
            phase_ = Phase::kDone;
        }
        return;
    }
    if (Has(t, "Entering state s") && zone != kErrorZone) {
        const std::string state = Trim(After(t, "Entering state "));
        if (state == "sError") {
            FailLocked("the update manager entered its error state");
        }
        // The root state says nothing, and idle is left out while phase_ is still kStart, when it
        // only shows that a process has come up. After an update has begun, a return to idle is
        // told.
        if (state != "sRoot" && (state != "sIdle" || phase_ != Phase::kStart)) {
            SayLocked("Update manager: state " + state);
        }
        return;
    }
    if (!UnitMilestoneLocked(t) && !DownloadMilestoneLocked(t) && phase_ == Phase::kInstall) {
        InstallDetailLocked(t);
    }
}

// Returns true when the text was recognised, which keeps it from the later groups. The order of
// the tests matters: "USB mount point set as available" also contains the shorter marker "USB
// mount point " of the next branch.
bool Story::UnitMilestoneLocked(const std::string& t) {
    if (Has(t, "USB mount point set as available")) {
        SayLocked("Update manager: USB available, made the prioritised medium");
    } else if (Has(t, "USB mount point ")) {
        SayLocked("USB watcher: mount " + Trim(After(t, "USB mount point ")) + " noticed");
    } else if (Has(t, " exists start the installation")) {
        SayLocked("USB watcher: " + Between(t, "LST File ", " exists") + " found");
    } else if (Has(t, "as default lst files not present")) {
        SayLocked("USB watcher: no install.lst or autoinstall.lst on the stick");
    } else if (Has(t, "System is activated")) {
        SayLocked("Unit: first start after the update, the new software is activated");
    } else if (Has(t, "Active App Partition ")) {
        SayLocked("Unit: active application partition " + Trim(After(t, "Partition ")));
    } else if (Has(t, "LST File Renamed")) {
        SayLocked(
            "Install thread: the stick's manifest renamed (option RenameLst), so that it is "
            "not installed again");
    } else if (Has(t, "Sending ") && Has(t, " with error ") && Has(t, " in phase ")) {
        // Needs all three markers, as the reason is put together from the pieces between them: the
        // answer's name, the result code and the phase.
        FailLocked("the install thread answered " + Between(t, "Sending ", " with") +
                   " with result code " + Between(t, " with error ", " in phase") + " (phase " +
                   Trim(After(t, " in phase ")) + ")");
    } else {
        return false;
    }
    return true;
}

// Follows manifest, package checks, space check and copying up to the end of validation. Several
// log lines do not name their package, so package_ keeps the name from the last successful
// extraction of a Version.der and is used for the lines after it.
bool Story::DownloadMilestoneLocked(const std::string& t) {
    if (Has(t, "USB update started")) {
        SayLocked("Install thread: USB update started");
    } else if (Has(t, "Directive Files are different")) {
        SayLocked("Install thread: the manifest is new (its SHA-256 differs from the last one)");
    } else if (Has(t, "Directive Files are same")) {
        SayLocked("Install thread: the manifest was seen before");
    } else if (Has(t, "Installation was incomplete") && Has(t, "cycle")) {
        SayLocked("Install thread: its installation was not complete, it resumes");
    } else if (Has(t, "copy successful from source ")) {
        SayLocked("Install thread: manifest " + Between(t, "from source ", " to destination") +
                  " copied to " + Trim(After(t, " to destination ")));
    } else if (Has(t, "LST File is parsed successfully")) {
        SayLocked("Install thread: manifest parsed");
    } else if (Has(t, "Success in extracting the Version.der from pkg ")) {
        package_ = BaseName(After(t, "from pkg "));
    } else if (Has(t, "Unable to unsign the version file")) {
        SayLocked(package_ + ": its signed Version.der does not verify", 2);
    } else if (Has(t, "Unable to extract the Version.der from pkg ")) {
        SayLocked(BaseName(After(t, "from pkg ")) + ": no Version.der can be extracted", 2);
    } else if (Has(t, "Error in parsing the Version File")) {
        SayLocked(package_ + ": its Version.inf cannot be read", 2);
    } else if (Has(t, " is not present in USB")) {
        // This line names the package itself, so package_, which may still hold the previous one,
        // is not used.
        SayLocked(Between(t, "Package ", " is not present") + ": not on the stick", 2);
    } else if (Has(t, "Type of pkg is ") && phase_ == Phase::kCopy) {
        // Told only while copying; in the validation phase the line "Version Info is obtained"
        // stands for the same package instead.
        SayLocked(package_ + ": signed Version.der verified, type " + After(t, "Type of pkg is "),
                  2);
    } else if (Has(t, "Copy path changed to ")) {
        const std::string name = BaseName(After(t, "Copy path changed to "));
        // Remembered because the log may later call such a package already copied to the cache,
        // which would contradict what was just told; the branch for that line looks here and stays
        // silent.
        onStick_.insert(name);
        SayLocked(name + ": installed from the stick, not copied", 2);
    } else if (Has(t, "Size of min_space_required  is ")) {
        SayLocked("Install thread: space check: " + After(t, "  is ") + " bytes needed");
    } else if (Has(t, "Size of space_in_cache  is ")) {
        SayLocked(After(t, "  is ") + " bytes free under /fs/images/", 2);
    } else if (Has(t, "Copied to ")) {
        const std::string to = Trim(After(t, "Copied to "));
        SayLocked(BaseName(to) + " copied to " + fs::path(to).parent_path().string() + "/", 2);
    } else if (Has(t, "already copied/downloaded to cache")) {
        const std::string name = Between(t, "Pkg ", " already");
        if (onStick_.count(name) == 0) {
            SayLocked(name + " is in the cache already", 2);
        }
    } else if (Has(t, "Copied packages successfully to cache")) {
        SayLocked("Install thread: packages copied into the install cache");
    } else if (Has(t, "Version Info is obtained") && phase_ == Phase::kValidate) {
        SayLocked(package_ + ": signed Version.der of the cached package verified and read", 2);
    } else if (Has(t, "Version Validation is successful")) {
        // From here on, texts the other groups do not know reach InstallDetailLocked, and progress
        // messages of the HMI are shown as "install" instead of "copy".
        phase_ = Phase::kInstall;
        SayLocked("Install thread: validation of every package successful");
    } else {
        return false;
    }
    return true;
}

// Tells the steps of one package after another. The save location is logged before the start of
// its installer, so it is kept in location_ until then, and hashes_ counts the matches from that
// start to the line that reports the package installed.
void Story::InstallDetailLocked(const std::string& t) {
    if (Has(t, "Save Location is ")) {
        location_ = Trim(After(t, "Save Location is "));
    } else if (Has(t, "Installer starting ")) {
        hashes_ = 0;
        SayLocked(Between(t, "Installer starting ", " package") + " is " + LocationText(location_),
                  2);
    } else if (Has(t, "hashed values matched.")) {
        ++hashes_;
    } else if (Has(t, "Success in executing pre-script")) {
        SayLocked("its pre-script ran", 3);
    } else if (Has(t, "Image Update Part was executed successfully")) {
        // The log line names no partition, so the boot state is read at the time of telling; the
        // archive goes onto the slot that is not active.
        qel::BootState s;
        qel::ReadBootState(&s);
        SayLocked("application archive written onto " +
                      qel::PartitionDevice(qel::OtherSlot(s.active)) + " (update_part)",
                  3);
    } else if (Has(t, "Update_boot was executed successfully")) {
        SayLocked("boot files QNX-IFS and MLO written (update_boot)", 3);
    } else if (Has(t, "Success in executing post-script")) {
        SayLocked("its post-script ran", 3);
    } else if (Has(t, "moving ") && Has(t, " is successful")) {
        SayLocked(BaseName(Between(t, "moving ", " to ")) + " moved into the image store", 3);
    } else if (Has(t, "Image Package is installed successfully")) {
        SayLocked("installed; " + std::to_string(hashes_) +
                      (hashes_ == 1 ? " file hash" : " file hashes") + " matched its Version.inf",
                  3);
    } else if (Has(t, "Application package toggled successfully")) {
        // The demo compares the active partition before and after only when this is set;
        // imagesToggled below does the same for the check of the image flag.
        progress_.appsToggled = true;
        qel::BootState s;
        qel::ReadBootState(&s);
        SayLocked(std::string("Partitions toggled: application partition ") + s.next + " (" +
                  qel::PartitionDevice(s.next) + ") starts next");
    } else if (Has(t, "Image package toggled successfully")) {
        progress_.imagesToggled = true;
        SayLocked(
            "Partitions: image-update flag set, the new images are activated at the next "
            "start");
    } else if (Has(t, "Installation of Packages is successful")) {
        SayLocked("Install thread: every package installed");
    }
}

// The journal's observer calls this for each message. It queues what the story tells and drains
// the log at once, so a line already waiting for this message is told without the delay of the
// next poll.
void Story::OnMessage(const SimMessage& m) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) {
        return;
    }
    // Set for messages that are not told as well: any traffic shows that the unit is not quiet,
    // which the demo uses to decide when to stop waiting.
    lastActivity_ = Clock::now();
    if (Told(m)) {
        held_.push_back({m, ++arrivals_, lastActivity_, 0});
    } else if (m.direction == Direction::kEvent && m.name.rfind("record ", 0) != 0) {
        // An act of the simulator (the unit's stored records are the unit's,
        // its log tells them): lines logged before it come first.
        std::error_code ec;
        // The present size of the log marks the place of the event among its lines. If the size
        // cannot be read, 0 is noted and the event waits for no line.
        const uintmax_t size = path_.empty() ? 0 : fs::file_size(path_, ec);
        events_.push_back({m, ++arrivals_, lastActivity_, ec ? 0 : size});
    }
    DrainLocked();
}

// Turns a message or event into its line of the story and updates progress_. It is called when the
// item's turn has come, not on arrival, so phase_ and progress_ match the point the story has
// reached.
void Story::NarrateLocked(const SimMessage& m) {
    if (m.direction == Direction::kEvent) {
        if (m.name == "unit started") {
            phase_ = Phase::kStart;  // a new process: its manager starts idle
            SayLocked("Unit: process started");
        } else if (m.name == "unit ended") {
            toldEarly_.clear();  // what it has not logged by now it never logs
            SayLocked("Unit: process ended (" + m.Field("status") + ")");
        } else if (m.name == "stick inserted") {
            SayLocked(std::string("Stick inserted, mounted at ") + quarv_sim::kStickMountPoint);
        } else if (m.name == "stick announced") {
            SayLocked("Mount service: the stick is still mounted, the new process hears of it");
        } else if (m.name == "reboot") {
            // Separates the wake-up at the start of the demo from the one after the update: only a
            // wake-up complete that follows this event counts as up again.
            progress_.rebooted = true;
            SayLocked("Simulator: the unit's boot: application partition " + m.Field("active") +
                      " active, image-update flag " +
                      ImageFlagText(static_cast<int>(Number(m.Field("image_update")))));
        } else if (m.name == "power cut") {
            SayLocked("Power cut");
        }
        return;
    }
    if (m.direction != Direction::kReceived) {
        return;
    }
    if (m.queue == PowerManagerPeer::kQueue) {
        switch (m.command) {
            case PowerManagerPeer::kWakeupComplete:
                SayLocked("Power manager: wake-up complete");
                if (progress_.rebooted && !progress_.upAgain) {
                    progress_.upAgain = true;
                    SayLocked("The head unit is up again with the new software");
                }
                break;
            case PowerManagerPeer::kVhmModeCmd:
                SayLocked("Power manager 0xF40C: the unit enters VHM mode for the installation");
                break;
            case PowerManagerPeer::kVhmModeCompleteCmd:
                SayLocked("Power manager 0xF40D: VHM mode ends");
                break;
            case PowerManagerPeer::kColdRebootReq:
                progress_.rebootAsked = true;
                SayLocked("Power manager 0xF40E: the unit asks for a cold reboot");
                break;
            default:
                break;
        }
    } else if (m.queue == HmiPeer::kQueue) {
        NarrateHmiLocked(m);
    }
}

void Story::NarrateHmiLocked(const SimMessage& m) {
    switch (m.command) {
        case HmiPeer::kInstallProgress: {
            const unsigned n = Number(m.Field("package"));
            const unsigned total = Number(m.Field("count"));
            // The same command reports copying and installing; only the phase taken from the log
            // tells them apart. This is why such a message waits for its log line.
            const char* what = phase_ == Phase::kCopy ? "copy   " : "install";
            SayLocked("HMI 0xB6 " + std::string(what) + " package " + std::to_string(n) + " of " +
                          std::to_string(total) + " " + Bar(n, total),
                      1);
            break;
        }
        case HmiPeer::kInstallationCompleted:
            // Asked for at the end only with media whose row sets showsCompletion.
            progress_.completionShown = true;
            SayLocked("HMI 0xB4 (180): installation complete");
            break;
        case HmiPeer::kRebooting:
            SayLocked("HMI 0xB8: the head unit restarts now");
            break;
        case HmiPeer::kErrorCode:
            // If the log has already given a reason, FailLocked keeps that one and this error only
            // appears as a line of the story.
            FailLocked("the HMI shows the error " + m.Field("text"));
            SayLocked("HMI 0xB9: error " + m.Field("text"));
            break;
        case HmiPeer::kErrorState:
            FailLocked("the HMI shows the error state");
            SayLocked("HMI 0xBA: error state");
            break;
        case HmiPeer::kLumoActivatedDisplay:
            SayLocked("HMI 0xD0: the new software is shown as activated");
            break;
        case HmiPeer::kUsbDeviceNotFound:
            SayLocked("HMI 0xB0: no update found on the stick");
            break;
        default:
            break;  // availability and the other announcements tell nothing of the update
    }
}

}  // namespace demo

// A peer process of the platform tests whose standard output the test reads
// line by line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qeltest {

// Path of the platform peer (tools/platformpeer).
std::string PlatformPeerPath();

class PeerProcess {
  public:
    // Starts `program` with `args` (argv[0] included); Running() tells whether it did.
    PeerProcess(const std::string& program, const std::vector<std::string>& args);
    ~PeerProcess();  // kills a peer still running
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Next line of output without its newline; false at end of output or
    // when none came within `timeoutMs`.
    bool ReadLine(std::string* line, int timeoutMs = 10000);
    // Every line still to come until the peer's output ends.
    std::vector<std::string> RestOfOutput();
    void Kill(int signal);
    // Exit status, or -1 when the peer ended by a signal.
    int Wait();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    bool eof_ = false;
    bool reaped_ = false;
};

}  // namespace qeltest

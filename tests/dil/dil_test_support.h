// Helpers of the vehicle-interrogation tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vehicle_data/diag_records.h"

namespace qel {
class Inbox;
}

namespace dil_test {

// The diagnostic service's queue, held by the test: what the unit hands it.
class DiagCapture {
  public:
    DiagCapture();
    ~DiagCapture();
    bool Ok() const { return inbox_ != nullptr; }
    // The outbound requests received so far (waits briefly for stragglers).
    std::vector<OutboundDiagRequest> Requests();

  private:
    std::unique_ptr<qel::Inbox> inbox_;
};

// "22D100" and the like: the request's UDS bytes.
std::string Uds(const OutboundDiagRequest& r);
// Replaces a file's content (directories made as needed).
void WriteFile(const std::string& path, const std::string& content);
void RemoveFile(const std::string& path);

}  // namespace dil_test

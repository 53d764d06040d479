// The bookkeeping and script operations of install/engine_needs.h as the
// application and image installation tests need them. They stand in for the
// install sequence's own until it is built; this file and its .cpp go then, and
// the DID 419E tests read the statuses from the diagnostic service instead.
#pragma once

#include <cstdint>
#include <vector>

namespace install_test {

// The DID 419E statuses reported since the last call of ClearDid419eStatuses.
std::vector<uint8_t> Did419eStatuses();
void ClearDid419eStatuses();

}  // namespace install_test

// Test-only stand-ins of the frame services that vehicle_data/frame_services.h
// declares, with setters for what each test needs the frame to say.
#pragma once

#include <string>

namespace vd_test {

// Text OVRA_GetSystemDate returns (default: today's date of the date tool).
void SetSystemDate(const std::string& text);
// Names OVRA_Get_Active_Part_ProdHW gives; result other than 0 fails it.
void SetPartitionNames(const std::string& active, const std::string& passive, int result = 0);
// OVRA_Get_Active_Part_ProdHW asks the image library, as the frame does (default).
void UseLibraryPartitionNames();
void SetInstallResumePending(bool pending);

}  // namespace vd_test

// ODL documents of the log's tests and benchmark, written as text.
#pragma once

#include <string>
#include <vector>

namespace vlog_test {

struct OdlRow {
    std::string did;
    std::string format;  // empty: no DIDFormat element
    std::string config = "N";
};
// An ODL document: one network with a node per address, each with one
// acronym group, one gateway and the rows given.
std::string OdlText(const std::vector<std::string>& addresses, const std::vector<OdlRow>& rows,
                    const std::string& acronym = "ACR");
// The reference ODL's 23 rows.
std::vector<OdlRow> ReferenceRows();
// `count` ECU addresses: the unit's own "7D0" first, then "701", "702", ...
std::vector<std::string> EcuAddresses(int count);

}  // namespace vlog_test

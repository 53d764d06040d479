#include "vehicle_data/blob/lumo_data.h"

LumoData data_blob;

namespace {

// Room for every field at its full width: the text never moves while it is
// built, so no copy of the keys is left behind in freed memory.
constexpr size_t kBlobTextCapacity = 1024;

template <size_t N>
void Line(std::string& out, const char (&field)[N]) {
    out.append(field, strnlen(field, N));
    out += '\n';
}

}  // namespace

std::string OVRA_DataBlobText(const LumoData& blob) {
    std::string out;
    out.reserve(kBlobTextCapacity);
    Line(out, blob.esn);
    Line(out, blob.vin);
    Line(out, blob.ecuCoreAssembly);
    Line(out, blob.ecuDeliveryAssembly);
    Line(out, blob.btMac);
    Line(out, blob.wifiMac);
    Line(out, blob.fillerA);
    Line(out, blob.fillerB);
    Line(out, blob.appPartNumber);
    Line(out, blob.softwareNumber);
    for (const auto& key : blob.keyHex) {
        Line(out, key);
    }
    for (const auto& spare : blob.spareHex) {
        Line(out, spare);
    }
    Line(out, blob.provisionCrc);
    Line(out, blob.checksum1);
    out += std::to_string(static_cast<int32_t>(blob.trailer));
    out += '\n';
    return out;
}

std::ostream& operator<<(std::ostream& out, const LumoData& blob) {
    return out << OVRA_DataBlobText(blob);
}

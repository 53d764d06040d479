// Key/value files come from update media (version files) as well as from the unit.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kx_config_reader.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

void Probe(const CKXConfigReader& reader, const std::string& name) {
    const bool has = reader.HasKey(name);
    const int32_t i = reader.GetInt(name);
    const double d = reader.GetDouble(name);
    const std::string s = reader.GetString(name);
    Check(has || (i == 0 && d == 0.0 && s.empty()));
    Check(std::isfinite(d));
    Check(i == 0 || static_cast<double>(i) == d);  // an integer reads the same both ways
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CKXConfigReader reader = CKXConfigReader::FromText(text);
    static const char* const kNames[] = {
        "DOWNLOAD.Timeout_Secs",
        "CONSUMER_UPDATE.Elapsed_Days",
        "Varnek Part Number",
        "File1 Size",
        "File1 Hash Value",
        "A",
        "A.B",
        "",
    };
    for (const char* name : kNames) {
        Probe(reader, name);
    }
    // Names taken from the input itself: the first line's text before '=' and a prefix.
    const size_t eq = text.find('=');
    if (eq != std::string::npos) {
        Probe(reader, text.substr(0, eq));
    }
    Probe(reader, text.substr(0, 16));
    return 0;
}

// The header gate over a decompressed package archive (every byte comes from
// outside the unit), fed block by block as the extraction feeds it. The first
// byte picks, per run of data blocks, whether they are skipped in bulk or fed.
#include <cstddef>
#include <cstdint>

#include "install/archive/archive_members.h"
#include "install/archive/tar_gate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool bulk = (data[0] & 1) != 0;
    ++data;
    --size;
    TarGate gate;
    for (size_t at = 0; at + TarGate::kBlock <= size; at += TarGate::kBlock) {
        if (bulk && gate.DataBlocks() > 0) {
            gate.SkipData(1);
            continue;
        }
        const TarGate::Step step = gate.Feed(data + at);
        if (step == TarGate::Step::kMember) {
            const TarMember& m = gate.Member();
            // Nothing that passed may leave the directory or be a directory with data.
            if (!OVRA_IsSafeMemberName(m.name) || (m.directory && m.size != 0) ||
                gate.Held().size() % TarGate::kBlock != 0 ||
                gate.Held().size() > TarGate::kMaxExtendedHeader + TarGate::kBlock) {
                __builtin_trap();
            }
        }
        if (step == TarGate::Step::kRefused || step == TarGate::Step::kEnd) {
            if (gate.Feed(data + at) != TarGate::Step::kRefused) {
                __builtin_trap();  // nothing passes after the end or a refusal
            }
            break;
        }
    }
    return 0;
}

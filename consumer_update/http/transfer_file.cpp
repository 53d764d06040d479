#include "consumer_update/http/transfer_file.h"

#include <unistd.h>

#include "consumer_update/http/http_log.h"
#include "frame/util/ovra_fs_flush.h"
#include "platform/durable_step.h"

namespace lumo3 {
namespace {

// A power cut loses at most this much of a download; the rest of the file is
// on the device and the next ignition cycle resumes behind it. (Flushing every
// chunk of libcurl's would cost the device a journal commit per 16 KiB.)
constexpr uint64_t kDurableStep = 4u << 20;

bool Sync(Lumo3DMFile* r) {
    if (r->unsynced == 0 || !r->durable) {
        return true;
    }
    r->unsynced = 0;
    if (::fdatasync(::fileno(r->stream)) != 0) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "Write-back of %s failed\n", r->filename);
        return false;
    }
    // What arrived so far survives a power cut: the next attempt resumes behind it.
    qel::DurableStep("download synced", r->filename);
    return true;
}

bool Open(Lumo3DMFile* r, const char* mode) {
    r->stream = std::fopen(r->filename, mode);
    if (r->stream == nullptr) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "File %s can't be opened\n", r->filename);
        return false;
    }
    // libcurl hands over chunks of its receive buffer: each goes out in one write.
    std::setvbuf(r->stream, nullptr, _IONBF, 0);
    return true;
}

}  // namespace

bool OpenEmptied(Lumo3DMFile* record) {
    CloseStored(record);
    return Open(record, "wb");
}

bool StoreChunk(Lumo3DMFile* r, const void* data, size_t size) {
    if (r->stream == nullptr && !Open(r, r->append ? "ab" : "wb")) {
        return false;
    }
    if (std::fwrite(data, 1, size, r->stream) != size) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "Writing to %s failed\n", r->filename);
        return false;
    }
    r->stored += size;
    r->unsynced += size;
    return r->unsynced < kDurableStep || Sync(r);
}

bool CloseStored(Lumo3DMFile* r) {
    if (r->stream == nullptr) {
        return true;
    }
    const bool synced = Sync(r);
    const bool closed = std::fclose(r->stream) == 0;
    r->stream = nullptr;
    if (r->durable) {
        OVRA_FlushFileSystems();
    }
    return synced && closed;
}

}  // namespace lumo3

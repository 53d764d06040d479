// The file a transfer stores its reply body in: the record libcurl's write
// callback receives, and the way the bytes reach the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "consumer_update/http/reply_head.h"

struct Lumo3DMFile {
    const char* filename = nullptr;
    FILE* stream = nullptr;  // open from the first stored byte (replies: from the attempt's start)
    bool append = false;     // "ab" rather than "wb"

    int64_t offset = -1;  // a download's resume offset; -1 for other transfers
    lumo3::ReplyHead head;
    bool storing = false;  // the reply's header block allows its body into the file
    bool refused = false;  // a body came that was not allowed in
    const std::atomic<bool>* stop = nullptr;  // a download's stop
    bool stopped = false;                     // the transfer ended because of it
    uint64_t stored = 0;                      // body bytes stored in this attempt
    uint64_t unsynced = 0;                    // of those, not yet on the device
    // A download's file is written back as it grows and when it closes; a
    // post's reply is read at once and needs no write-back.
    bool durable = true;
};

namespace lumo3 {

// Opens the record's file now, emptied (a reply file before each attempt); false
// when it can't be opened.
bool OpenEmptied(Lumo3DMFile* record);
// Appends a chunk, and every few MiB makes the bytes durable; false on failure.
bool StoreChunk(Lumo3DMFile* record, const void* data, size_t size);
// Makes what was stored durable and closes the file (the record can be opened
// again for a later attempt); false when a write-back failed.
bool CloseStored(Lumo3DMFile* record);

}  // namespace lumo3

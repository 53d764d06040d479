/*
 * Read drives the work: it has Fill load a block when the inflater runs out of input, inflates
 * into the caller's buffer and calls StartMember once a member is finished. The input position
 * lives in the shared inflate state, so each call resumes where the last one stopped. Open must
 * succeed first; after a failure Read gives nothing more, and Finish tells a whole stream from a
 * broken one.
 */
#include "install/archive/gzip_source.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

std::string InflateError(int rc) {
    switch (rc) {
        case ISAL_INVALID_WRAPPER:
            return "no gzip header where a member must start";
        case ISAL_UNSUPPORTED_METHOD:
            return "the gzip member is not deflate-compressed";
        case ISAL_INCORRECT_CHECKSUM:
            return "the gzip checksum does not match";
        case ISAL_NEED_DICT:
            return "the stream asks for a preset dictionary";
        default:
            return "the compressed data is corrupt (inflate " + std::to_string(rc) + ")";
    }
}

}  // namespace

GzipSource::GzipSource() : input_(kInputBlock), stateMemory_(sizeof(inflate_state)) {
    if (stateMemory_.Data() != nullptr) {
        state_ = reinterpret_cast<inflate_state*>(stateMemory_.Data());
        isal_inflate_init(state_);
        // Makes the inflater parse the gzip header and check the trailer.
        state_->crc_flag = ISAL_GZIP;
    }
}

GzipSource::~GzipSource() = default;

bool GzipSource::Open(const std::string& path) {
    if (state_ == nullptr || input_.Data() == nullptr) {
        return Fail("no memory for the inflater");
    }
    fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd_.Valid()) {
        return Fail("cannot open it: " + std::string(std::strerror(errno)));
    }
    return true;
}

bool GzipSource::Fail(const std::string& why) {
    // Only the first reason is kept; later calls cannot overwrite it.
    if (!failed_) {
        failed_ = true;
        error_ = why;
    }
    return false;
}

// Reads the next block of the file; false at its end or on a read error.
bool GzipSource::Fill() {
    if (inputEnded_ || !fd_.Valid()) {
        inputEnded_ = true;
        return false;
    }
    for (;;) {
        // This overwrites the block, so Fill is called only once avail_in is 0.
        const ssize_t n = ::read(fd_.Get(), input_.Data(), input_.Size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            inputEnded_ = true;
            return Fail("read error: " + std::string(std::strerror(errno)));
        }
        if (n == 0) {
            inputEnded_ = true;
            return false;
        }
        state_->next_in = input_.Data();
        state_->avail_in = static_cast<uint32_t>(n);
        return true;
    }
}

// After a member's trailer: the end of the file ends the stream; anything else
// must be the next member.
bool GzipSource::StartMember() {
    if (state_->avail_in == 0 && !Fill()) {
        if (!failed_) {
            streamEnded_ = true;
        }
        return false;
    }
    // The rest of the block already belongs to the next member, so its position is carried across
    // the reset.
    uint8_t* const next = state_->next_in;
    const uint32_t avail = state_->avail_in;
    isal_inflate_reset(state_);
    state_->crc_flag = ISAL_GZIP;
    state_->next_in = next;
    state_->avail_in = avail;
    return true;
}

size_t GzipSource::Read(uint8_t* out, size_t cap) {
    if (state_ == nullptr) {
        return 0;
    }
    // avail_out is 32 bits wide; a larger cap just gives a shorter read.
    const uint32_t room =
        static_cast<uint32_t>(std::min<size_t>(cap, std::numeric_limits<uint32_t>::max()));
    state_->next_out = out;
    state_->avail_out = room;
    // Fills the whole buffer: members that follow one another read as one stream.
    while (!failed_ && !streamEnded_ && state_->avail_out > 0) {
        // A buffer filled exactly at a member's end leaves the look at what follows to the next
        // Read.
        if (state_->block_state == ISAL_BLOCK_FINISH) {
            if (!StartMember()) {
                break;
            }
        }
        // At the end of the file the inflater may still hold bits of the last block.
        const bool lastBits = state_->avail_in == 0 && !Fill();
        if (failed_) {
            break;
        }
        // With no input left, a call that adds no output and does not end the member can get no
        // further; without this test the loop would spin.
        const uint32_t before = state_->avail_out;
        const int rc = isal_inflate(state_);
        if (rc != ISAL_DECOMP_OK) {
            Fail(InflateError(rc));
        } else if (lastBits && state_->avail_out == before &&
                   state_->block_state != ISAL_BLOCK_FINISH) {
            Fail("the compressed stream is cut off");
        }
    }
    // Bytes made before a failure still count, so a short result alone does not tell the end from
    // an error.
    const size_t produced = room - state_->avail_out;
    state_->next_out = nullptr;
    state_->avail_out = 0;
    return produced;
}

bool GzipSource::Finish() {
    uint8_t sink[16 * 1024];
    // The last checksum and the end of the file are only reached by reading on, so unread output
    // is drained and discarded.
    while (Read(sink, sizeof(sink)) > 0) {
    }
    return !failed_ && streamEnded_;
}

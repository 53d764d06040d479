/*
 * Gives the extraction one way to pull a stream, whether the pieces come from a ReadAhead thread
 * or from a buffer refilled here. The constructor settles which of the two it is, and Next and
 * Finish branch on ahead_ being null.
 */
#include "install/archive/piece_reader.h"

namespace {

std::unique_ptr<ReadAhead> Started(ByteSource& source, bool wanted) {
    if (!wanted) {
        return nullptr;
    }
    auto ahead = std::make_unique<ReadAhead>(source, PieceReader::kPiece);
    return ahead->Start() ? std::move(ahead) : nullptr;
}

}  // namespace

// Members are initialized in declaration order, so memory_ can look at ahead_: a started
// read-ahead brings its own buffers, and memory_ is then asked for 0 bytes.
PieceReader::PieceReader(ByteSource& source, bool readAhead)
    : source_(source), ahead_(Started(source, readAhead)), memory_(ahead_ != nullptr ? 0 : kPiece) {
    if (ahead_ == nullptr && memory_.Data() == nullptr) {
        noMemory_ = "no memory for the extraction";
    }
}

const std::string& PieceReader::Error() const {
    return noMemory_.empty() ? source_.Error() : noMemory_;
}

const uint8_t* PieceReader::Next(size_t* len) {
    if (ahead_ != nullptr) {
        return ahead_->Next(len);
    }
    *len = memory_.Data() != nullptr ? source_.Read(memory_.Data(), memory_.Size()) : 0;
    return *len > 0 ? memory_.Data() : nullptr;
}

bool PieceReader::Finish() {
    if (ahead_ != nullptr) {
        // A piece read ahead lies past the archive's end: the source checks it on.
        ahead_->Settle();
        return source_.Finish();
    }
    return memory_.Data() != nullptr && source_.Finish();
}

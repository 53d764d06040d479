#include "install/archive/piece_reader.h"

PieceReader::PieceReader(ByteSource& source) : source_(source), memory_(kPiece) {
    if (memory_.Data() == nullptr) {
        noMemory_ = "no memory for the extraction";
    }
}

const std::string& PieceReader::Error() const {
    return noMemory_.empty() ? source_.Error() : noMemory_;
}

const uint8_t* PieceReader::Next(size_t* len) {
    *len = memory_.Data() != nullptr ? source_.Read(memory_.Data(), memory_.Size()) : 0;
    return *len > 0 ? memory_.Data() : nullptr;
}

bool PieceReader::Finish() {
    return memory_.Data() != nullptr && source_.Finish();
}

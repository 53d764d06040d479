#include "install/manifest/lst_line.h"

#include <cstring>

#include "install/manifest/lst_log.h"

namespace {

// A manifest is read in a few calls; the block lives on the heap, not on the caller's stack.
constexpr size_t kBlockSize = 64 * 1024;

}  // namespace

OVRA_LstStream::OVRA_LstStream(std::FILE* file)
    : file_(file),
      buffer_(new char[kBlockSize]),
      eof_(std::feof(file) != 0),
      error_(std::ferror(file) != 0) {}

OVRA_LstStream::~OVRA_LstStream() {
    // Reading ahead may also have met the end of the file, which this pass never did;
    // the seek clears that indicator again.
    const size_t unread = end_ - pos_;
    const bool ahead = unread > 0 || (!eof_ && std::feof(file_) != 0);
    if (ahead && std::fseek(file_, -static_cast<long>(unread), SEEK_CUR) != 0) {
        LST_ERR("Error in fseek");
    }
}

bool OVRA_LstStream::Fill() {
    if (eof_) {
        return false;
    }
    pos_ = 0;
    end_ = std::fread(buffer_.get(), 1, kBlockSize, file_);
    if (end_ > 0) {
        return true;
    }
    error_ = std::ferror(file_) != 0;
    eof_ = !error_;
    return false;
}

bool OVRA_LstStream::SkipLine() {
    while (pos_ < end_ || Fill()) {
        const char* from = buffer_.get() + pos_;
        const void* lf = std::memchr(from, '\n', end_ - pos_);
        if (lf != nullptr) {
            pos_ += static_cast<size_t>(static_cast<const char*>(lf) - from) + 1;
            return true;
        }
        pos_ = end_;
    }
    return false;
}

bool OVRA_LstStream::ReadLine(OVRA_LstLine& line) {
    line.at_eof = false;
    line.too_long = false;
    const size_t capacity = sizeof(line.text) - 1;
    size_t n = 0;
    while (n < capacity) {
        if (pos_ == end_ && !Fill()) {
            line.at_eof = true;
            line.text[n] = '\0';
            return n > 0;
        }
        const char* from = buffer_.get() + pos_;
        const size_t available = end_ - pos_;
        const size_t room = capacity - n;
        const size_t span = available < room ? available : room;
        const void* lf = std::memchr(from, '\n', span);
        const size_t take =
            lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - from) + 1 : span;
        std::memcpy(line.text + n, from, take);
        n += take;
        pos_ += take;
        if (lf != nullptr) {
            line.text[n] = '\0';
            return true;
        }
    }
    line.text[capacity] = '\0';
    // Buffer full: the line fits only when its LF (or the end of the file) comes next.
    const int next = Get();
    if (next == EOF) {
        line.at_eof = true;
    } else if (next != '\n') {
        line.too_long = true;
        if (!SkipLine()) {
            line.at_eof = true;
        }
    }
    return true;
}

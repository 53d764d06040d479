#include "install/archive/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "install/archive/piece_reader.h"

namespace {

// A stream of numbered bytes, handed out in uneven reads; some reads dawdle so
// that both the reader and the extraction wait for each other in turn.
class UnevenSource : public ByteSource {
  public:
    explicit UnevenSource(size_t total) : total_(total) {}

    size_t Read(uint8_t* out, size_t cap) override {
        ++reads_;
        const size_t want = std::min({cap, total_ - offset_, 1 + (reads_ * 7919) % cap});
        for (size_t i = 0; i < want; ++i) {
            out[i] = static_cast<uint8_t>((offset_ + i) % 251);
        }
        offset_ += want;
        if (reads_ % 5 == 0) {
            std::this_thread::yield();
        }
        return want;
    }
    bool Finish() override {
        uint8_t sink[4096];
        while (Read(sink, sizeof(sink)) > 0) {
        }
        finished_ = true;
        return offset_ == total_;
    }
    const std::string& Error() const override { return error_; }

    size_t offset_ = 0;
    bool finished_ = false;

  private:
    const size_t total_;
    size_t reads_ = 0;
    std::string error_;
};

TEST(ReadAhead, HandsOutTheStreamInOrderAndEndsForGood) {
    for (const size_t total : {size_t{0}, size_t{1}, PieceReader::kPiece,
                               ReadAhead::kSlots * PieceReader::kPiece * 3 + 17}) {
        UnevenSource source(total);
        PieceReader pieces(source, true);
        size_t seen = 0;
        size_t len = 0;
        while (const uint8_t* piece = pieces.Next(&len)) {
            // Touch the piece a while: the thread fills the other slots meanwhile.
            for (size_t i = 0; i < len; ++i) {
                ASSERT_EQ(piece[i], static_cast<uint8_t>((seen + i) % 251)) << total << "@" << seen;
            }
            seen += len;
        }
        EXPECT_EQ(seen, total);
        EXPECT_EQ(pieces.Next(&len), nullptr);
        EXPECT_EQ(len, 0u);
        EXPECT_TRUE(pieces.Finish());
    }
}

// Past the archive's end the stream is checked on by the caller's own thread:
// the reader must be at rest by then (the thread checker watches the source).
TEST(ReadAhead, FinishTakesTheSourceBackMidStream) {
    UnevenSource source(ReadAhead::kSlots * PieceReader::kPiece * 8);
    PieceReader pieces(source, true);
    size_t len = 0;
    ASSERT_NE(pieces.Next(&len), nullptr);
    ASSERT_NE(pieces.Next(&len), nullptr);
    EXPECT_TRUE(pieces.Finish());
    EXPECT_TRUE(source.finished_);
}

}  // namespace

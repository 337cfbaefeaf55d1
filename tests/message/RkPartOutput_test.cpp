// The block output under the part writers: bytes reach the target whole and in order, in
// blocks that never outgrow the block size unless one write alone does.
#include "message/RkPartOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "message/RkCoderMIME.h"

namespace rook {
namespace {

// Keeps what it is given and the size of every write.
class TRecordingStream : public TStream {
public:
    std::string ClassName() const override { return "TRecordingStream"; }
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
        writes.push_back(static_cast<std::size_t>(count));
        return count;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override {
        return static_cast<std::int64_t>(bytes.size());
    }
    std::string bytes;
    std::vector<std::size_t> writes;
};

TEST(BufferedOutput, BytesArriveInOrderInBlocksNoLargerThanNeeded) {
    constexpr std::size_t block = TRkBufferedOutput::kBlockSize;
    const std::vector<std::vector<std::size_t>> cases = {
        std::vector<std::size_t>(3000, 78),  // many lines, crossing several blocks
        {block - 1, 1, 1},                   // filling a block exactly, then one more
        {block - 1, 2},                      // one byte too many for the block
        {10, block, 10},                     // a piece of a block between small ones
        {10, 3 * block + 5, 10},             // a piece larger than any block
        {block},
    };
    for (const auto& sizes : cases) {
        SCOPED_TRACE(testing::Message() << sizes.size() << " writes, first " << sizes[0]);
        TRecordingStream target;
        std::string expected;
        {
            TRkBufferedOutput output(target);
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                const std::string piece(sizes[i], static_cast<char>('a' + i % 26));
                output.WriteBuffer(piece.data(), static_cast<std::int64_t>(piece.size()));
                expected += piece;
                EXPECT_EQ(output.Seek(0, soCurrent), static_cast<std::int64_t>(expected.size()));
            }
            output.Flush();
        }
        EXPECT_EQ(target.bytes, expected);
        const std::size_t largest = *std::max_element(sizes.begin(), sizes.end());
        for (std::size_t written : target.writes) {
            EXPECT_TRUE(written <= block || written == largest) << written;
        }
    }
}

// Base64 lines are decoded in batches; the bytes must be those of decoding line by line,
// carried groups, padding in the middle, characters outside the alphabet and long lines in
// pieces included.
TEST(PartOutput, Base64InBatchesDecodesAsLineByLine) {
    std::mt19937 random(7);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto line = [&](std::size_t length, int junkPerMille) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            const int roll = static_cast<int>(random() % 1000);
            if (roll < junkPerMille) {
                text += " *\t\x80\xff-"[random() % 6];
            } else if (roll < junkPerMille + 2) {
                text += '=';
            } else {
                text += alphabet[random() % 64];
            }
        }
        return text;
    };
    for (int round = 0; round < 40; ++round) {
        const int junk = round % 4 == 0 ? 0 : round % 4 * 5;
        std::vector<std::pair<std::string, bool>> pieces;
        const int lines = 50 + static_cast<int>(random() % 600);
        for (int i = 0; i < lines; ++i) {
            const std::size_t length = round % 2 ? 76 : random() % 90;
            pieces.emplace_back(line(length, junk), random() % 10 != 0);
        }
        TMemoryStream reference;
        {
            TRkDecoderMIMELineByLine decoder;
            decoder.StartDecoding(&reference);
            for (const auto& [text, lineEnds] : pieces)
                if (!text.empty()) decoder.Decode(text, 1, -1);
            FlushCarry(decoder);
        }
        TMemoryStream batched;
        TRkPartOutput output(batched, "base64");
        for (const auto& [text, lineEnds] : pieces) output.Write(text, lineEnds);
        output.Finish(false);
        EXPECT_EQ(output.Error(), "");
        EXPECT_EQ(batched.DataString(), reference.DataString()) << "round " << round;
    }
}

}  // namespace
}  // namespace rook

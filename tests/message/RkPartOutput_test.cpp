// The block output under the part writers: bytes reach the target whole and in order, in
// blocks that never outgrow the block size unless one write alone does.
#include "message/RkPartOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace rook

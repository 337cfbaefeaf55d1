#pragma once
// First-in first-out byte queue behind every I/O handler: blocks are appended at the tail,
// lines and byte runs are taken from the head. Taking only advances an index; the storage is
// compacted lazily, and a block appended to an empty buffer becomes the storage itself.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/RkGlobal.h"
#include "stack/RkStack.h"

namespace rook {

RK_DECLARE_EXCEPTION(ERkTooMuchDataInBuffer, ERkException);
RK_DECLARE_EXCEPTION(ERkNotEnoughDataInBuffer, ERkException);

class TRkBuffer {
public:
    using TRemovalNotify = std::function<void(TRkBuffer& buffer, std::int64_t count)>;

    // The largest number of unread bytes a buffer holds.
    static constexpr std::int64_t MaxSize = 2147483647;
    // The largest block an emptied buffer keeps for reuse: two receives' worth.
    static constexpr std::size_t SpareLimit = 128 * 1024;

    explicit TRkBuffer(TRemovalNotify removalNotify = {});
    ~TRkBuffer();
    TRkBuffer(const TRkBuffer&) = delete;
    TRkBuffer& operator=(const TRkBuffer&) = delete;

    // Adds bytes at the tail; raises ERkTooMuchDataInBuffer "Too much data in buffer." beyond
    // MaxSize. The rvalue form adopts the array as storage when the buffer is empty.
    void Append(TRkByteArray&& bytes);
    void Append(const TRkByteArray& bytes);
    void Append(const std::uint8_t* bytes, std::size_t length);
    void Append(std::string_view text);

    // Room for length more bytes right after the unread ones, for a transport to receive into
    // without a copy in between; what it wrote there counts only once CommitTail keeps it.
    // The room is valid until the next change of the buffer.
    std::uint8_t* TailRoom(std::size_t length);
    // Keeps count bytes written into the room TailRoom gave, count at most its length; raises
    // ERkTooMuchDataInBuffer beyond MaxSize.
    void CommitTail(std::size_t count);

    // Takes count bytes (-1 = all) from the head. Asking for more than is held raises
    // ERkNotEnoughDataInBuffer "Not enough data in buffer. (asked/held)" and changes nothing.
    void TakeBytes(TRkByteArray& bytes, std::int64_t count, bool append);
    std::string TakeText(std::int64_t count);
    // TakeText into text, replacing what it held and reusing its room.
    void TakeTextInto(std::string& text, std::int64_t count);
    void TakeToStream(TStream& stream, std::int64_t count);
    void TakeToBuffer(TRkBuffer& other, std::int64_t count);

    // Drops count bytes from the head (all of them when count >= UnreadSize), then tells
    // RemovalNotify the count asked for.
    void Discard(std::int64_t count);

    // Offset from the head of the first occurrence of pattern at or after start; -1 when
    // absent or when the buffer is empty. Raises ERkException "Buffer terminator must be
    // specified." for an empty pattern and "Buffer start position is invalid." for a start
    // outside the data.
    std::int64_t IndexOfPattern(std::string_view pattern, std::int64_t start = 0) const;
    std::int64_t IndexOfPattern(const TRkByteArray& pattern, std::int64_t start = 0) const;

    void Reset();
    void Compact(bool allowShrink);

    std::int64_t Capacity() const { return capacity_; }
    std::int64_t UnreadSize() const { return unread_; }
    std::int64_t Head() const { return head_; }
    std::int64_t GrowthSlack() const { return growthSlack_; }
    // The unread bytes, without taking them.
    const std::uint8_t* Peek() const { return storage_.data() + head_; }
    std::uint8_t PeekByte(std::int64_t offset) const {
        return storage_[static_cast<std::size_t>(head_ + offset)];
    }

    TRemovalNotify RemovalNotify;

private:
    std::int64_t ResolveTake(std::int64_t count) const;
    void CheckRoom(std::size_t length) const;
    // Makes the storage length bytes long.
    void SetCapacity(std::int64_t length);

    TRkStackHold stack_;
    // The bytes live in the first Capacity() bytes of storage_. Growing and shrinking
    // within the block only moves capacity_: a block is zero-filled once, when it is
    // allocated, not again for every receive that reuses it.
    TRkByteArray storage_;
    std::int64_t capacity_ = 0;
    // The block of the last Reset, kept for the next fill when it is no larger than
    // SpareLimit: a connection's buffer empties after nearly every reply, and giving its
    // block to the heap each time costs an allocation, a zero-fill and often a trim of the
    // heap and the page faults to grow it again.
    TRkByteArray spare_;
    std::int64_t head_ = 0;
    std::int64_t unread_ = 0;
    std::int64_t growthSlack_ = 2048;
};

}  // namespace rook

#include "core/RkBuffer.h"

#include <algorithm>
#include <cstring>

namespace rook {

TRkBuffer::TRkBuffer(TRemovalNotify removalNotify) : RemovalNotify(std::move(removalNotify)) {}

TRkBuffer::~TRkBuffer() { Reset(); }

void TRkBuffer::CheckRoom(std::size_t length) const {
    // Tested before the message is made: this runs for every block and every line.
    if (unread_ + static_cast<std::int64_t>(length) > MaxSize)
        ERkTooMuchDataInBuffer::RaiseError("Too much data in buffer.");
}

void TRkBuffer::Append(TRkByteArray&& bytes) {
    if (bytes.empty()) return;
    CheckRoom(bytes.size());
    if (unread_ == 0) {
        storage_ = std::move(bytes);
        capacity_ = static_cast<std::int64_t>(storage_.size());
        head_ = 0;
        unread_ = capacity_;
        return;
    }
    Append(bytes.data(), bytes.size());
}

void TRkBuffer::Append(const TRkByteArray& bytes) { Append(bytes.data(), bytes.size()); }

void TRkBuffer::Append(std::string_view text) {
    Append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void TRkBuffer::Append(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) return;
    CheckRoom(length);
    const auto len = static_cast<std::int64_t>(length);
    if (unread_ == 0) {
        head_ = 0;
        SetCapacity(len);
        std::memcpy(storage_.data(), bytes, length);
        unread_ = len;
        return;
    }
    Compact(false);
    if (capacity_ - unread_ < len) SetCapacity(unread_ + len + growthSlack_);
    std::memcpy(storage_.data() + unread_, bytes, length);
    unread_ += len;
}

std::uint8_t* TRkBuffer::TailRoom(std::size_t length) {
    const auto len = static_cast<std::int64_t>(length);
    if (unread_ == 0) head_ = 0;
    // Bytes are moved to the front only when the room behind them is too small.
    if (capacity_ - head_ - unread_ < len) Compact(false);
    if (capacity_ - unread_ < len) SetCapacity(unread_ + len + growthSlack_);
    return storage_.data() + head_ + unread_;
}

void TRkBuffer::SetCapacity(std::int64_t length) {
    const auto size = static_cast<std::size_t>(length);
    if (storage_.empty() && spare_.size() >= size) storage_.swap(spare_);
    // Grown to what the block already holds, so that its bytes are zero-filled only once.
    if (storage_.size() < size) storage_.resize(std::max(size, storage_.capacity()));
    capacity_ = length;
}

void TRkBuffer::CommitTail(std::size_t count) {
    CheckRoom(count);
    unread_ += static_cast<std::int64_t>(count);
}

std::int64_t TRkBuffer::ResolveTake(std::int64_t count) const {
    if (count == -1) count = unread_;
    if (count > unread_)
        ERkNotEnoughDataInBuffer::RaiseError(
            FormatText("Not enough data in buffer. (%d/%d)", {count, unread_}));
    return count;
}

void TRkBuffer::TakeBytes(TRkByteArray& bytes, std::int64_t count, bool append) {
    count = ResolveTake(count);
    if (count < 1) return;
    std::size_t at = 0;
    if (append) {
        at = bytes.size();
        bytes.resize(at + static_cast<std::size_t>(count));
    } else if (static_cast<std::int64_t>(bytes.size()) < count) {
        bytes.resize(static_cast<std::size_t>(count));
    }
    std::memcpy(bytes.data() + at, Peek(), static_cast<std::size_t>(count));
    Discard(count);
}

std::string TRkBuffer::TakeText(std::int64_t count) {
    std::string text;
    TakeTextInto(text, count);
    return text;
}

void TRkBuffer::TakeTextInto(std::string& text, std::int64_t count) {
    text.clear();
    if (count == 0 || count < -1) return;
    count = ResolveTake(count);
    if (count < 1) return;
    text.assign(reinterpret_cast<const char*>(Peek()), static_cast<std::size_t>(count));
    Discard(count);
}

void TRkBuffer::TakeToStream(TStream& stream, std::int64_t count) {
    count = ResolveTake(count);
    Compact(true);
    if (count < 1) return;
    stream.WriteBuffer(Peek(), count);
    Discard(count);
}

void TRkBuffer::TakeToBuffer(TRkBuffer& other, std::int64_t count) {
    count = ResolveTake(count);
    if (count < 1) return;
    other.Append(Peek(), static_cast<std::size_t>(count));
    Discard(count);
}

void TRkBuffer::Discard(std::int64_t count) {
    if (count >= unread_) {
        Reset();
    } else if (count > 0) {
        head_ += count;
        unread_ -= count;
        if (head_ > growthSlack_) Compact(true);
    }
    if (RemovalNotify) RemovalNotify(*this, count);
}

std::int64_t TRkBuffer::IndexOfPattern(std::string_view pattern, std::int64_t start) const {
    if (unread_ == 0) return -1;
    if (pattern.empty()) ERkException::RaiseError("Buffer terminator must be specified.");
    if (start < 0 || start > unread_ - 1)
        ERkException::RaiseError("Buffer start position is invalid.");
    const auto length = static_cast<std::int64_t>(pattern.size());
    if (unread_ - start < length) return -1;
    const std::uint8_t* from = Peek() + start;
    const std::size_t span = static_cast<std::size_t>(unread_ - start);
    const void* hit = length == 1 ? std::memchr(from, static_cast<unsigned char>(pattern[0]), span)
                                  : ::memmem(from, span, pattern.data(), pattern.size());
    return hit ? static_cast<const std::uint8_t*>(hit) - Peek() : -1;
}

std::int64_t TRkBuffer::IndexOfPattern(const TRkByteArray& pattern, std::int64_t start) const {
    return IndexOfPattern(
        std::string_view(reinterpret_cast<const char*>(pattern.data()), pattern.size()), start);
}

void TRkBuffer::Reset() {
    if (storage_.size() <= SpareLimit && storage_.size() > spare_.size()) {
        spare_.swap(storage_);
    }
    TRkByteArray().swap(storage_);
    capacity_ = 0;
    head_ = 0;
    unread_ = 0;
}

void TRkBuffer::Compact(bool allowShrink) {
    if (head_ == 0) return;
    std::memmove(storage_.data(), storage_.data() + head_, static_cast<std::size_t>(unread_));
    head_ = 0;
    if (allowShrink && capacity_ - unread_ > growthSlack_) {
        capacity_ = unread_ + growthSlack_;
        // Give memory back only when a large block has been drained; small trims keep their
        // allocation for the next append.
        const auto kept = static_cast<std::size_t>(capacity_);
        if (storage_.capacity() > 2 * kept + 65536) {
            storage_.resize(kept);
            storage_.shrink_to_fit();
        }
    }
}

}  // namespace rook

#include "common/RkGlobal.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace rook {

// ---- text -----------------------------------------------------------------------------------

int TextPos(std::string_view substring, std::string_view text) {
    // UTF-8 never matches a whole character inside another, so a byte search is exact.
    if (substring.empty()) return 0;
    const auto p = text.find(substring);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string CutToken(std::string& input, std::string_view delimiter, bool deleteFromInput,
                     bool caseSensitive) {
    std::size_t position = std::string::npos;
    if (delimiter.size() == 1 && delimiter[0] == '\0') {
        position = input.find('\0');
    } else if (caseSensitive) {
        const int p = TextPos(delimiter, input);
        if (p > 0) position = static_cast<std::size_t>(p - 1);
    } else {
        const int p = TextPos(UpperCaseText(delimiter), UpperCaseText(input));
        if (p > 0) position = static_cast<std::size_t>(p - 1);
    }
    if (position == std::string::npos) {
        std::string result = input;
        if (deleteFromInput) input.clear();
        return result;
    }
    std::string result = input.substr(0, position);
    if (deleteFromInput) input.erase(0, position + delimiter.size());
    return result;
}

int PosFrom(std::string_view substring, std::string_view text, int start) {
    if (substring.empty() || text.empty()) return 0;
    if (start < 1) start = 1;
    const std::size_t from = static_cast<std::size_t>(start - 1);
    if (from > text.size() || text.size() - from < substring.size()) return 0;
    const auto p = text.find(substring, from);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

int IndexOfText(std::string_view text, const std::vector<std::string>& candidates,
                bool caseSensitive) {
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (caseSensitive ? candidates[i] == text : SameTextNoCase(candidates[i], text))
            return static_cast<int>(i);
    return -1;
}

bool StartsWithText(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameTextNoCase(text.substr(0, prefix.size()), prefix);
}

bool CharIsInSet(std::string_view text, int position, std::string_view set) {
    ERkException::RaiseIfTrue(position < 1, "Invalid ACharPos in CharIsInSet.");
    if (static_cast<std::size_t>(position) > text.size()) return false;
    return set.find(text[static_cast<std::size_t>(position - 1)]) != std::string_view::npos;
}

bool CharIsInEOF(std::string_view text, int position) {
    ERkException::RaiseIfTrue(position < 1, "Invalid ACharPos in CharIsInEOF.");
    if (static_cast<std::size_t>(position) > text.size()) return false;
    const char c = text[static_cast<std::size_t>(position - 1)];
    return c == CR || c == LF;
}

void DeleteChars(std::string& text, int position, int count) {
    if (position < 1 || count <= 0 || static_cast<std::size_t>(position) > text.size()) return;
    text.erase(static_cast<std::size_t>(position - 1), static_cast<std::size_t>(count));
}

bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexDigitValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

bool IsOctalText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), IsOctalDigit);
}

bool IsHexText(std::string_view text) { return std::all_of(text.begin(), text.end(), IsHexDigit); }

bool IsNumericText(std::string_view text) {
    std::int64_t value = 0;
    return !text.empty() && TryTextToInt64(text, value);
}

std::int64_t Min64(std::int64_t a, std::int64_t b) { return a < b ? a : b; }
std::int64_t Max64(std::int64_t a, std::int64_t b) { return a > b ? a : b; }

std::string WordsToHex(const std::uint32_t* words, int highIndex) {
    static const char digits[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(static_cast<std::size_t>(highIndex + 1) * 8);
    for (int i = 0; i <= highIndex; ++i) {
        std::uint32_t w = words[i];
        for (int b = 0; b < 4; ++b, w >>= 8) {
            result += digits[(w >> 4) & 0xF];
            result += digits[w & 0xF];
        }
    }
    return result;
}

// ---- byte arrays --------------------------------------------------------------------------

TRkByteArray TextToBytes(std::string_view text, TRkTextEncoding encoding) {
    ERkException::RaiseIfTrue(encoding == TRkTextEncoding::None, "No encoding specified.");
    return TRkByteArray(text.begin(), text.end());
}

TRkByteArray ByteToBytes(std::uint8_t value) { return TRkByteArray{value}; }
TRkByteArray UInt16ToBytes(std::uint16_t value) { return MemoryToBytes(&value, sizeof value); }
TRkByteArray UInt32ToBytes(std::uint32_t value) { return MemoryToBytes(&value, sizeof value); }
TRkByteArray Int64ToBytes(std::int64_t value) { return MemoryToBytes(&value, sizeof value); }

TRkByteArray MemoryToBytes(const void* address, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(address);
    return TRkByteArray(p, p + length);
}

void CopyBytes(const TRkByteArray& source, std::size_t sourceIndex, TRkByteArray& dest,
               std::size_t destIndex, std::size_t length) {
    if (length > 0) std::memmove(dest.data() + destIndex, source.data() + sourceIndex, length);
}

void StoreUInt16(std::uint16_t value, TRkByteArray& dest, std::size_t index) {
    std::memcpy(dest.data() + index, &value, sizeof value);
}

void StoreUInt32(std::uint32_t value, TRkByteArray& dest, std::size_t index) {
    std::memcpy(dest.data() + index, &value, sizeof value);
}

std::uint8_t ByteAt(const TRkByteArray& bytes, std::size_t index) { return bytes[index]; }

std::uint16_t UInt16At(const TRkByteArray& bytes, std::size_t index) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + index, sizeof v);
    return v;
}

std::uint32_t UInt32At(const TRkByteArray& bytes, std::size_t index) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + index, sizeof v);
    return v;
}

std::int64_t Int64At(const TRkByteArray& bytes, std::size_t index) {
    std::int64_t v;
    std::memcpy(&v, bytes.data() + index, sizeof v);
    return v;
}

TRkByteArray Bytes16At(const TRkByteArray& bytes, std::size_t index) {
    return TRkByteArray(bytes.begin() + static_cast<std::ptrdiff_t>(index),
                        bytes.begin() + static_cast<std::ptrdiff_t>(index + 16));
}

std::string BytesToText(const TRkByteArray& bytes, std::int64_t start, std::int64_t length) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size > 0 || start != 0)
        ERkRangeException::RaiseIfOutOfRange(start, 0, size - 1, "Index out of bounds.");
    const std::int64_t count = std::min(length, size - start);
    if (count <= 0) return {};
    return std::string(reinterpret_cast<const char*>(bytes.data()) + start,
                       static_cast<std::size_t>(count));
}

// ---- streams -------------------------------------------------------------------------------

std::int64_t StreamReadBytes(TStream& stream, TRkByteArray& bytes, std::int64_t offset,
                             std::int64_t count) {
    if (count < 0) count = std::max<std::int64_t>(0, stream.Size() - stream.Position());
    if (count == 0) return 0;
    if (static_cast<std::int64_t>(bytes.size()) < offset + count)
        bytes.resize(static_cast<std::size_t>(offset + count));
    return stream.Read(bytes.data() + offset, count);
}

void StreamWriteBytes(TStream& stream, const TRkByteArray& bytes, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    const std::int64_t n = count < 0 ? size : std::min(count, size);
    if (n > 0) stream.WriteBuffer(bytes.data(), n);
}

std::string StreamReadText(TStream& stream, std::int64_t count) {
    TRkByteArray bytes;
    const std::int64_t n = StreamReadBytes(stream, bytes, 0, count);
    return n > 0 ? BytesToText(bytes, 0, n) : std::string();
}

void StreamWriteText(TStream& stream, std::string_view text) {
    if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

int StreamReadByte(TStream& stream, std::uint8_t& b) {
    return static_cast<int>(stream.Read(&b, 1));
}

std::int64_t FindLineEnd(const std::uint8_t* bytes, std::int64_t& length, bool& found) {
    for (std::int64_t i = 0; i < length; ++i) {
        if (bytes[i] == LF) {
            found = true;
            length = i + 1;
            return i;
        }
        if (bytes[i] == CR) {
            found = true;
            length = (i + 1 < length && bytes[i + 1] == LF) ? i + 2 : i + 1;
            return i;
        }
    }
    return length;
}

std::string ReadLineFromStream(TStream& stream, std::int64_t maxLength, bool raiseAtEnd) {
    if (maxLength < 0) maxLength = INT32_MAX;
    std::string result;
    std::int64_t position = stream.Position();
    const std::int64_t size = stream.Size();
    if (position >= size) {
        ERkEndOfStream::RaiseIfTrue(raiseAtEnd, FormatText("End of stream: Class %s at %d",
                                                           {stream.ClassName(), position}));
        return result;
    }
    std::uint8_t work[2048];
    bool found = false;
    while (position < size && !found) {
        stream.SetPosition(position);
        std::int64_t consumed =
            stream.Read(work, std::min<std::int64_t>(sizeof work, size - position));
        if (consumed <= 0) break;
        std::int64_t textLength = FindLineEnd(work, consumed, found);
        position += consumed;
        const auto gathered = static_cast<std::int64_t>(result.size());
        if (gathered + textLength > maxLength) {
            const std::int64_t taken = maxLength - gathered;
            position -= consumed - taken;
            textLength = taken;
            found = true;
        }
        result.append(reinterpret_cast<const char*>(work), static_cast<std::size_t>(textLength));
    }
    stream.SetPosition(position);
    return result;
}

// ---- IPv6 text ----------------------------------------------------------------------------

namespace {

// Reads hexadecimal digits as one 16-bit group; false when empty or out of range.
bool ReadHexGroup(std::string_view digits, unsigned& value) {
    if (digits.empty() || digits.size() > 8) return false;
    value = 0;
    for (char c : digits) {
        if (!IsHexDigit(c)) return false;
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value <= 0xFFFF;
}

bool ReadOctet(std::string_view digits, unsigned& value) {
    if (digits.empty() || digits.size() > 3) return false;
    value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 255;
}

void AppendGroup(std::string& out, unsigned value) { out += FormatText("%X:", {value}); }

}  // namespace

std::string CanonicalIPv6Text(std::string_view input) {
    if (input.empty()) return {};
    std::string text(input);
    if (text.front() == ':') text = "0" + text;
    if (text.back() == ':') text += '0';

    std::vector<std::size_t> colons, dots;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            if (colons.size() == 7) return {};
            colons.push_back(i);
        } else if (c == '.') {
            if (dots.size() == 3) return {};
            dots.push_back(i);
        } else if (c >= '0' && c <= '9') {
        } else if (((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) && dots.empty()) {
        } else {
            return {};
        }
    }
    const bool ipv4Tail = dots.size() == 3;
    if (!dots.empty() && !ipv4Tail) return {};
    if (!ipv4Tail && (colons.size() < 2 || colons.size() > 7)) return {};
    if (ipv4Tail && (colons.size() < 2 || colons.size() > 6 || colons.back() > dots.front()))
        return {};

    const std::string_view t(text);
    std::string out;
    unsigned group = 0;
    if (!ReadHexGroup(t.substr(0, colons[0]), group)) return {};
    AppendGroup(out, group);

    bool compressed = false;
    for (std::size_t k = 0; k + 1 < colons.size(); ++k) {
        if (colons[k + 1] == colons[k] + 1) {
            if (compressed) return {};
            compressed = true;
            const int fill = (ipv4Tail ? 7 : 8) - static_cast<int>(colons.size());
            for (int n = 0; n < fill; ++n) out += "0:";
        } else {
            if (!ReadHexGroup(t.substr(colons[k] + 1, colons[k + 1] - colons[k] - 1), group))
                return {};
            AppendGroup(out, group);
        }
    }
    if (!ipv4Tail) {
        if (!ReadHexGroup(t.substr(colons.back() + 1), group)) return {};
        AppendGroup(out, group);
    } else {
        unsigned octets[4];
        const std::size_t bounds[4] = {colons.back(), dots[0], dots[1], dots[2]};
        for (int n = 0; n < 3; ++n)
            if (!ReadOctet(t.substr(bounds[n] + 1, bounds[n + 1] - bounds[n] - 1), octets[n]))
                return {};
        if (!ReadOctet(t.substr(dots[2] + 1, 3), octets[3])) return {};
        out += FormatText("%.2X%.2X:%.2X%.2X:", {octets[0], octets[1], octets[2], octets[3]});
    }
    out.pop_back();
    return out;
}

void ParseIPv6Words(std::string_view text, std::uint16_t (&words)[8]) {
    std::string canonical = CanonicalIPv6Text(text);
    if (canonical.empty())
        ERkInvalidIPv6Address::RaiseError(
            FormatText("%s is not a valid IPv6 address", {std::string(text)}));
    for (auto& word : words) {
        const std::string piece = CutToken(canonical, ":", true, true);
        word = static_cast<std::uint16_t>(TextToIntDefault("$" + piece, 0));
    }
}

// ---- time and threads ---------------------------------------------------------------------

std::uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

std::uint32_t TickDelta(std::uint32_t oldTick, std::uint32_t newTick) {
    // A wrapped counter gives one less than the modular difference, as callers have
    // always measured it.
    return oldTick <= newTick ? newTick - oldTick : (0xFFFFFFFFu - oldTick) + newTick;
}

void SleepMilliseconds(std::uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

std::uint64_t ThisThreadId() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

void NameThisThread(const std::string& name) {
    // The kernel keeps at most 15 characters of a thread name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace rook

#pragma once
// Helpers every layer uses: text cutting and searching, byte arrays, stream helpers,
// the tick counter, IPv6 text and thread helpers.
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/RkException.h"
#include "common/Streams.h"

namespace rook {

using TRkByteArray = std::vector<std::uint8_t>;

enum TRkIPVersion { Rk_IPv4, Rk_IPv6 };
enum TRkMaxLineAction { maException, maSplit };

// Time limits in milliseconds.
constexpr int WaitDefault = -1;  // use the handler's ReadTimeout
constexpr int WaitForever = -2;  // no limit

inline constexpr char CR = '\r';
inline constexpr char LF = '\n';
inline constexpr const char* EOL = "\r\n";

// The only text encoding in use: the system code page (UTF-8 on Linux).
enum class TRkTextEncoding { None, SystemCodePage };

// Re-entrant lock: a thread that holds it may enter again.
class TRkCriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }
    // For std::lock_guard / std::unique_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

// Text operations (1-based positions, 0 = not found).
std::string CutToken(std::string& input, std::string_view delimiter, bool deleteFromInput = true,
                     bool caseSensitive = true);
int TextPos(std::string_view substring, std::string_view text);
int PosFrom(std::string_view substring, std::string_view text, int start);
int IndexOfText(std::string_view text, const std::vector<std::string>& candidates,
                bool caseSensitive = false);
bool SameTextNoCase(std::string_view a, std::string_view b);
bool StartsWithText(std::string_view text, std::string_view prefix);
bool CharIsInSet(std::string_view text, int position, std::string_view set);
bool CharIsInEOF(std::string_view text, int position);
void DeleteChars(std::string& text, int position, int count);
bool IsOctalDigit(char c);
bool IsHexDigit(char c);
// Value 0..15 of a character for which IsHexDigit holds.
int HexDigitValue(char c);
bool IsOctalText(std::string_view text);
bool IsHexText(std::string_view text);
bool IsNumericText(std::string_view text);
std::int64_t Min64(std::int64_t a, std::int64_t b);
std::int64_t Max64(std::int64_t a, std::int64_t b);
std::string WordsToHex(const std::uint32_t* words, int highIndex);

// Byte arrays (host byte order, little-endian).
TRkByteArray TextToBytes(std::string_view text,
                         TRkTextEncoding encoding = TRkTextEncoding::SystemCodePage);
TRkByteArray ByteToBytes(std::uint8_t value);
TRkByteArray UInt16ToBytes(std::uint16_t value);
TRkByteArray UInt32ToBytes(std::uint32_t value);
TRkByteArray Int64ToBytes(std::int64_t value);
TRkByteArray MemoryToBytes(const void* address, std::size_t length);
void CopyBytes(const TRkByteArray& source, std::size_t sourceIndex, TRkByteArray& dest,
               std::size_t destIndex, std::size_t length);
void StoreUInt16(std::uint16_t value, TRkByteArray& dest, std::size_t index);
void StoreUInt32(std::uint32_t value, TRkByteArray& dest, std::size_t index);
std::uint8_t ByteAt(const TRkByteArray& bytes, std::size_t index);
std::uint16_t UInt16At(const TRkByteArray& bytes, std::size_t index);
std::uint32_t UInt32At(const TRkByteArray& bytes, std::size_t index);
std::int64_t Int64At(const TRkByteArray& bytes, std::size_t index);
TRkByteArray Bytes16At(const TRkByteArray& bytes, std::size_t index);
// Text of min(length, size - start) bytes from start; raises ERkRangeException
// "Index out of bounds." when start lies outside a non-empty array.
std::string BytesToText(const TRkByteArray& bytes, std::int64_t start = 0,
                        std::int64_t length = INT64_MAX);

// Streams.
std::int64_t StreamReadBytes(TStream& stream, TRkByteArray& bytes, std::int64_t offset = 0,
                             std::int64_t count = -1);
void StreamWriteBytes(TStream& stream, const TRkByteArray& bytes, std::int64_t count = -1);
std::string StreamReadText(TStream& stream, std::int64_t count = -1);
void StreamWriteText(TStream& stream, std::string_view text);
int StreamReadByte(TStream& stream, std::uint8_t& b);
std::int64_t FindLineEnd(const std::uint8_t* bytes, std::int64_t& length, bool& found);
std::string ReadLineFromStream(TStream& stream, std::int64_t maxLength = -1,
                               bool raiseAtEnd = true);

// IPv6 text.
std::string CanonicalIPv6Text(std::string_view text);
void ParseIPv6Words(std::string_view text, std::uint16_t (&words)[8]);

// Time and threads.
std::uint32_t TickCount();
std::uint32_t TickDelta(std::uint32_t oldTick, std::uint32_t newTick);
void SleepMilliseconds(std::uint32_t ms);
std::uint64_t ThisThreadId();
void NameThisThread(const std::string& name);

}  // namespace rook

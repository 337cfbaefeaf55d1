/*
 * Builds size queries, exact-count transfers and copying on three primitives, Read, Write and
 * Seek, and supplies those primitives for a byte vector and for a POSIX file descriptor. Reading
 * and writing share one position per stream. The exact-count calls treat a short transfer as an
 * error, so the descriptor versions loop instead of returning early. Failed opens, reads, writes
 * and seeks on files become EStreamError, which the copy helper turns into a plain false.
 */
#include "common/Streams.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <algorithm>

namespace rook {

namespace {

std::string SystemReason(int error) { return std::strerror(error); }

[[noreturn]] void RaiseFileError(const std::string& what, const std::string& fileName, int error) {
    throw EStreamError(what + " \"" + fileName + "\". " + SystemReason(error));
}

}  // namespace

// ---- TStream ----------------------------------------------------------------------------

std::int64_t TStream::Size() {
    // Measured by seeking to the end and back, so the caller's position is the same afterwards. A
    // stream that knows its size can override this.
    const std::int64_t position = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) { throw EStreamError("Stream does not support resizing"); }

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count == 0) {
        // Zero means the whole source, so reading starts at its beginning wherever its position
        // was. For an empty source count stays 0 and the loop is skipped.
        source.SetPosition(0);
        count = source.Size();
    }
    // The extra byte keeps the block from being empty. Long copies therefore move 65537 bytes at a
    // time: 200000 bytes take three full blocks and a last one of 3389.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::int64_t>(count, 65536)) +
                                    1);
    std::int64_t left = count;
    while (left > 0) {
        const std::int64_t n =
            std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
        source.ReadBuffer(block.data(), n);
        WriteBuffer(block.data(), n);
        left -= n;
    }
    return count;
}

// ---- TMemoryStream ------------------------------------------------------------------------

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t size = Size();
    if (count <= 0 || position_ >= size) return 0;
    const std::int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const std::int64_t end = position_ + count;
    if (end > Size()) {
        // Amortised growth: vector's own doubling.
        if (static_cast<std::size_t>(end) > data_.capacity())
            data_.reserve(
                std::max<std::size_t>(static_cast<std::size_t>(end), data_.capacity() * 2));
        // The position may lie beyond the end, and resize fills the gap with zeros: with 4 bytes
        // held and the position at 10, writing 2 bytes gives size 12 with bytes 4 to 9 zero.
        data_.resize(static_cast<std::size_t>(end));
    }
    std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == soCurrent)
        base = position_;
    else if (origin == soEnd)
        base = Size();
    // Only the lower end is clamped. A position past the end is kept; Read returns 0 there and
    // Write extends the data.
    position_ = std::max<std::int64_t>(0, base + offset);
    return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
    data_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
    position_ = std::min(position_, Size());
}

void TMemoryStream::Clear() {
    data_.clear();
    // clear alone keeps the capacity; this asks the vector to give the memory back.
    data_.shrink_to_fit();
    position_ = 0;
}

// ---- TFileStream --------------------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName) {
    int flags = O_CLOEXEC;
    // Matters only together with O_CREAT, and the process umask still removes bits from it.
    mode_t permissions = 0666;
    switch (mode) {
        case fmCreate:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
        case fmCreateExclusive:
            flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
            permissions = 0600;
            break;
        case fmOpenRead:
            flags |= O_RDONLY;
            break;
        case fmOpenWrite:
            flags |= O_WRONLY;
            break;
        case fmOpenReadWrite:
            flags |= O_RDWR;
            break;
    }
    do {
        fd_ = ::open(fileName.c_str(), flags, permissions);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        // Saved before the message strings are built, because their allocations may change errno.
        const int error = errno;
        RaiseFileError(mode == fmCreate || mode == fmCreateExclusive ? "Cannot create file"
                                                                     : "Cannot open file",
                       fileName, error);
    }
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    std::int64_t total = 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (total < count) {
        // read may deliver less than was asked for, so the loop runs until count is reached or 0
        // marks the end of the file. ReadBuffer can then take a short result as the real end.
        const ssize_t n = ::read(fd_, out + total, static_cast<std::size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RaiseFileError("Cannot read file", fileName_, errno);
        if (n == 0) break;
        total += n;
    }
    return total;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    std::int64_t total = 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    while (total < count) {
        const ssize_t n = ::write(fd_, in + total, static_cast<std::size_t>(count - total));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RaiseFileError("Cannot write file", fileName_, errno);
        total += n;
    }
    return total;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (result < 0) RaiseFileError("Cannot seek in file", fileName_, errno);
    return result;
}

void TFileStream::SetSize(std::int64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        RaiseFileError("Cannot resize file", fileName_, errno);
    // ftruncate leaves the file offset where it was. Without this step, a write after shrinking
    // would leave a gap of zeros before the new data.
    if (Position() > size) Seek(size, soBeginning);
}

TReadFileExclusiveStream::TReadFileExclusiveStream(const std::string& fileName)
    : TFileStream(fileName, fmOpenRead) {
    // Writers that lock the file the same way wait until we are done.
    if (::flock(fd_, LOCK_SH | LOCK_NB) != 0) {
        // LOCK_NB makes a conflicting lock fail at once instead of waiting. The error is kept
        // because close may overwrite errno.
        const int error = errno;
        ::close(fd_);
        // The base class is already constructed, so its destructor runs when this constructor
        // throws; -1 stops it from closing the descriptor again.
        fd_ = -1;
        RaiseFileError("Cannot open file", fileName, error);
    }
}

// ---- file helpers --------------------------------------------------------------------------

bool FileExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as existing, and so
    // does a directory.
    return ::lstat(path.c_str(), &st) == 0;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CopyFileNoOverwrite(const std::string& source, const std::string& destination) {
    try {
        // The source is opened first, so a missing source does not leave an empty destination
        // behind.
        TFileStream in(source, fmOpenRead);
        TFileStream out(destination, fmCreateExclusive);
        try {
            out.CopyFrom(in, 0);
        } catch (...) {
            // Reached only after this call has created the destination, so a file that was there
            // before is not removed. Unlinking works while out is still open.
            DeleteFile(destination);
            throw;
        }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

std::string ExtractFileName(const std::string& path) {
    const auto p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string ExtractFilePath(const std::string& path) {
    const auto p = path.find_last_of('/');
    // Keeps the slash, so path and name joined give the input again: "/tmp/a.txt" splits into
    // "/tmp/" and "a.txt".
    return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string TempDirectory() {
    const char* dir = std::getenv("TMPDIR");
    // An empty variable counts as unset, which also guarantees that back() has a character to look
    // at.
    std::string result = (dir && *dir) ? dir : "/tmp";
    if (result.back() != '/') result += '/';
    return result;
}

}  // namespace rook

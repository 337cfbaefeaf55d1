#pragma once
// Runtime layer: seekable byte streams.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/Classes.h"

namespace rook {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// Stream failures (opening, reading, writing) carry the file name and the system's reason.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// A seekable stream of bytes with a position and a size.
class TStream : public TPersistent {
public:
    std::string ClassName() const override { return "TStream"; }

    // Reads up to count bytes; returns the number read (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes count bytes; returns the number written.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t size);

    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, soBeginning); }

    // Raise EStreamError "Stream read error" / "Stream write error" when short.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies count bytes (0 = everything from the start of source) from source.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream held in memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    std::string ClassName() const override { return "TMemoryStream"; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
    void SetSize(std::int64_t size) override;
    void Clear();

    const std::uint8_t* Memory() const { return data_.data(); }
    std::uint8_t* Memory() { return data_.data(); }
    const std::vector<std::uint8_t>& Bytes() const { return data_; }
    std::string DataString() const { return std::string(data_.begin(), data_.end()); }

private:
    std::vector<std::uint8_t> data_;
    std::int64_t position_ = 0;
};

// Open modes of TFileStream.
enum TFileMode {
    fmCreate,           // create or truncate, read and write
    fmCreateExclusive,  // create a new file only (never an existing one or a link), mode 0600
    fmOpenRead,
    fmOpenWrite,
    fmOpenReadWrite,
};

// A stream over a file; raises EStreamError "Cannot open file \"%s\". %s" when it can not
// be opened.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, TFileMode mode);
    // Takes over fd, a descriptor already open on fileName; it is closed with the stream.
    TFileStream(std::string fileName, int fd) : fd_(fd), fileName_(std::move(fileName)) {}
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::string ClassName() const override { return "TFileStream"; }
    const std::string& FileName() const { return fileName_; }
    int Handle() const { return fd_; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t size) override;

protected:
    int fd_ = -1;
    std::string fileName_;
};

// Opens a file for reading only and keeps other cooperating writers out while open
// (a shared advisory lock).
class TReadFileExclusiveStream : public TFileStream {
public:
    explicit TReadFileExclusiveStream(const std::string& fileName);
    std::string ClassName() const override { return "TReadFileExclusiveStream"; }
};

// Whole-file helpers.
bool FileExists(const std::string& path);
bool DeleteFile(const std::string& path);
// Copies without overwriting: false when destination exists or copying fails.
bool CopyFileNoOverwrite(const std::string& source, const std::string& destination);
std::string ExtractFileName(const std::string& path);
std::string ExtractFilePath(const std::string& path);
// $TMPDIR, else /tmp; with a trailing '/'.
std::string TempDirectory();

}  // namespace rook

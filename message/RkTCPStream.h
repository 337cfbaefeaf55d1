#pragma once
// A stream over a message connection: part decoders whose Source is one read their lines
// straight from the connection's I/O handler.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Streams.h"

namespace rook {

class TRkIOHandler;
class TRkMessageClient;

// The next piece of a line from handler: the whole line, or the first MaxLineLength
// characters of a longer one with more set. A read time-out raises ERkReadTimeout instead of
// returning an empty line.
std::string ReadLinePiece(TRkIOHandler& handler, std::string_view terminator, bool& more);
// The same into piece, whose room is reused.
void ReadLinePieceInto(TRkIOHandler& handler, std::string& piece, std::string_view terminator,
                       bool& more);
// The next line from handler whatever its length: its pieces joined up to cap bytes; the
// pieces past cap are read and dropped, and cut is set.
std::string ReadCappedLine(TRkIOHandler& handler, std::string_view terminator, std::size_t cap,
                           bool& cut);

class TRkTCPStream : public TStream {
public:
    explicit TRkTCPStream(TRkMessageClient* connection) : connection_(connection) {}
    std::string ClassName() const override { return "TRkTCPStream"; }

    TRkMessageClient* Connection() const { return connection_; }
    // The connection's I/O handler; raises ERkNotConnected when it has none.
    TRkIOHandler& IOHandler() const;

    // Reads exactly count bytes from the connection (fewer only when it fails).
    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Sends the bytes.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // A connection has no position: always 0.
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
    std::int64_t Size() override { return 0; }
    void SetSize(std::int64_t) override {}

private:
    TRkMessageClient* connection_;
};

}  // namespace rook

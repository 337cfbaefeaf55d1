// Arbitrary bytes as the lines a server sends after RETR, read by the message reader over
// the in-memory transport. Must not crash, leak or hang, and must leave no attachment file
// behind once the message is gone.
//
// The first byte chooses how the bytes arrive: bits 0-2 the transport's chunk size (0 = all
// at once), bit 3 a small maximum line length (so that part lines are read in pieces), bit 4
// NoDecode.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/Streams.h"
#include "fuzz/FuzzTarget.h"
#include "message/RkMessage.h"
#include "message/RkMessageClient.h"
#include "support/MemoryTransport.h"

namespace {

// A private directory for the attachment files, removed at program end.
const std::string& AttachmentDirectory() {
    static const struct TScratch {
        std::string path;
        TScratch() : path(rook::TempDirectory() + "rook-fuzz-XXXXXX") {
            if (mkdtemp(path.data()) == nullptr) std::abort();
        }
        ~TScratch() { rmdir(path.c_str()); }
    } scratch;
    return scratch.path;
}

bool DirectoryIsEmpty(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    bool empty = true;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") empty = false;
    }
    closedir(dir);
    return empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    {
        rook::test::TMemoryTransport transport;
        rook::TRkMessageClient client;
        rook::TRkMessage message;
        message.SetAttachmentTempDirectory(AttachmentDirectory());
        message.SetNoDecode((mode & 16) != 0);
        client.SetIOHandler(&transport);
        transport.OpenHandler();
        transport.SetChunkSize(mode & 7);
        transport.Feed(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
        try {
            const std::string last = client.ReadHeader(message, "");
            if ((mode & 8) != 0) transport.SetMaxLineLength(6);
            if (last.empty()) client.ReadBody(message, ".");
            // The body reader takes the line the header reader met, and no input nests
            // multiparts past the cap.
            if (last.empty() && !message.PendingBodyLine().empty()) std::abort();
            if (message.BoundaryStack().BoundaryCount() > rook::MaxMultipartNesting) std::abort();
        } catch (const std::exception&) {
            // Bad input is reported as an error; that is all that is asked of it here.
        }
        client.SetIOHandler(nullptr);
    }
    if (!DirectoryIsEmpty(AttachmentDirectory())) {
        std::fprintf(stderr, "attachment file left in %s\n", AttachmentDirectory().c_str());
        std::abort();
    }
    return 0;
}

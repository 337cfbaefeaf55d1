/*
 * Checks the encoder registry and the ownership rules of the decoder base class. Encoders are
 * looked up by name, and an unknown name raises. A decoder releases its source when it is replaced
 * or when the decoder is destroyed, provided it owns it at that moment. A stream that counts its
 * destructions makes this visible.
 */
#include "message/RkMessageCoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace rook {
namespace {

TEST(MessageEncoderList, FindsTheStandardEncodersIgnoringCase) {
    const std::vector<std::string> standard{"MIME", "QP", "UUE", "XXE"};
    EXPECT_EQ(TRkMessageEncoderList::Names(), standard);
    for (const char* name : {"MIME", "mime", "Qp", "uue", "xXe"}) {
        EXPECT_TRUE(SameTextNoCase(TRkMessageEncoderList::EncoderByName(name).Name(), name))
            << name;
    }
}

TEST(MessageEncoderList, UnknownNameRaisesWithTheName) {
    // Apart from case the name must match exactly. "MIME " with its trailing blank is not trimmed
    // and so is not found.
    for (const char* name : {"base64", "", "MIME "}) {
        try {
            TRkMessageEncoderList::EncoderByName(name);
            ADD_FAILURE() << "no error for '" << name << "'";
        } catch (const ERkException& e) {
            EXPECT_EQ(e.Message(), std::string("Message encoder not found: ") + name);
        }
    }
}

// Counts its destructions so that the decoder's release of its source is visible.
class TCountedStream : public TMemoryStream {
public:
    explicit TCountedStream(int& destroyed) : destroyed_(destroyed) {}
    ~TCountedStream() override { ++destroyed_; }

private:
    // Refers to the test's counter, which must therefore be declared before any stream that uses
    // it.
    int& destroyed_;
};

// Has no content to read and reports the end at once, which leaves only the base class behaviour
// to observe.
class TNullDecoder : public TRkMessageDecoder {
public:
    using TRkMessageDecoder::TRkMessageDecoder;
    std::unique_ptr<TRkMessageDecoder> ReadPartBody(TStream&, bool& messageEnd) override {
        messageEnd = true;
        return nullptr;
    }
};

TEST(MessageDecoder, ReleasesItsSourceOnlyWhenItOwnsIt) {
    int destroyed = 0;
    {
        TNullDecoder decoder(nullptr);
        EXPECT_TRUE(decoder.OwnsSource());
        EXPECT_EQ(decoder.PartKind(), pkUnknown);
        decoder.SetSource(new TCountedStream(destroyed));
        decoder.SetSource(std::make_unique<TCountedStream>(destroyed));
        EXPECT_EQ(destroyed, 1) << "replacing an owned source releases the old one";
    }
    EXPECT_EQ(destroyed, 2);

    // This stream lives on the stack, so a decoder that tried to release it would delete memory
    // that was never allocated with new.
    TCountedStream kept(destroyed);
    {
        TNullDecoder decoder(nullptr);
        decoder.SetOwnsSource(false);
        decoder.SetSource(&kept);
    }
    EXPECT_EQ(destroyed, 2);

    // Ownership handed back: the holder destroys the stream, once.
    auto handedBack = std::make_unique<TCountedStream>(destroyed);
    {
        TNullDecoder decoder(nullptr);
        decoder.SetSource(handedBack.get());
        // Ownership is given up after the source is set, the reverse of the block above. Both
        // orders work because the flag counts at the time of release.
        decoder.SetOwnsSource(false);
    }
    EXPECT_EQ(destroyed, 2);
    handedBack.reset();
    EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace rook

/*
 * Builds BinHex 4.0 blocks step by step and checks what TRkDecoderBinHex4 makes of them.
 * FileStream lays out header, forks and checksums, Pack escapes the run-length marker, Code turns
 * bytes into characters, and Block adds the intro line and the colons. Tests damage the data at
 * one of these stages, then expect either the fork's bytes or an exception with nothing written.
 * Streams that may contain 0x90 need Pack before Code, or the decoder would take that byte for a
 * run.
 */
#include "message/RkCoderBinHex4.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/BinHexCRC.h"

namespace rook {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Append32(Bytes& b, std::uint32_t v) {
    // Highest byte first: 1000 becomes 00 00 03 E8.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The unpacked stream of a file: header, data fork, resource fork, each followed by its
// checksum.
Bytes FileStream(const std::string& name, const std::string& data, const std::string& resource,
                 std::uint32_t dataLength, std::uint32_t resourceLength) {
    // The name length takes a single byte. With the name "a" the header is 1 + 1 + 1 + 10 + 8
    // bytes and a 2-byte checksum, 23 in all, an offset the tests below rely on.
    Bytes b{static_cast<std::uint8_t>(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);              // version
    b.insert(b.end(), 10, 'T');  // type, creator, flags
    // The lengths come from the caller rather than from the strings, so a test can announce more
    // data than follows.
    Append32(b, dataLength);
    Append32(b, resourceLength);
    test::AppendBinHexCRC(b, 0);
    // Taken before the fork is appended, so that its checksum covers the fork alone.
    std::size_t from = b.size();
    b.insert(b.end(), data.begin(), data.end());
    test::AppendBinHexCRC(b, from);
    from = b.size();
    b.insert(b.end(), resource.begin(), resource.end());
    test::AppendBinHexCRC(b, from);
    return b;
}

// Run-length packing without runs: a 0x90 byte as the marker and 0.
Bytes Pack(Bytes::const_iterator from, Bytes::const_iterator to) {
    Bytes packed;
    for (auto it = from; it != to; ++it) {
        packed.push_back(*it);
        if (*it == 0x90) packed.push_back(0);
    }
    return packed;
}

Bytes FileStream(const std::string& data, const std::string& resource) {
    // Announces the true fork sizes, for streams that are meant to be consistent.
    return FileStream("a", data, resource, static_cast<std::uint32_t>(data.size()),
                      static_cast<std::uint32_t>(resource.size()));
}

// 6-bit coding with the BinHex alphabet; the last group is not padded.
std::string Code(const Bytes& b) {
    static const std::string alphabet =
        "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
    std::string out;
    for (std::size_t i = 0; i < b.size(); i += 3) {
        // A last group of n bytes gives n + 1 characters: one byte gives two, two bytes give
        // three. The missing bytes count as zero bits.
        const std::size_t n = std::min<std::size_t>(3, b.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? b[i + k] : 0);
        for (std::size_t k = 0; k < n + 1; ++k) out += alphabet[(v >> (18 - 6 * k)) & 63];
    }
    return out;
}

std::string Block(const Bytes& packed) {
    return "(This file must be converted with BinHex 4.0)\r\n:" + Code(packed) + ":\r\n";
}

std::string Decode(const std::string& text) {
    TRkDecoderBinHex4 decoder;
    return decoder.DecodeToText(text);
}

TEST(DecoderBinHex4, WritesTheDataFork) {
    // The resource fork is not empty here, yet nothing of it may reach the output.
    EXPECT_EQ(Decode(Block(FileStream("hello", "resource"))), "hello");
}

TEST(DecoderBinHex4, WritesTheResourceForkWhenTheDataForkIsEmpty) {
    EXPECT_EQ(Decode(Block(FileStream("", "7 bytes"))), "7 bytes");
    EXPECT_EQ(Decode(Block(FileStream("", ""))), "");
}

TEST(DecoderBinHex4, LineBreaksInsideTheBlockAreLeftOut) {
    const Bytes file = FileStream(std::string(200, 'x') + "end", "");
    std::string coded = Code(file);
    // The step is 66 because every insertion adds two characters to the 64 coded ones.
    for (std::size_t at = 64; at < coded.size(); at += 66) coded.insert(at, "\r\n");
    EXPECT_EQ(Decode("header line\r\n:" + coded + ":trailing"), std::string(200, 'x') + "end");
}

// The stream ends right after the data fork's checksum, inside the unpadded last group.
TEST(DecoderBinHex4, UnpaddedLastGroupCarriesTheLastBytes) {
    for (const std::string data : {"hello!", "hello!!"}) {
        Bytes file = FileStream(data, "");
        // Drops the checksum of the empty resource fork. That leaves 23 + 6 + 2 = 31 bytes for
        // "hello!" and 32 for "hello!!", so the last group holds one byte and then two.
        file.resize(file.size() - 2);  // no resource fork
        ASSERT_NE(file.size() % 3, 0u);
        EXPECT_EQ(Decode(":" + Code(file) + ":"), data);
    }
}

// A fill character in the unpadded last group ends it early: fewer bytes, never a read
// past the group.
TEST(DecoderBinHex4, FillCharacterInTheLastGroupIsAnError) {
    Bytes file = FileStream("hello!!", "");
    file.resize(file.size() - 2);
    ASSERT_EQ(file.size() % 3, 2u);
    std::string coded = Code(file);
    // The last group has three characters for two bytes, so the '=' takes the place of the one
    // that completes the second byte.
    coded.back() = '=';
    EXPECT_THROW(Decode(":" + coded + ":"), ERkDecodeError);
}

// A fork is written only once its checksum has matched: a failed decode writes nothing.
TEST(DecoderBinHex4, ChecksumsAreVerifiedBeforeAnythingIsWritten) {
    const Bytes good = FileStream("data", "resource");
    const std::string big(3 * 64 * 1024 + 7, 'b');  // more than one piece of output
    // Size of the header with its checksum, and so the offset of the data fork.
    const std::size_t header = 23;
    const struct {
        const char* name;
        Bytes file;
        std::size_t at;      // the byte changed
        std::uint8_t value;  // its new value
        const char* message;
    } cases[] = {
        {"header", good, 5, 'U', "BinHex header checksum does not match."},
        {"header checksum", good, header - 1, 0x55, "BinHex header checksum does not match."},
        {"data fork", good, header + 1, 'x', "BinHex data fork checksum does not match."},
        {"data fork checksum", good, header + 4, 0x55, "BinHex data fork checksum does not match."},
        {"resource fork", FileStream("", "resource"), header + 2 + 3, 'x',
         "BinHex resource fork checksum does not match."},
        {"large data fork", FileStream(big, ""), header + big.size() - 1, 'x',
         "BinHex data fork checksum does not match."},
    };
    for (const auto& c : cases) {
        Bytes bad = c.file;
        // Writing the value already there would leave the file intact and the case without
        // meaning.
        ASSERT_NE(bad[c.at], c.value) << c.name;
        bad[c.at] = c.value;
        TRkDecoderBinHex4 decoder;
        TMemoryStream out;
        // The stream is passed in by hand, not through DecodeToText, so that its size can still be
        // read after the exception.
        decoder.StartDecoding(&out);
        try {
            decoder.Decode(":" + Code(Pack(bad.begin(), bad.end())) + ":");
            // Reached only if Decode did not throw.
            ADD_FAILURE() << c.name;
        } catch (const ERkDecodeError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
        EXPECT_EQ(out.Size(), 0) << c.name;
    }
    // The same large fork unchanged is written whole.
    const Bytes file = FileStream(big, "");
    TRkDecoderBinHex4 decoder;
    EXPECT_EQ(decoder.DecodeToText(":" + Code(Pack(file.begin(), file.end())) + ":"), big);
}

TEST(DecoderBinHex4, UndoesRunLengthCoding) {
    const Bytes plain = FileStream(std::string("ab") + std::string(10, 'z') + "\x90" + "c", "");
    // 23 header bytes and the two letters.
    Bytes packed = Pack(plain.begin(), plain.begin() + 25);  // header and "ab"
    // The count includes the 'z' already written, so 10 adds nine more.
    packed.insert(packed.end(), {'z', 0x90, 10});            // z ten times
    packed.insert(packed.end(), {0x90, 0});                  // a literal 0x90
    // A count of 1 means the preceding byte once, and that one is already there.
    packed.insert(packed.end(), {0x90, 1});                  // stands for nothing
    packed.push_back('c');
    // The last four bytes are the checksums of the data fork and of the empty resource fork. They
    // are packed as well, since either may contain 0x90.
    const Bytes checksums = Pack(plain.end() - 4, plain.end());
    packed.insert(packed.end(), checksums.begin(), checksums.end());
    EXPECT_EQ(Decode(Block(packed)), std::string("ab") + std::string(10, 'z') + "\x90" + "c");
}

TEST(DecoderBinHex4, RunOfTheLiteralMarkerByte) {
    const Bytes plain = FileStream(std::string(4, '\x90'), "");
    Bytes packed = Pack(plain.begin(), plain.begin() + 23);  // the header
    // The first pair yields one literal 0x90, which then is the byte the second pair repeats, up
    // to four in total.
    packed.insert(packed.end(), {0x90, 0, 0x90, 4});
    const Bytes checksums = Pack(plain.end() - 4, plain.end());
    packed.insert(packed.end(), checksums.begin(), checksums.end());
    EXPECT_EQ(Decode(Block(packed)), std::string(4, '\x90'));
}

TEST(DecoderBinHex4, MissingColons) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no colon at all",
         "Block passed to TRkDecoderBinHex4.Decode is missing a starting colon :"},
        {"text:without end",
         "Block passed to TRkDecoderBinHex4.Decode is missing a terminating colon :"}};
    for (const auto& [text, message] : cases) {
        try {
            Decode(text);
            ADD_FAILURE() << text;
        } catch (const ERkMissingColon& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
    // Two colons with nothing or only a line break between them, and empty input, give empty
    // output without an exception.
    EXPECT_EQ(Decode("::"), "");
    EXPECT_EQ(Decode(":\r\n:"), "");
    EXPECT_EQ(Decode(""), "");
}

TEST(DecoderBinHex4, DataPastTheEndIsAnErrorAndWritesNothing) {
    Bytes shortHeader = FileStream("hello", "");
    // Cuts the header inside the data length, which starts at byte 13.
    shortHeader.resize(15);
    Bytes longData = FileStream("a", "x", "", 1000, 0);
    Bytes longResource = FileStream("a", "", "xyz", 0, 1000);
    // A run needs a byte before it to repeat, and there is none.
    Bytes markerFirst{0x90, 5};
    Bytes markerLast = FileStream("hello", "");
    // The marker is the last byte, so its count is missing.
    markerLast.push_back(0x90);
    // The first pair adds nothing, so the second still has no byte to repeat.
    Bytes markerAfterRemovedPair{0x90, 1, 0x90, 5};
    // The name length claims 200 bytes where two follow.
    Bytes nameLongerThanData{200, 'a', 'b'};
    for (const Bytes* packed : {&shortHeader, &longData, &longResource, &markerFirst, &markerLast,
                                &markerAfterRemovedPair, &nameLongerThanData}) {
        TRkDecoderBinHex4 decoder;
        TMemoryStream out;
        decoder.StartDecoding(&out);
        // Block codes the bytes without Pack, which lets the bare markers through to the decoder.
        EXPECT_THROW(decoder.Decode(Block(*packed)), ERkDecodeError);
        EXPECT_EQ(out.Size(), 0);
    }
}

TEST(DecoderBinHex4, CharacterThatCannotBeLookedUpIsAnError) {
    // The bad byte is the fourth character of the first group.
    EXPECT_THROW(Decode(":!!!\x80!!!!:"), ERkDecodeError);
}

}  // namespace
}  // namespace rook

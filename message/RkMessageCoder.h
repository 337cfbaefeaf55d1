#pragma once
// Part decoders and the registries of decoder and encoder descriptors.
//
// A part decoder reads one piece of a message body (a MIME part, a "begin" block, ...)
// from its Source, classifies it and writes its decoded bytes into a destination stream.
// The message reader offers every body line to TRkMessageDecoderList::FindDecoderForLine;
// the first registered descriptor that recognises the line as the start of a part returns
// a new decoder for it.
//
// How a decoder module plugs in:
//   - derive the decoder from TRkMessageDecoder (owner: the message being read) and the
//     descriptor from TRkMessageDecoderInfo;
//   - register the descriptor with AddDecoderInfo before the first message is read. The
//     registry is created on first use holding the reader's own descriptors, "MIME" then
//     "UUE", so they exist in every program without a start-up object that the linker could
//     leave out; a descriptor added later is asked after them.
//
// The encoder registry holds the descriptors of the sending side's message encoders. It
// comes filled with "MIME", "QP", "UUE" and "XXE"; EncoderByName looks them up ignoring
// case and raises for a name that is not registered.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Classes.h"
#include "common/Streams.h"
#include "core/RkComponent.h"

namespace rook {

class TRkMessage;
class TRkTCPStream;

// A decoder's classification of the current part.
enum TRkPartKind {
    pkUnknown,     // not classified: the reader rejects the part
    pkText,        // a text part (also a multipart container)
    pkAttachment,  // an attachment
};

// Reads, classifies and decodes one part. Destroying it releases Source when OwnsSource.
class TRkMessageDecoder : public TRkComponent {
public:
    explicit TRkMessageDecoder(TComponent* owner);
    ~TRkMessageDecoder() override;
    std::string ClassName() const override { return "TRkMessageDecoder"; }

    // Reads the part's body and writes its decoded bytes into destination. Sets messageEnd
    // when the lone "." line was consumed. Returns the decoder of the next part when its
    // start was met, else null.
    virtual std::unique_ptr<TRkMessageDecoder> ReadPartBody(TStream& destination,
                                                            bool& messageEnd) = 0;
    // Reads and classifies the part's header; the base reads nothing.
    virtual void ReadPartHeader() {}

    // Next line of Source without its terminator. A line longer than the handler's maximum
    // is returned whole up to cap bytes; the rest of a longer line is skipped and noted as
    // the part's content error. From a connection (a TRkTCPStream) a read time-out raises
    // "Read Timeout"; from any other stream, the end of the stream reads as the lone "."
    // line that ends a message.
    std::string ReadSourceLine(std::string_view terminator, std::size_t cap);

    // The first content error met in the part (a line or header past its cap, data that
    // could not be decoded or stored); "" when there was none. Reading went on past it.
    const std::string& ContentError() const { return contentError_; }

    // File name found for the part (attachments).
    const std::string& PartFileName() const { return partFileName_; }
    void SetPartFileName(std::string value) { partFileName_ = std::move(value); }
    // The part's header lines in 'Name=Value' form, looked up by name ignoring case.
    TStringList& Headers() { return headers_; }
    const TStringList& Headers() const { return headers_; }
    TRkPartKind PartKind() const { return partKind_; }
    void SetPartKind(TRkPartKind value) { partKind_ = value; }
    // Where lines are read from; set by the reader before use. A source the decoder owns is
    // destroyed with it or when another source replaces it. The plain pointer form gives
    // the stream to the decoder when OwnsSource, and lends it otherwise; the unique_ptr
    // form always gives it (and sets OwnsSource).
    TStream* Source() const { return source_; }
    void SetSource(TStream* value);
    void SetSource(std::unique_ptr<TStream> value);
    // Source is destroyed with the decoder (true by default). Setting it hands the current
    // source over to the decoder, or back to whoever holds it.
    bool OwnsSource() const { return ownsSource_; }
    void SetOwnsSource(bool value);

protected:
    // The next piece of a line: the whole line, or, from a connection, the first
    // MaxLineLength characters of a longer line with more set (the rest follows).
    std::string ReadSourcePiece(std::string_view terminator, bool& more);
    // The same into piece, whose room is reused: a line that fits costs no allocation.
    void ReadSourcePieceInto(std::string& piece, std::string_view terminator, bool& more);
    // Source when it is a connection, else null.
    TRkTCPStream* ConnectionSource() const { return connectionSource_; }
    // The owner when it is a message, else null.
    TRkMessage* OwnerMessage() const;
    // Keeps error as the part's content error unless one was noted before.
    void NoteContentError(const std::string& error) {
        if (contentError_.empty()) contentError_ = error;
    }

private:
    std::string partFileName_;
    bool ownsSource_ = true;
    TStringList headers_;
    TRkPartKind partKind_ = pkUnknown;
    TStream* source_ = nullptr;
    // source_ as a connection, found once when it is set rather than for every line.
    TRkTCPStream* connectionSource_ = nullptr;
    // Holds source_ while the decoder owns it.
    std::unique_ptr<TStream> ownedSource_;
    std::string contentError_;
};

// The longest body line gathered whole (lines of a plain body, uuencoded lines). Lines of a
// MIME part body are not gathered: they are decoded piece by piece as they arrive, so an
// attachment sent as one huge line still streams to its file.
inline constexpr std::size_t MaxPartLineLength = 1 << 20;
inline constexpr const char* RSPartLineTooLong = "Line too long in message part.";
// The longest header line, and the most header text (all lines of one header block, of the
// message or of a part), that a message keeps. Real headers stay far below both.
inline constexpr std::size_t MaxHeaderLineLength = 256 * 1024;
inline constexpr std::size_t MaxHeaderBlockLength = 1 << 20;
inline constexpr const char* RSHeaderLineTooLong = "Header line too long in message.";
inline constexpr const char* RSHeaderBlockTooLong = "Header block too long in message.";

// The deepest nesting of multiparts that is split into parts; a multipart inside it is kept
// whole as the text of its part. Real mail nests a handful deep; the cap keeps the search
// for delimiter lines, which looks at every enclosing boundary, linear in the message.
inline constexpr int MaxMultipartNesting = 100;
inline constexpr const char* RSMultipartNestingTooDeep = "Multipart nesting too deep in message.";

// Measures one header block against MaxHeaderBlockLength.
class TRkHeaderBlockLimit {
public:
    // Whether a further line of this length still fits; once one did not, none does.
    bool Admits(std::size_t lineLength) {
        used_ += lineLength + 2;
        return used_ <= MaxHeaderBlockLength;
    }

private:
    std::size_t used_ = 0;
};

// Removes the leading "." that a sender puts before a body line starting with one.
inline void UndoDotStuffing(std::string& line) {
    if (!line.empty() && line.front() == '.') line.erase(0, 1);
}

// Recognises the line on which a part of its kind starts.
class TRkMessageDecoderInfo {
public:
    virtual ~TRkMessageDecoderInfo() = default;
    // A new decoder (owner: message) for the part that starts at line, or null.
    virtual std::unique_ptr<TRkMessageDecoder> DetectStart(TRkMessage& message,
                                                           const std::string& line) = 0;
};

// The process-wide registry of decoder descriptors, in registration order. It owns the
// descriptors.
class TRkMessageDecoderList {
public:
    static void AddDecoderInfo(const std::string& name,
                               std::unique_ptr<TRkMessageDecoderInfo> info);
    // Asks each descriptor in registration order; the first decoder obtained, or null.
    static std::unique_ptr<TRkMessageDecoder> FindDecoderForLine(TRkMessage& message,
                                                                 const std::string& line);
    // The descriptor registered under name (ignoring case), or null.
    static TRkMessageDecoderInfo* ByName(const std::string& name);
    // The registered names in registration order.
    static std::vector<std::string> Names();
};

// Describes one message encoder of the sending side.
class TRkMessageEncoderInfo {
public:
    explicit TRkMessageEncoderInfo(std::string name) : name_(std::move(name)) {}
    virtual ~TRkMessageEncoderInfo() = default;
    // The name it was made for ("MIME", "QP", "UUE", "XXE").
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

inline constexpr const char* RSMessageEncoderNotFound = "Message encoder not found";

// The process-wide registry of encoder descriptors; it starts with "MIME", "QP", "UUE" and
// "XXE" and owns its descriptors.
class TRkMessageEncoderList {
public:
    static void AddEncoderInfo(const std::string& name,
                               std::unique_ptr<TRkMessageEncoderInfo> info);
    // The descriptor registered under name, ignoring case. Raises ERkException
    // "Message encoder not found: <name>" when there is none.
    static TRkMessageEncoderInfo& EncoderByName(const std::string& name);
    static std::vector<std::string> Names();
};

}  // namespace rook

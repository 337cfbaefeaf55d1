#include "message/RkMessageCoder.h"

#include "common/RkGlobal.h"
#include "message/RkMessageCoderMIME.h"
#include "message/RkMessageCoderUUE.h"
#include "message/RkTCPStream.h"

namespace rook {

namespace {

template <class TInfo>
class TRegistry {
public:
    void Add(const std::string& name, std::unique_ptr<TInfo> info) {
        entries_.emplace_back(name, std::move(info));
    }
    TInfo* Find(const std::string& name) const {
        for (const auto& [entryName, info] : entries_) {
            if (SameTextNoCase(entryName, name)) return info.get();
        }
        return nullptr;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : entries_) names.push_back(entry.first);
        return names;
    }
    const std::vector<std::pair<std::string, std::unique_ptr<TInfo>>>& Entries() const {
        return entries_;
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<TInfo>>> entries_;
};

TRegistry<TRkMessageDecoderInfo>& Decoders() {
    // The reader's own decoders, in the order they are asked whether a body line starts a
    // part. Filled on first use, so every program that reads a message has them, whatever
    // the linker took from the archive.
    static TRegistry<TRkMessageDecoderInfo> registry = [] {
        TRegistry<TRkMessageDecoderInfo> standard;
        standard.Add("MIME", std::make_unique<TRkMessageDecoderInfoMIME>());
        standard.Add("UUE", std::make_unique<TRkMessageDecoderInfoUUE>());
        return standard;
    }();
    return registry;
}

TRegistry<TRkMessageEncoderInfo>& Encoders() {
    static TRegistry<TRkMessageEncoderInfo> registry = [] {
        TRegistry<TRkMessageEncoderInfo> standard;
        for (const char* name : {"MIME", "QP", "UUE", "XXE"}) {
            standard.Add(name, std::make_unique<TRkMessageEncoderInfo>(name));
        }
        return standard;
    }();
    return registry;
}

}  // namespace

TRkMessageDecoder::TRkMessageDecoder(TComponent* owner) : TRkComponent(owner) {}

TRkMessageDecoder::~TRkMessageDecoder() = default;

void TRkMessageDecoder::SetSource(TStream* value) {
    if (value == source_) return;
    ownedSource_.reset(ownsSource_ ? value : nullptr);
    source_ = value;
    connectionSource_ = dynamic_cast<TRkTCPStream*>(value);
}

void TRkMessageDecoder::SetSource(std::unique_ptr<TStream> value) {
    ownsSource_ = true;
    if (value.get() == source_) {
        (void)value.release();  // already held
        return;
    }
    source_ = value.get();
    connectionSource_ = dynamic_cast<TRkTCPStream*>(source_);
    ownedSource_ = std::move(value);
}

void TRkMessageDecoder::SetOwnsSource(bool value) {
    ownsSource_ = value;
    if (!value) {
        (void)ownedSource_.release();  // the source is its holder's again
    } else if (!ownedSource_) {
        ownedSource_.reset(source_);
    }
}

void TRkMessageDecoderList::AddDecoderInfo(const std::string& name,
                                           std::unique_ptr<TRkMessageDecoderInfo> info) {
    Decoders().Add(name, std::move(info));
}

std::unique_ptr<TRkMessageDecoder> TRkMessageDecoderList::FindDecoderForLine(
    TRkMessage& message, const std::string& line) {
    for (const auto& entry : Decoders().Entries()) {
        if (auto decoder = entry.second->DetectStart(message, line)) return decoder;
    }
    return nullptr;
}

TRkMessageDecoderInfo* TRkMessageDecoderList::ByName(const std::string& name) {
    return Decoders().Find(name);
}

std::vector<std::string> TRkMessageDecoderList::Names() { return Decoders().Names(); }

void TRkMessageEncoderList::AddEncoderInfo(const std::string& name,
                                           std::unique_ptr<TRkMessageEncoderInfo> info) {
    Encoders().Add(name, std::move(info));
}

TRkMessageEncoderInfo& TRkMessageEncoderList::EncoderByName(const std::string& name) {
    TRkMessageEncoderInfo* info = Encoders().Find(name);
    if (info == nullptr)
        ERkException::RaiseError(std::string(RSMessageEncoderNotFound) + ": " + name);
    return *info;
}

std::vector<std::string> TRkMessageEncoderList::Names() { return Encoders().Names(); }

}  // namespace rook

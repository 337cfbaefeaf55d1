#include "message/RkCoderHeader.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "common/RkGlobal.h"
#include "message/RkCharsets.h"
#include "message/RkCoderMIME.h"

namespace rook {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view Blanks = " \t\r\n";

// A forward search whose start positions only grow: a result is reused while it still
// answers the question, so scanning a value with many "=?" stays linear.
class TForwardSearch {
public:
    TForwardSearch(std::string_view text, std::string_view needle, bool anyOf)
        : text_(text), needle_(needle), anyOf_(anyOf) {}

    std::size_t From(std::size_t pos) {
        if (from_ == npos || pos < from_ || (found_ != npos && pos > found_))
            found_ = anyOf_ ? text_.find_first_of(needle_, pos) : text_.find(needle_, pos);
        from_ = pos;
        return found_;
    }

private:
    std::string_view text_;
    std::string_view needle_;
    bool anyOf_;
    std::size_t from_ = npos;
    std::size_t found_ = npos;
};

// A charset name is a token: no blanks, controls or special characters.
bool IsCharsetName(std::string_view name) {
    constexpr std::string_view Specials = "()<>@,;\"/[]?=\\";
    if (name.empty()) return false;
    for (char c : name)
        if (c <= ' ' || c > '~' || Specials.find(c) != npos) return false;
    return true;
}

struct TEncodedWord {
    std::size_t start = 0;
    std::size_t end = 0;  // just after the closing "?="
    std::string_view charset;
    char encoding = 0;
    std::string_view text;
};

class TWordScanner {
public:
    explicit TWordScanner(std::string_view value)
        : value_(value), closing_(value, "?=", false), blanks_(value, Blanks, true) {}

    // The word that starts with the "=?" at start, when it is well formed.
    std::optional<TEncodedWord> WordAt(std::size_t start) {
        const std::size_t q1 = value_.find('?', start + 2);
        if (q1 == npos || !IsCharsetName(value_.substr(start + 2, q1 - start - 2)))
            return std::nullopt;
        const std::size_t q2 = value_.find('?', q1 + 1);
        if (q2 == npos) return std::nullopt;
        const std::size_t e = closing_.From(q2 + 1);
        if (e == npos || blanks_.From(start) < e) return std::nullopt;
        return TEncodedWord{start, e + 2, value_.substr(start + 2, q1 - start - 2), value_[q1 + 1],
                            value_.substr(q2 + 1, e - q2 - 1)};
    }

private:
    std::string_view value_;
    TForwardSearch closing_;
    TForwardSearch blanks_;
};

// Q text: "_" is a space, "=XY" the byte XY. Fails for "=" followed by two characters
// that are not both hexadecimal digits.
bool DecodeQ(std::string_view text, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size()) {
            if (!IsHexDigit(text[i + 1]) || !IsHexDigit(text[i + 2])) return false;
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

// Base64 text; an unpadded last group still gives its bytes. Fails for a character that
// is not ASCII.
bool DecodeB(std::string_view text, std::string& out) {
    // Body base64 skips such characters; an encoded word holding one is no encoded word.
    for (char c : text)
        if (static_cast<unsigned char>(c) > 127 || c == '\0') return false;
    TRkDecoderMIMELineByLine decoder;
    TMemoryStream stream;
    decoder.ClearCarry();
    decoder.StartDecoding(&stream);
    try {
        decoder.Decode(text);
        decoder.FlushCarry();
    } catch (const ERkDecodeError&) {
        return false;
    }
    out = stream.DataString();
    return true;
}

bool DecodeWordText(const TEncodedWord& word, std::string& bytes) {
    bytes.clear();
    if (word.encoding == 'Q' || word.encoding == 'q') return DecodeQ(word.text, bytes);
    return DecodeB(word.text, bytes);
}

bool AllBlank(std::string_view text) { return text.find_first_not_of(Blanks) == npos; }

// Walks value as a sequence of plain text and encoded words that decode: onText(text) for
// the text before each word and after the last (possibly empty), onWord(word, bytes) for
// each word with its decoded bytes. A malformed word counts as plain text.
template <class TOnText, class TOnWord>
void WalkEncodedWords(std::string_view value, TOnText&& onText, TOnWord&& onWord) {
    TWordScanner scanner(value);
    std::size_t copied = 0;  // value before this has been handed on
    std::string bytes;
    for (std::size_t start = value.find("=?"); start != npos; start = value.find("=?", start)) {
        const std::optional<TEncodedWord> word = scanner.WordAt(start);
        if (!word || !DecodeWordText(*word, bytes)) {
            ++start;
            continue;
        }
        onText(value.substr(copied, start - copied));
        onWord(*word, bytes);
        copied = start = word->end;
    }
    onText(value.substr(copied));
}

}  // namespace

std::string DecodeEncodedWords(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    std::unique_ptr<TRkCharsetConverter> run;  // conversion of the current run of adjacent words
    std::string runKey;
    bool afterWord = false;
    std::string_view before;  // the text before the word to come
    WalkEncodedWords(
        value, [&](std::string_view text) { before = text; },
        [&](const TEncodedWord& word, const std::string& bytes) {
            const bool adjacent = afterWord && AllBlank(before);
            std::string key = TRkCharsetConverter::Key(word.charset);
            if (!(adjacent && run && key == runKey)) {
                if (run) run->Finish(out);
                run = std::make_unique<TRkCharsetConverter>(word.charset);
                runKey = std::move(key);
            }
            // Blanks between two decoded words vanish; any other text before the word stays.
            if (!adjacent) out.append(before);
            run->Convert(bytes, out);
            afterWord = true;
        });
    if (run) run->Finish(out);
    out.append(before);
    out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    return out;
}

std::string MapTextOutsideEncodedWords(
    std::string_view value, const std::function<std::string(std::string_view)>& outside) {
    std::string out;
    out.reserve(value.size());
    WalkEncodedWords(
        value,
        [&](std::string_view text) {
            if (!text.empty()) out += outside(text);
        },
        [&](const TEncodedWord& word, const std::string&) {
            out.append(value.substr(word.start, word.end - word.start));
        });
    return out;
}

std::string JisToShiftJis(std::string_view bytes) {
    constexpr char Esc = 27;
    std::string out;
    bool twoByte = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c1 = static_cast<unsigned char>(bytes[i]);
        if (c1 == Esc) {
            if (bytes.size() - i - 1 < 2) {
                ++i;
                continue;
            }
            const std::string_view sequence = bytes.substr(i + 1, 2);
            if (sequence == "$B") twoByte = true;
            if (sequence == "(B") twoByte = false;
            i += 3;
        } else if (!twoByte) {
            out += static_cast<char>(c1);
            ++i;
        } else {
            if (i + 1 >= bytes.size()) break;  // a last byte without a partner
            const auto c2 = static_cast<unsigned char>(bytes[i + 1]);
            const int s1 = (c1 - 1) / 2 + (c1 < 0x5F ? 0x71 : 0xB1);
            const int s2 = c2 + ((c1 & 1) ? (c2 < 0x60 ? 0x1F : 0x20) : 0x7E);
            if (s1 > 255 || s2 > 255) {
                out += '?';
            } else {
                out += static_cast<char>(s1);
                out += static_cast<char>(s2);
            }
            i += 2;
        }
    }
    return out;
}

}  // namespace rook

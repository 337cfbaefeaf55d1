/*
 * Splits a structured header value such as that of Content-Type into its named parameters.
 * RawParameters scans the text into name and value pairs, SplitParameterName takes the section and
 * encoding marks off a name, and HeaderParameters gathers the pairs of one name, ignoring case, in
 * a TParameterForms whose Result settles the final value. Names stay views into the caller's text
 * until Result copies them. The two lookup functions at the end parse the whole value on each call
 * and return the first match.
 */
#include "message/RkGlobalProtocols.h"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/RkGlobal.h"
#include "message/RkCharsets.h"
#include "message/RkCoderHeader.h"
#include "message/RkHeaderSyntax.h"

namespace rook {

namespace {

// A parameter as written, before sections are joined.
struct TRawParameter {
    std::string_view name;
    std::string value;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsParameterNameEnd(char c) { return c == ';' || c == '=' || c == '"' || c == '('; }

// The text of the quoted string that opens at text[pos]; pos moves past its closing
// quote (to the end when it is not closed). Only "\\" and "\"" are escapes: senders put
// unescaped Windows paths in quoted file names.
std::string QuotedText(std::string_view text, std::size_t& pos) {
    std::string value;
    for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
        // A backslash before any other character is kept: C:\docs\\a.txt in quotes reads as
        // C:\docs\a.txt.
        const bool escape = text[pos] == '\\' && pos + 1 < text.size() &&
                            (text[pos + 1] == '\\' || text[pos + 1] == '"');
        if (escape) ++pos;
        value += text[pos];
    }
    // Steps over the closing quote only if there is one, so pos never passes text.size().
    if (pos < text.size()) ++pos;
    return value;
}

// Moves pos past blanks and comments.
void SkipBlanksAndComments(std::string_view text, std::size_t& pos) {
    while (pos < text.size()) {
        if (IsBlank(text[pos])) {
            ++pos;
        } else if (text[pos] == '(') {
            pos = CommentEnd(text, pos);
        } else {
            return;
        }
    }
}

std::vector<TRawParameter> RawParameters(std::string_view text) {
    std::vector<TRawParameter> parameters;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (IsBlank(c) || c == ';' || c == '=') {
            ++pos;
        } else if (c == '(') {
            pos = CommentEnd(text, pos);
        } else if (c == '"') {
            QuotedText(text, pos);  // a stray quoted string, not a parameter
        } else {
            // c is none of the characters that end a word, so the word has at least one character
            // and the loop moves on.
            const std::size_t start = pos;
            while (pos < text.size() && !IsBlank(text[pos]) && !IsParameterNameEnd(text[pos]))
                ++pos;
            const std::string_view word = text.substr(start, pos - start);
            // Looks ahead with a copy: "text/plain" before ";" has no "=" and is dropped with pos
            // still right after the word, while "name (note) = x" is taken as a parameter.
            std::size_t at = pos;
            SkipBlanksAndComments(text, at);
            if (at >= text.size() || text[at] != '=') continue;  // the media type or a stray word
            pos = at + 1;
            SkipBlanksAndComments(text, pos);
            std::string value;
            if (pos < text.size() && text[pos] == '"') {
                value = QuotedText(text, pos);
            } else {
                // Only ";" or a blank ends an unquoted value, so "a=b(c)" stays whole; at the end
                // of the text the value is empty.
                const std::size_t valueStart = pos;
                while (pos < text.size() && text[pos] != ';' && !IsBlank(text[pos])) ++pos;
                value = text.substr(valueStart, pos - valueStart);
            }
            parameters.push_back({word, std::move(value)});
        }
    }
    return parameters;
}

// "%XX" as the byte XX; any other character as it is.
std::string PercentDecoded(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there, so "100%" and "%4" stay as written. "%41" gives 4 * 16 + 1 =
        // 65, the letter A.
        if (text[i] == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) &&
            IsHexDigit(text[i + 2])) {
            bytes +=
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

// The parts of a parameter name: "title*1*" is section 1 of "title", encoded.
struct TParameterName {
    std::string_view base;
    int section = -1;  // -1: not a section
    bool encoded = false;
};

TParameterName SplitParameterName(std::string_view name) {
    // More sections than this are not joined: no real value needs them.
    constexpr std::size_t MaxSectionDigits = 4;
    TParameterName result{name};
    if (!result.base.empty() && result.base.back() == '*') {
        result.encoded = true;
        result.base.remove_suffix(1);
    }
    const std::size_t star = result.base.rfind('*');
    if (star == std::string_view::npos) return result;
    const std::string_view digits = result.base.substr(star + 1);
    // A star without one to four digits after it belongs to the name: "a*b" stays "a*b". "a*01" is
    // section 1, the same as "a*1".
    if (!AllDigits(digits) || digits.size() > MaxSectionDigits) return result;
    result.section = std::stoi(std::string(digits));
    result.base = result.base.substr(0, star);
    return result;
}

// The value of one name gathered from its plain, extended and sectioned forms.
struct TParameterForms {
    std::string_view name;
    std::optional<std::string> plain;
    std::optional<std::string> extended;
    // Ordered by number, so the sections may stand in any order in the header.
    std::map<int, std::pair<std::string, bool>> sections;  // number: value, encoded

    // Extended values are "charset'language'%XX..."; the charset converts the bytes.
    static std::string Decoded(std::string_view charset, const std::string& bytes) {
        return charset.empty() ? bytes : CharsetToUTF8(bytes, charset);
    }

    // Cuts the prefix off value and returns its charset: "utf-8'en'%41" gives "utf-8" and leaves
    // "%41". With fewer than two quotes value is untouched and the charset is empty.
    static std::string_view CharsetOf(std::string_view& value) {
        const std::size_t first = value.find('\'');
        const std::size_t second =
            first == std::string_view::npos ? first : value.find('\'', first + 1);
        if (second == std::string_view::npos) return {};
        const std::string_view charset = value.substr(0, first);
        value.remove_prefix(second + 1);
        return charset;
    }

    std::optional<std::string> JoinedSections() const {
        if (!sections.contains(0)) return std::nullopt;
        std::string_view charset;
        std::string bytes;
        int next = 0;
        for (const auto& [number, section] : sections) {
            if (number != next++) break;  // the value ends at the first missing section
            std::string_view text = section.first;
            if (number == 0 && section.second) charset = CharsetOf(text);
            bytes += section.second ? PercentDecoded(text) : std::string(text);
        }
        // The charset is applied to the joined bytes, since a multibyte character may be split
        // between two sections.
        return Decoded(charset, bytes);
    }

    // Sections win over the extended form, and that over the plain one. The final true or false
    // tells FileNameParameter whether the value was decoded here.
    TRkHeaderParameter Result() const {
        if (std::optional<std::string> joined = JoinedSections()) {
            return {std::string(name), std::move(*joined), true};
        }
        if (extended) {
            std::string_view text = *extended;
            const std::string_view charset = CharsetOf(text);
            return {std::string(name), Decoded(charset, PercentDecoded(text)), true};
        }
        return {std::string(name), plain.value_or(std::string()), false};
    }
};

}  // namespace

std::vector<TRkHeaderParameter> HeaderParameters(std::string_view headerValue) {
    std::vector<TParameterForms> forms;
    std::unordered_map<std::string, std::size_t> formOfName;  // lower-case name: index
    for (TRawParameter& raw : RawParameters(headerValue)) {
        const TParameterName name = SplitParameterName(raw.name);
        // forms.size() is the index the new entry gets on the next line; a known name keeps its
        // old index.
        const auto [known, added] = formOfName.try_emplace(LowerCaseText(name.base), forms.size());
        if (added) forms.emplace_back().name = name.base;
        // Taken after emplace_back, which may move the entries; the map holds indexes for the same
        // reason.
        TParameterForms* form = &forms[known->second];
        if (name.section >= 0) {
            // try_emplace, like the tests below, keeps the first of repeated forms.
            form->sections.try_emplace(name.section, std::move(raw.value), name.encoded);
        } else if (name.encoded) {
            if (!form->extended) form->extended = std::move(raw.value);
        } else if (!form->plain) {
            form->plain = std::move(raw.value);
        }
    }
    std::vector<TRkHeaderParameter> parameters;
    parameters.reserve(forms.size());
    for (const TParameterForms& form : forms) parameters.push_back(form.Result());
    return parameters;
}

std::string HeaderParameterValue(std::string_view headerValue, std::string_view name) {
    for (TRkHeaderParameter& parameter : HeaderParameters(headerValue)) {
        if (SameTextNoCase(parameter.Name, name)) return std::move(parameter.Value);
    }
    return {};
}

std::string FileNameParameter(std::string_view headerValue, std::string_view name) {
    for (TRkHeaderParameter& parameter : HeaderParameters(headerValue)) {
        if (!SameTextNoCase(parameter.Name, name)) continue;
        // An extended value is decoded already; a second pass would change a name that really
        // contains "=?...?=" text.
        return parameter.Extended ? std::move(parameter.Value)
                                  : DecodeEncodedWords(parameter.Value);
    }
    return {};
}

}  // namespace rook

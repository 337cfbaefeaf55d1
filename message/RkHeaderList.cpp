#include "message/RkHeaderList.h"

#include <algorithm>

#include "common/RkGlobal.h"
#include "message/RkGlobalProtocols.h"

namespace rook {

namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

const std::string FoldBreakText = "\r\n ";
const std::string FoldBreakChars = "\t ,";

}  // namespace

bool IsHeaderFieldLine(std::string_view line) {
    if (line.starts_with("From ")) return true;
    std::size_t i = 0;
    const auto isNameCharacter = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > ' ' && u < 127 && c != ':';
    };
    while (i < line.size() && isNameCharacter(line[i])) ++i;
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] == ':';
}

std::string::size_type TRkHeaderList::SeparatorPosition(const std::string& line) const {
    std::string_view separator(headerSeparator_);
    while (!separator.empty() && static_cast<unsigned char>(separator.back()) <= ' ')
        separator.remove_suffix(1);
    if (separator.empty()) return std::string::npos;
    // Letter case matters only for a separator with letters in it; ":" and "=" have none.
    const bool hasLetters = std::any_of(separator.begin(), separator.end(), [](char c) {
        return UpperAscii(c) >= 'A' && UpperAscii(c) <= 'Z';
    });
    if (matchCase_ || !hasLetters) return line.find(separator);
    // The same as searching the upper-cased separator in the upper-cased line, without
    // copying the line.
    const auto it = std::search(line.begin(), line.end(), separator.begin(), separator.end(),
                                [](char a, char b) { return UpperAscii(a) == UpperAscii(b); });
    return it == line.end() ? std::string::npos : static_cast<std::size_t>(it - line.begin());
}

bool TRkHeaderList::IsContinuation(int index) const {
    if (index < 0 || index >= Count()) return false;
    const std::string& line = Strings(index);
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string TRkHeaderList::NameOfLine(int index) const {
    const std::string& line = Strings(index);
    const auto p = SeparatorPosition(line);
    if (p == std::string::npos) return "";
    const std::string name = line.substr(0, p);
    return matchCase_ ? name : UpperCaseText(name);
}

std::string TRkHeaderList::ValueOfLine(int index) const {
    if (index < 0 || index >= Count()) return "";
    const std::string& line = Strings(index);
    // A continuation line starts no header: it gives its own piece of the value, not the
    // rest of the header joined again, so that reading a list line by line stays linear.
    if (IsContinuation(index)) return TrimText(line);
    const auto p = SeparatorPosition(line);
    // Everything after the first separator character (after the first character when the
    // line has no separator).
    const std::size_t from = (p == std::string::npos ? 0 : p) + 1;
    std::string value = from < line.size() ? line.substr(from) : std::string();
    if (unfoldOnRead_) {
        for (int next = index + 1; IsContinuation(next); ++next) {
            // Joined in place: leading blanks of the first piece go with the final trim.
            while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ')
                value.pop_back();
            value += ' ';
            value += TrimText(Strings(next));
        }
    }
    return TrimText(value);
}

int TRkHeaderList::IndexOfHeader(std::string_view name) const {
    // The empty name is no header's, not even of a line without a separator.
    if (name.empty()) return -1;
    for (int i = 0; i < Count(); ++i) {
        if (IsContinuation(i)) continue;
        const std::string& line = Strings(i);
        const auto p = SeparatorPosition(line);
        const std::string_view lineName =
            p == std::string::npos ? std::string_view() : std::string_view(line).substr(0, p);
        if (SameTextNoCase(lineName, name)) return i;
    }
    return -1;
}

std::string TRkHeaderList::HeaderValue(std::string_view name) const {
    return ValueOfLine(IndexOfHeader(name));
}

void TRkHeaderList::SetHeaderValue(std::string_view name, std::string_view value) {
    int index = IndexOfHeader(name);
    if (!value.empty()) {
        if (index < 0) index = Add("");
        const std::string line = std::string(name) + headerSeparator_ + std::string(value);
        if (foldOnWrite_) {
            DeleteContinuationLines(index);
            FoldInto(line, index);
        } else {
            SetStrings(index, line);
        }
    } else if (index >= 0) {
        if (foldOnWrite_) DeleteContinuationLines(index);
        Delete(index);
    }
}

void TRkHeaderList::DeleteContinuationLines(int index) {
    while (IsContinuation(index + 1)) Delete(index + 1);
}

void TRkHeaderList::FoldInto(std::string_view text, int index) {
    const TStringList pieces = FoldText(text);
    if (pieces.Empty()) {
        SetStrings(index, "");
        return;
    }
    SetStrings(index, pieces[0]);
    for (int i = 1; i < pieces.Count(); ++i) Insert(index + i, pieces[i]);
}

TStringList TRkHeaderList::FoldText(std::string_view text) const {
    const std::string wrapped = WrapAtBreaks(text, FoldBreakText, FoldBreakChars, foldWidth_);
    const std::string_view rest(wrapped);
    TStringList pieces;
    for (std::size_t start = 0; start < rest.size();) {
        const std::size_t end = std::min(rest.find(EOL, start), rest.size());
        pieces.Add(TrimRightText(rest.substr(start, end - start)));
        start = end + 2;
    }
    return pieces;
}

}  // namespace rook

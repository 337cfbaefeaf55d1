#pragma once
// The header lines of a message or a message part, one line per entry exactly as they
// arrived: a folded header occupies several entries, its continuation lines starting with
// a space or TAB. Reading a value unfolds it; writing a value folds long lines. Only the
// first header of a name is ever read or written; later duplicates stay untouched.
#include <string>
#include <string_view>

#include "common/Classes.h"

namespace rook {

// Whether line starts a header field: a name of printable ASCII characters other than ":"
// (RFC 5322 section 3.6.8), the blanks the obsolete syntax allows, then ":". The envelope
// line of stored mail ("From " sender date) is taken as one, so that it does not end a
// header block. A header block ends at the first line that is neither a field nor a
// continuation line.
bool IsHeaderFieldLine(std::string_view line);

class TRkHeaderList : public TStringList {
public:
    TRkHeaderList() = default;
    std::string ClassName() const override { return "TRkHeaderList"; }

    // Written between name and value; without its trailing blanks it is the separator
    // searched for when a line is read (":" for the default ": ").
    const std::string& HeaderSeparator() const { return headerSeparator_; }
    void SetHeaderSeparator(std::string value) { headerSeparator_ = std::move(value); }
    // When false, NameOfLine returns the name upper-cased.
    bool MatchCase() const { return matchCase_; }
    void SetMatchCase(bool value) { matchCase_ = value; }
    bool UnfoldOnRead() const { return unfoldOnRead_; }
    void SetUnfoldOnRead(bool value) { unfoldOnRead_ = value; }
    bool FoldOnWrite() const { return foldOnWrite_; }
    void SetFoldOnWrite(bool value) { foldOnWrite_ = value; }
    int FoldWidth() const { return foldWidth_; }
    void SetFoldWidth(int value) { foldWidth_ = value; }

    // The text before the first separator of line index ("" without one); not trimmed.
    std::string NameOfLine(int index) const;
    // The unfolded, trimmed value of the header starting at line index; "" when index is
    // out of range.
    std::string ValueOfLine(int index) const;
    // Index of the first line whose name equals name ignoring case, or -1.
    int IndexOfHeader(std::string_view name) const;
    // ValueOfLine(IndexOfHeader(name)): "" when the header is absent.
    std::string HeaderValue(std::string_view name) const;
    // Replaces the first header of that name (keeping its place), appends it when absent,
    // or removes it with its continuation lines when value is empty.
    void SetHeaderValue(std::string_view name, std::string_view value);
    // Removes the continuation lines that follow line index.
    void DeleteContinuationLines(int index);
    // Replaces line index with the folded pieces of text.
    void FoldInto(std::string_view text, int index);
    // The folded pieces of text: the first holds as much as fits FoldWidth, the others
    // start with a space.
    TStringList FoldText(std::string_view text) const;

private:
    // 0-based position of the separator in line, npos without one.
    std::string::size_type SeparatorPosition(const std::string& line) const;
    bool IsContinuation(int index) const;

    std::string headerSeparator_ = ": ";
    bool matchCase_ = false;
    bool unfoldOnRead_ = true;
    bool foldOnWrite_ = true;
    int foldWidth_ = 78;
};

}  // namespace rook

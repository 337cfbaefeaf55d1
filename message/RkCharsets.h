#pragma once
// Charset names: the registry names that label generated headers, the charset chosen from
// the user's locale, and conversion of text in a named charset to UTF-8, the system code
// page.
#include <iconv.h>

#include <span>
#include <string>
#include <string_view>

namespace rook {

// How the sending side produces header text: 7-bit, 8-bit, or converted to ISO-2022-JP
// before encoding.
enum TTransfer { bit7, bit8, iso2022jp };

// The names and aliases of the IANA character-set registry in registry order, each alias
// an entry of its own, letter case as registered. Entry 0 is empty (no charset).
extern const std::span<const std::string_view> CharsetNameTable;

// What generated headers use by default for the user's locale.
struct TRkHeaderCharsetSettings {
    TTransfer Transfer;
    char HeaderEncoding;  // 'B' or 'Q'
    std::string CharSet;
};

// From the locale named by LC_ALL, else LC_CTYPE, else LANG (the first that is set and
// not empty): Chinese (simplified) "GB2312", other Chinese "Big5", Japanese
// "ISO-2022-JP", Korean "csEUCKR", Russian "KOI8-R", Ukrainian "windows-1251", any other
// "ISO-8859-1" with Q encoding.
TRkHeaderCharsetSettings SystemHeaderCharsetSettings();
std::string SystemHeaderCharset();

// Converts text in one charset to UTF-8 piece by piece: a character split between two
// pieces comes out whole. The charset is named as senders spell it: letter case, "_" for
// "-", separators left out, an "x-" prefix and every alias of the IANA registry are
// understood; labels whose senders use a superset (GB2312 for GBK, ISO-8859-1 for
// windows-1252, ...) are read as the superset. Bytes that are not valid in the charset become
// U+FFFD. A charset that the system does not know leaves the bytes as they are.
class TRkCharsetConverter {
public:
    explicit TRkCharsetConverter(std::string_view charset);
    ~TRkCharsetConverter();
    TRkCharsetConverter(const TRkCharsetConverter&) = delete;
    TRkCharsetConverter& operator=(const TRkCharsetConverter&) = delete;

    bool Known() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Appends the converted piece to out; an unfinished character at its end waits for the
    // next piece.
    void Convert(std::string_view bytes, std::string& out);
    // Ends the text: an unfinished character left over becomes U+FFFD.
    void Finish(std::string& out);

    // The name used to compare charsets: letter case ignored, a "*language" suffix
    // dropped.
    static std::string Key(std::string_view charset);

private:
    void Run(std::string_view bytes, std::string& out);

    iconv_t cd_;
    std::string name_;  // the converter's charset name; empty for none
    std::string pending_;
};

// The whole text converted to UTF-8 (see TRkCharsetConverter).
std::string CharsetToUTF8(std::string_view bytes, std::string_view charset);

}  // namespace rook

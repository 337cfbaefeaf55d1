#pragma once
// Protocol helpers shared by the message model and its parts: Internet dates and their
// conversion to local time, parameters of structured header values, comma-separated
// header values, folding of long header lines at break characters, safe names for the
// files senders name, and names (and exclusive creation) of temporary attachment files.
// Each concern has a source of its own: RkMessageDates, RkHeaderParameters, RkCommaList,
// RkHeaderFolding, RkSafeFileName and RkTempFiles.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Classes.h"
#include "common/DateTime.h"
#include "common/RkException.h"
#include "common/Streams.h"

namespace rook {

RK_DECLARE_EXCEPTION(ERkFailedToRetreiveTimeZoneInfo, ERkException);

inline constexpr const char* RSFailedTimeZoneInfo =
    "Failed attempting to retrieve time zone information.";

// The system's temporary directory with a trailing '/', determined on first use.
const std::string& SystemTempDirectory();

// Number (1-based) of the upper-cased text among "SUN".."SAT" / "JAN".."DEC"; 0 when none.
int DayNameNumber(std::string_view text);
int MonthNameNumber(std::string_view text);

// Reads the date and time of an Internet date ("Mon, 05 Jan 2004 10:20:30 +0100" and the
// variants seen in practice: any blanks between fields, "05-Jan-04", month first, the
// time before the year, AM/PM, the zone written straight after the time). Comments are
// ignored. Two-digit years 00-49 are 2000-2049, 50-99 and three-digit years count from
// 1900. Leaves the time zone and what follows it in text ("" when there is none).
// Never raises: a malformed date, or one without a year, gives 0.
TDateTime ParseMessageDate(std::string& text);

// Offset of a zone written as sign and four digits ("+0530"), as a fraction of a day;
// 0 for anything else.
TDateTime NumericZoneOffset(std::string_view text);
// Offset of the zone at the start of text: a numeric zone, or one of the names EST, EDT,
// CST, CDT, MST, MDT, PST, PDT; UT, GMT, military letters and unknown names are UTC.
TDateTime ZoneOffset(std::string_view text);

// Local time minus UTC now, as a fraction of a day. Raises ERkFailedToRetreiveTimeZoneInfo.
TDateTime LocalUtcOffset();
// Local time minus UTC in force at the given UTC instant.
TDateTime LocalUtcOffsetAt(TDateTime utc);

// Local date and time of a Date header value; 0 for an empty value or one that holds no
// readable date. The local offset is the one in force at that date, not today's.
TDateTime MessageDateToLocal(std::string_view text);

// One parameter of a structured header value such as Content-Type or
// Content-Disposition ('text/plain; charset="utf-8"').
struct TRkHeaderParameter {
    std::string Name;       // as written, without any "*" section marks
    std::string Value;      // unquoted; sections joined; an extended value decoded to UTF-8
    bool Extended = false;  // the value came from the "name*" forms
};

// The parameters of a header value in their order, each name once. A value in double
// quotes is unquoted (a backslash escapes only a backslash or a double quote: senders
// write Windows paths unescaped); an unquoted value ends at ";" or a blank. Extended
// values (name*=utf-8''%E6%8A%A5.png) and sections ('name*0*=...; name*1=...', in
// number order, plain and encoded mixed) are joined and converted from their charset
// to UTF-8; such a value wins over a plain one of the same name. Otherwise the first
// occurrence of a name wins. Comments, stray words and text before the first parameter
// (the media type) are skipped. Never raises.
std::vector<TRkHeaderParameter> HeaderParameters(std::string_view headerValue);
// The value of one parameter, name compared ignoring case; "" when it is absent.
std::string HeaderParameterValue(std::string_view headerValue, std::string_view name);
// HeaderParameterValue for a parameter that names a file ("filename", "name"): encoded
// words in a plain value are decoded as well, as senders put them there.
std::string FileNameParameter(std::string_view headerValue, std::string_view name);

// Clears list and adds the trimmed, non-empty comma-separated items of text; a comma
// inside an open double quote does not split.
void SplitCommaList(TStringList& list, std::string_view text);

// Inserts breakText after break characters outside double quotes so that lines stay
// within maxColumn where a break point allows it.
std::string WrapAtBreaks(std::string_view line, std::string_view breakText,
                         std::string_view breakChars, int maxColumn);

// The longest file name SafeFileName gives, in bytes: below the usual file-system limit
// of 255, leaving room for what a caller adds to tell two files apart ("2-name.pdf").
inline constexpr std::size_t MaxFileNameBytes = 200;

// A name that a sender gave a file, made safe to create in a directory of the user's:
// only the text after the last slash or backslash; control characters, format
// characters that reorder or hide text, bytes that are not UTF-8, and ASCII outside
// letters, digits and "^&'@{}[],$=!-#()%.+~_" become "_"; leading dots become "_"; at
// most MaxFileNameBytes bytes, cut at a character boundary and keeping a short
// extension. Letters of every script stay as they are.
std::string SafeFileName(std::string_view name);

// A file name that does not exist yet: directory (when it exists) + prefix + eight
// upper-case hexadecimal digits (a random number) + extension. The file itself is not created.
std::string UniqueFileName(const std::string& directory, const std::string& prefix,
                           std::string extension);
// The same with the numbers drawn from nextNumber, tried in turn until a name is free.
std::string UniqueFileName(const std::string& directory, const std::string& prefix,
                           std::string extension, const std::function<std::uint32_t()>& nextNumber);
// UniqueFileName with prefix "Rook" and extension ".tmp", in the system's temporary
// directory when directory is empty.
std::string NewTempFileName(const std::string& directory);

// Creates a new temporary file in one step, exclusively (never an existing file, never
// through a symbolic link, mode 0600), with a name made like NewTempFileName: the drawn name
// is opened with O_CREAT | O_EXCL and drawn again while another file has it. Returns the
// open stream; the name is its FileName(). When overflowDirectory is given and a write finds
// no room left in directory, the file moves there (a new name, its content copied) and the
// write goes on; FileName() then names the moved file. Creation failures raise the stream
// error with the system's reason.
std::unique_ptr<TFileStream> CreateTempFile(const std::string& directory,
                                            const std::string& overflowDirectory = {});

}  // namespace rook

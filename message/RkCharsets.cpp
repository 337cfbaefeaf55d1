#include "message/RkCharsets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/SysUtils.h"

namespace rook {

namespace {

constexpr std::string_view CharsetNames[] = {
#include "message/RkCharsetNames.inc"
};

// Where each record of the registry (one charset with its aliases) starts in CharsetNames.
constexpr std::uint16_t CharsetRecordStarts[] = {
#include "message/RkCharsetRecords.inc"
};
static_assert(CharsetRecordStarts[std::size(CharsetRecordStarts) - 1] == std::size(CharsetNames));

// Labels that mail carries but the system's converter lacks, or whose senders in practice
// use a superset of the registered charset. Looked up by normalised name, for the label and
// for every registry name of its charset.
constexpr std::pair<std::string_view, std::string_view> CharsetAliases[] = {
    {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601-1989", "CP949"},
    {"ks_c_5601", "CP949"},
    {"ksc_5601", "CP949"},
    {"ksc5601", "CP949"},
    {"euc-kr", "CP949"},
    {"cseuckr", "CP949"},
    {"korean", "CP949"},
    {"windows-949", "CP949"},
    {"x-windows-949", "CP949"},
    {"gb2312", "GB18030"},
    {"csgb2312", "GB18030"},
    {"gb_2312-80", "GB18030"},
    {"gbk", "GB18030"},
    {"x-gbk", "GB18030"},
    {"euc-cn", "GB18030"},
    {"x-euc-cn", "GB18030"},
    {"cn-gb", "GB18030"},
    {"cp936", "GB18030"},
    {"windows-936", "GB18030"},
    {"big5", "CP950"},
    {"csbig5", "CP950"},
    {"cn-big5", "CP950"},
    {"x-x-big5", "CP950"},
    {"x-big5", "CP950"},
    {"shift_jis", "CP932"},
    {"shift-jis", "CP932"},
    {"sjis", "CP932"},
    {"x-sjis", "CP932"},
    {"ms_kanji", "CP932"},
    {"csshiftjis", "CP932"},
    {"windows-31j", "CP932"},
    {"iso-2022-jp", "ISO-2022-JP-2"},
    {"csiso2022jp", "ISO-2022-JP-2"},
    // Mail labelled Latin-1 or ASCII routinely carries windows-1252 punctuation.
    {"iso-8859-1", "WINDOWS-1252"},
    {"iso_8859-1", "WINDOWS-1252"},
    {"iso8859-1", "WINDOWS-1252"},
    {"iso_8859-1:1987", "WINDOWS-1252"},
    {"latin1", "WINDOWS-1252"},
    {"l1", "WINDOWS-1252"},
    {"csisolatin1", "WINDOWS-1252"},
    {"iso-ir-100", "WINDOWS-1252"},
    {"cp819", "WINDOWS-1252"},
    {"ibm819", "WINDOWS-1252"},
    {"us-ascii", "WINDOWS-1252"},
    {"ascii", "WINDOWS-1252"},
    {"us", "WINDOWS-1252"},
    {"ansi_x3.4-1968", "WINDOWS-1252"},
    {"iso646-us", "WINDOWS-1252"},
    {"csascii", "WINDOWS-1252"},
    {"iso-8859-9", "WINDOWS-1254"},
    {"iso8859-9", "WINDOWS-1254"},
    {"latin5", "WINDOWS-1254"},
    {"tis-620", "CP874"},
    {"iso-8859-11", "CP874"},
    {"windows-874", "CP874"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"unicode-1-1-utf-7", "UTF-7"},
    {"x-mac-roman", "MACINTOSH"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
};

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD
// An unfinished character is never longer than this; more is invalid input.
constexpr std::size_t MaxPending = 16;
constexpr std::size_t MaxCharsetName = 64;

const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

// Letters and digits alone, in lower case: senders write one charset as "KOI8-R", "koi8_r"
// and "koi8r", "UTF-8" and "utf8".
std::string NormalisedName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

// The registry's names of the charset that name (normalised) is one of; none when the
// registry does not know it. Where two records share a normalised name, the first wins.
std::span<const std::string_view> RegistryNamesOf(const std::string& normalised) {
    static const std::unordered_map<std::string, std::size_t> recordOf = [] {
        std::unordered_map<std::string, std::size_t> map;
        for (std::size_t r = 0; r + 1 < std::size(CharsetRecordStarts); ++r) {
            for (std::size_t i = CharsetRecordStarts[r]; i < CharsetRecordStarts[r + 1]; ++i)
                map.try_emplace(NormalisedName(CharsetNames[i]), r);
        }
        return map;
    }();
    const auto found = recordOf.find(normalised);
    if (found == recordOf.end()) return {};
    const std::size_t r = found->second;
    return std::span<const std::string_view>(CharsetNames)
        .subspan(CharsetRecordStarts[r], CharsetRecordStarts[r + 1] - CharsetRecordStarts[r]);
}

// The converter's name that CharsetAliases gives the charset name (normalised) or one of
// its registry names; "" when none does.
std::string_view AliasOf(const std::string& normalised) {
    static const std::unordered_map<std::string, std::string_view> aliases = [] {
        std::unordered_map<std::string, std::string_view> map;
        for (const auto& [alias, name] : CharsetAliases)
            map.try_emplace(NormalisedName(alias), name);
        return map;
    }();
    const auto direct = aliases.find(normalised);
    if (direct != aliases.end()) return direct->second;
    for (std::string_view registered : RegistryNamesOf(normalised)) {
        const auto found = aliases.find(NormalisedName(registered));
        if (found != aliases.end()) return found->second;
    }
    return {};
}

bool ConverterExists(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == NoConverter) return false;
    iconv_close(cd);
    return true;
}

// The first spelling of a label that the system's converter knows: as written, with "_" as
// "-", letters and digits alone, then each name the registry gives the same charset. A label
// "x-name" is tried as "name" as well. The label itself when none is known.
std::string KnownSpelling(const std::string& label) {
    std::vector<std::string> labels{label};
    if (label.size() > 2 && label.starts_with("x-")) labels.push_back(label.substr(2));
    for (const std::string& candidate : labels) {
        const std::string normalised = NormalisedName(candidate);
        if (const std::string_view alias = AliasOf(normalised); !alias.empty())
            return std::string(alias);
        std::string dashed = candidate;
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        for (const std::string& spelling : {candidate, dashed, normalised})
            if (ConverterExists(spelling)) return spelling;
        for (std::string_view registered : RegistryNamesOf(normalised))
            if (ConverterExists(std::string(registered))) return std::string(registered);
    }
    return label;
}

// The name handed to the converter; empty for a name that is not a plain charset name
// (the converter is never asked about paths or options). Labels once resolved are kept per
// thread, up to a bound: they are few in practice, and a flood of made-up labels only
// costs lookups.
std::string ConverterName(std::string_view charset) {
    constexpr std::size_t MaxKeptLabels = 64;
    const std::string key = TRkCharsetConverter::Key(charset);
    if (key.empty() || key.size() > MaxCharsetName) return {};
    for (char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == ':' || c == '+' || c == '(' || c == ')';
        if (!plain) return {};
    }
    thread_local std::unordered_map<std::string, std::string> resolved;
    if (const auto found = resolved.find(key); found != resolved.end()) return found->second;
    std::string name = KnownSpelling(key);
    if (resolved.size() < MaxKeptLabels) resolved.emplace(key, name);
    return name;
}

// Opening a converter loads the charset's module and closing it unloads it again, so
// converters are kept open per thread and lent out by name. A converter comes back reset
// to its initial state, whatever the text it converted ended with.
// Converters kept per thread; beyond this many charsets the least recently used is closed.
constexpr std::size_t MaxCachedConverters = 8;

class TConverterCache {
public:
    ~TConverterCache() {
        for (const TEntry& entry : entries_)
            if (entry.cd != NoConverter) iconv_close(entry.cd);
    }

    // A converter from the named charset to UTF-8; NoConverter when the system has none.
    iconv_t Take(const std::string& name) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->name != name) continue;
            const iconv_t cd = it->cd;
            entries_.erase(it);
            return cd;
        }
        return iconv_open("UTF-8", name.c_str());
    }

    void Give(std::string name, iconv_t cd) {
        if (cd != NoConverter) iconv(cd, nullptr, nullptr, nullptr, nullptr);
        entries_.push_back({std::move(name), cd});
        if (entries_.size() <= MaxCachedConverters) return;
        // The least recently returned goes.
        if (entries_.front().cd != NoConverter) iconv_close(entries_.front().cd);
        entries_.erase(entries_.begin());
    }

private:
    struct TEntry {
        std::string name;
        iconv_t cd;
    };
    std::vector<TEntry> entries_;
};

thread_local TConverterCache Converters;

// Language and territory of a locale name such as "zh_CN.UTF-8@euro".
std::pair<std::string, std::string> LocaleParts(std::string_view locale) {
    const std::size_t end = locale.find_first_of(".@");
    locale = locale.substr(0, end);
    const std::size_t sep = locale.find('_');
    if (sep == std::string_view::npos) return {LowerCaseText(locale), ""};
    return {LowerCaseText(locale.substr(0, sep)), UpperCaseText(locale.substr(sep + 1))};
}

std::string UserLocale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

}  // namespace

const std::span<const std::string_view> CharsetNameTable(CharsetNames);

TRkHeaderCharsetSettings SystemHeaderCharsetSettings() {
    const auto [language, territory] = LocaleParts(UserLocale());
    if (language == "zh")
        return {bit8, 'B', territory == "CN" || territory == "SG" ? "GB2312" : "Big5"};
    if (language == "ja") return {iso2022jp, 'B', "ISO-2022-JP"};
    if (language == "ko") return {bit8, 'B', "csEUCKR"};
    if (language == "ru") return {bit8, 'B', "KOI8-R"};
    if (language == "uk") return {bit8, 'B', "windows-1251"};
    return {bit8, 'Q', "ISO-8859-1"};
}

std::string SystemHeaderCharset() { return SystemHeaderCharsetSettings().CharSet; }

std::string TRkCharsetConverter::Key(std::string_view charset) {
    return LowerCaseText(TrimText(charset.substr(0, charset.find('*'))));
}

TRkCharsetConverter::TRkCharsetConverter(std::string_view charset)
    : cd_(NoConverter), name_(ConverterName(charset)) {
    if (!name_.empty()) cd_ = Converters.Take(name_);
}

TRkCharsetConverter::~TRkCharsetConverter() {
    if (!name_.empty()) Converters.Give(std::move(name_), cd_);
}

void TRkCharsetConverter::Convert(std::string_view bytes, std::string& out) {
    if (!Known()) {
        out.append(bytes);
        return;
    }
    if (pending_.empty()) {
        Run(bytes, out);
        return;
    }
    std::string joined = std::move(pending_);
    pending_.clear();
    joined.append(bytes);
    Run(joined, out);
}

void TRkCharsetConverter::Run(std::string_view bytes, std::string& out) {
    char* in = const_cast<char*>(bytes.data());  // the converter only reads its input
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        const std::size_t used = out.size();
        out.resize(used + inLeft * 4 + 16);
        char* to = out.data() + used;
        std::size_t toLeft = out.size() - used;
        const std::size_t result = iconv(cd_, &in, &inLeft, &to, &toLeft);
        const int error = errno;
        out.resize(static_cast<std::size_t>(to - out.data()));
        if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        if (error == EINVAL && inLeft <= MaxPending) {
            pending_.assign(in, inLeft);
            return;
        }
        out.append(Replacement);
        ++in;
        --inLeft;
    }
}

void TRkCharsetConverter::Finish(std::string& out) {
    if (!Known()) return;
    if (!pending_.empty()) out.append(Replacement);
    pending_.clear();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
}

std::string CharsetToUTF8(std::string_view bytes, std::string_view charset) {
    TRkCharsetConverter converter(charset);
    std::string out;
    converter.Convert(bytes, out);
    converter.Finish(out);
    return out;
}

}  // namespace rook

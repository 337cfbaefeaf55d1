#include "message/RkEMailAddress.h"

#include <algorithm>

#include "common/RkGlobal.h"
#include "message/RkCoderHeader.h"

namespace rook {

namespace {

// Specials of one address outside quotes, comments and the address itself.
constexpr std::string_view ItemSpecials = "(\"< @\t";
// Specials of an address list outside quotes and comments.
constexpr std::string_view ListSpecials = ":;(\", \t<>";

std::string Escaped(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c == '\\' || c == '"') result += '\\';
        result += c;
    }
    return result;
}

// Removes the blanks and control characters at both ends of text[from..].
void TrimFrom(std::string& text, std::size_t from) {
    while (text.size() > from && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    std::size_t first = from;
    while (first < text.size() && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    text.erase(from, first - from);
}

// The text being parsed with the cut-and-delete operations both parsers use; p is the
// 1-based position, in what is left, of the special character found. Deleting only moves
// the start, so a long value is parsed in linear time.
class TRest {
public:
    explicit TRest(std::string text) : text_(std::move(text)) {}

    int Find(std::string_view chars) const {
        const std::size_t p = text_.find_first_of(chars, start_);
        return p == std::string::npos ? 0 : static_cast<int>(p - start_) + 1;
    }
    char At(int p) const { return text_[start_ + static_cast<std::size_t>(p - 1)]; }
    std::size_t Size() const { return text_.size() - start_; }
    // Characters 1..n of what is left (clipped to its end).
    std::string Head(int n) const { return text_.substr(start_, static_cast<std::size_t>(n)); }
    void Drop(int n) { start_ = std::min(text_.size(), start_ + static_cast<std::size_t>(n)); }
    void TrimLeft() {
        while (start_ < text_.size() && static_cast<unsigned char>(text_[start_]) <= ' ') ++start_;
    }
    std::string Text() const { return text_.substr(start_); }
    std::string_view View() const { return std::string_view(text_).substr(start_); }

private:
    std::string text_;
    std::size_t start_ = 0;
};

// The state of the one-address parser.
struct TItemParse {
    std::string& name;
    std::string& address;
    TRest rest;
    int depth = 0;
    bool inQuote = false;
    bool inAddress = false;
    bool bracketed = false;
    bool atSeen = false;
    std::size_t quoteStart = 0;  // where the open quoted string's text begins in its target
    // The name's size just after the blank that follows a quoted word of it: that blank
    // separates the word from the next one ('"First" M. Last') and goes when none follows.
    std::size_t blankAfterQuote = std::string::npos;
    bool closedQuote = false;  // the last step closed a quoted string

    std::string_view NextSpecials() const {
        if (depth > 0) return "()\\";
        if (inQuote) return "\"\\";
        if (atSeen) return bracketed ? ".>(" : ".( <";
        if (inAddress) return "\"(@>";
        return ItemSpecials;
    }

    void Step(int p) {
        switch (rest.At(p)) {
            case ' ':
            case '\t':
                if (p == 1) {
                    if (closedQuote && !bracketed && !inAddress) {
                        name += ' ';
                        blankAfterQuote = name.size();
                    }
                    closedQuote = false;
                    rest.Drop(1);
                    return;
                }
                if (atSeen) {
                    address += TrimText(rest.Head(p - 1));
                } else {
                    name += rest.Head(p);
                }
                rest.Drop(p);
                return;
            case '(':
                ++depth;
                if (p > 1) {
                    if (inAddress) {
                        address += TrimText(rest.Head(p - 1));
                    } else if (depth == 1) {
                        name += rest.Head(p - 1);
                    }
                }
                rest.Drop(p);
                return;
            case ')':
                --depth;
                rest.Drop(p);
                return;
            case '"':
                if (inQuote) {
                    // The quoted text is trimmed as a whole, so that a blank next to a
                    // quoted-pair inside it stays.
                    std::string& target = bracketed ? address : name;
                    target += rest.Head(p - 1);
                    TrimFrom(target, std::min(quoteStart, target.size()));
                    rest.Drop(p);
                    inQuote = false;
                    closedQuote = true;
                    return;
                } else {
                    inQuote = true;
                    quoteStart = (bracketed ? address : name).size();
                    rest.Drop(1);
                }
                return;
            case '<':
                // 'alice@x.org <bob@y.org>': the address is the bracketed one, and what came
                // before it, an address or not, is only its display name.
                if (inAddress) {
                    name += address;
                    address.clear();
                    atSeen = false;
                }
                if (p > 1) name += rest.Head(p - 1);
                name = TrimText(name);
                bracketed = true;
                inAddress = true;
                rest.Drop(p);
                SkipRoute();
                return;
            case '>':
                inAddress = false;
                atSeen = false;
                address += TrimText(rest.Head(p - 1));
                rest.Drop(p);
                return;
            case '@':
                atSeen = true;
                if (!inAddress) {
                    ERkEmailParseError::RaiseIfTrue(bracketed, RSEMailAtOutsideAddress);
                    inAddress = true;
                }
                address += rest.Head(p);
                rest.Drop(p);
                return;
            case '.':
                if (bracketed) {
                    address += TrimText(rest.Head(p - 1)) + ".";
                    rest.Drop(p);
                    rest.TrimLeft();
                } else {
                    address += rest.Head(p);
                    rest.Drop(p);
                }
                return;
            case '\\':
                if (inQuote && static_cast<std::size_t>(p) < rest.Size()) {
                    (inAddress ? address : name) += rest.Head(p - 1) + rest.At(p + 1);
                } else if (inQuote) {
                    (inAddress ? address : name) += rest.Head(p - 1);
                }
                rest.Drop(p + 1);
                return;
            default:
                rest.Drop(p);
                return;
        }
    }

    // An obsolete route before the address ('<@a.org,@b.org:u@c.org>', RFC 5322 section
    // 4.4) names relays, not the mailbox: it is left out.
    void SkipRoute() {
        if (rest.Size() == 0 || rest.At(1) != '@') return;
        const int end = rest.Find(":>");
        if (end > 0 && rest.At(end) == ':') rest.Drop(end);
    }

    void Run() {
        for (int p = rest.Find(ItemSpecials); p > 0; p = rest.Find(NextSpecials())) {
            const bool afterQuote = closedQuote;
            Step(p);
            if (afterQuote) closedQuote = false;
        }
        if (inAddress && !bracketed) address += TrimText(rest.Text());
        if (name.size() == blankAfterQuote) name.pop_back();
    }
};

}  // namespace

int FirstPosOfAny(std::string_view chars, std::string_view text) {
    const std::size_t p = text.find_first_of(chars);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

int FirstPosNotIn(std::string_view chars, std::string_view text) {
    const std::size_t p = text.find_first_not_of(chars);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string StripCharsAtEnds(std::string_view chars, std::string_view text) {
    const std::size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return "";
    const std::size_t last = text.find_last_not_of(chars);
    return std::string(text.substr(first, last - first + 1));
}

// ---- TRkEMailAddressItem -------------------------------------------------------------------

TRkEMailAddressItem::TRkEMailAddressItem(TCollection* collection) : TCollectionItem(collection) {}

void TRkEMailAddressItem::Assign(const TPersistent& source) {
    if (const auto* other = dynamic_cast<const TRkEMailAddressItem*>(&source)) {
        address_ = other->address_;
        name_ = other->name_;
        return;
    }
    TCollectionItem::Assign(source);
}

std::string TRkEMailAddressItem::FormattedAddress() const {
    if (address_.empty()) return name_.empty() ? "" : "<>";
    const std::size_t at = address_.rfind('@');
    const std::string local = at == std::string::npos ? address_ : address_.substr(0, at);
    const std::string domain = at == std::string::npos ? "" : address_.substr(at);
    const int p = FirstPosNotIn(AtomChars, local);
    if (p > 0 && local[static_cast<std::size_t>(p - 1)] != '.') {
        return "<\"" + Escaped(local) + "\"" + domain + ">";
    }
    return name_.empty() ? local + domain : "<" + local + domain + ">";
}

std::string TRkEMailAddressItem::Text() const {
    if (name_.empty() || name_ == UpperCaseText(address_)) return FormattedAddress();
    if (FirstPosNotIn(NameChars, name_) == 0) return name_ + " " + FormattedAddress();
    return "\"" + Escaped(name_) + "\" " + FormattedAddress();
}

void TRkEMailAddressItem::SetText(std::string_view value) {
    address_.clear();
    name_.clear();
    std::string text = TrimText(value);
    if (text.empty()) return;
    if (FirstPosOfAny(ItemSpecials, text) == 0) {
        address_ = std::move(text);
        return;
    }
    TItemParse{name_, address_, TRest(std::move(text))}.Run();
}

void TRkEMailAddressItem::SetTextLeniently(std::string_view value) {
    try {
        SetText(value);
    } catch (const ERkEmailParseError&) {
        // Name and Address keep what was parsed before the fault.
    }
}

std::string TRkEMailAddressItem::Domain() const {
    const std::size_t at = address_.rfind('@');
    return at == std::string::npos ? "" : address_.substr(at + 1);
}

void TRkEMailAddressItem::SetDomain(std::string_view value) {
    const std::size_t at = address_.find('@');
    address_ = address_.substr(0, at) + "@" + std::string(value);
}

std::string TRkEMailAddressItem::User() const {
    const std::size_t at = address_.rfind('@');
    return at == std::string::npos ? "" : address_.substr(0, at);
}

void TRkEMailAddressItem::SetUser(std::string_view value) {
    const std::size_t at = address_.find('@');
    address_ =
        std::string(value) + "@" + (at == std::string::npos ? address_ : address_.substr(at + 1));
}

// ---- TRkEMailAddressList -------------------------------------------------------------------

TRkEMailAddressList::TRkEMailAddressList(TPersistent* owner)
    : TOwnedCollection(owner, [](TCollection* c) { return new TRkEMailAddressItem(c); }) {}

TRkEMailAddressItem* TRkEMailAddressList::Add() {
    return static_cast<TRkEMailAddressItem*>(TOwnedCollection::Add());
}

TRkEMailAddressItem* TRkEMailAddressList::Items(int index) const {
    return static_cast<TRkEMailAddressItem*>(TOwnedCollection::Items(index));
}

void TRkEMailAddressList::ParseAddressList(std::string_view text) { Parse(text, false); }

void TRkEMailAddressList::ParseAddressListLeniently(std::string_view text) { Parse(text, true); }

void TRkEMailAddressList::DecodeDisplayNames() {
    for (int i = 0; i < Count(); ++i) {
        TRkEMailAddressItem* item = Items(i);
        item->SetName(DecodeEncodedWords(item->Name()));
    }
}

void TRkEMailAddressList::AddParsed(std::string_view text, bool lenient) {
    TRkEMailAddressItem* item = Add();
    if (lenient) {
        item->SetTextLeniently(text);
    } else {
        item->SetText(text);
    }
    const std::string formatted = TrimText(item->Text());
    if (formatted.empty() || formatted == "<>") Delete(item->Index());
}

namespace {

// How far the checks for a missing comma look: longer than any address (RFC 5321 allows
// 254 characters), and a bound, so that a long value is still parsed in linear time.
constexpr std::size_t MailboxLookahead = 512;

// Whether what follows (after blanks) starts another mailbox rather than continuing this one:
// text holding an "@" between other characters before the next comma or semicolon, and
// not starting with a comment, a bracketed address or a list separator.
bool StartsMailbox(const TRest& rest) {
    std::string_view next = rest.View();
    next.remove_prefix(std::min(next.size(), next.find_first_not_of(" \t\r\n")));
    next = next.substr(0, MailboxLookahead);
    if (next.empty() || std::string_view("(<,;>").find(next[0]) != std::string_view::npos)
        return false;
    const std::string_view mailbox = next.substr(0, next.find_first_of(",;"));
    const std::size_t at = mailbox.find('@');
    return at != std::string_view::npos && at > 0 && at + 1 < mailbox.size();
}

// Whether the mailbox text collected so far is a bare address ('a@b.org '), nothing else.
bool EndsBareAddress(std::string_view collected) {
    const std::size_t end = collected.find_last_not_of(" \t\r\n");
    if (end >= MailboxLookahead) return false;  // also for blanks alone (npos)
    const std::string item = TrimText(collected.substr(0, end + 1));
    return item.find('@') != std::string::npos &&
           item.find_first_of(" \t\"(<>") == std::string::npos;
}

}  // namespace

void TRkEMailAddressList::Parse(std::string_view text, bool lenient) {
    Clear();
    if (TrimText(text).empty()) return;
    TRest rest{std::string(text)};
    int p = rest.Find(ListSpecials);
    if (p == 0) {
        AddParsed(TrimLeftText(rest.Text()), lenient);
        return;
    }
    std::string collected;
    int depth = 0;
    bool inQuote = false;
    while (p > 0) {
        switch (rest.At(p)) {
            case ' ':
            case '\t':
                collected += rest.Head(p);
                rest.Drop(p);
                // The whole run of blanks at once, so that the look below is made once.
                while (rest.Size() > 0 && (rest.At(1) == ' ' || rest.At(1) == '\t')) {
                    collected += rest.At(1);
                    rest.Drop(1);
                }
                // 'a@b.org c@d.org': a bare address and a blank end a mailbox when another
                // mailbox follows without the comma between them.
                if (EndsBareAddress(collected) && StartsMailbox(rest)) {
                    AddParsed(collected, lenient);
                    collected.clear();
                }
                break;
            case '"':
                collected += rest.Head(p);
                rest.Drop(p);
                inQuote = !inQuote;
                break;
            case '<': {
                collected += rest.Head(p);
                rest.Drop(p);
                // The commas and colon of an obsolete route ('<@a,@b:u@c>') split nothing.
                const int end = rest.Size() > 0 && rest.At(1) == '@' ? rest.Find(">") : 0;
                if (end > 0) {
                    collected += rest.Head(end - 1);
                    rest.Drop(end - 1);
                }
                break;
            }
            case '>':
                collected += rest.Head(p);
                rest.Drop(p);
                // 'A <a@b.org> B <b@c.org>': a bracketed address ends its mailbox.
                if (StartsMailbox(rest)) {
                    AddParsed(collected, lenient);
                    collected.clear();
                }
                break;
            case '(':
                collected += rest.Head(p);
                rest.Drop(p);
                ++depth;
                break;
            case ')':
                collected += rest.Head(p);
                rest.Drop(p);
                --depth;
                break;
            case ',':
                collected += rest.Head(p - 1);
                AddParsed(collected, lenient);
                collected.clear();
                rest.Drop(p);
                break;
            case ':':
                // A group name is dropped; its members follow.
                rest.Drop(p);
                collected.clear();
                break;
            case ';':
                collected += rest.Head(p - 1);
                if (!TrimText(collected).empty()) AddParsed(TrimLeftText(collected), lenient);
                // Blanks alone carry nothing into the next address.
                collected.clear();
                rest.Drop(p);
                break;
            case '\\':
                collected += rest.Head(p + 1);
                rest.Drop(p + 1);
                break;
        }
        if (depth > 0) {
            p = rest.Find("(\\)");
        } else if (inQuote) {
            p = rest.Find("\"\\");
        } else {
            p = rest.Find(ListSpecials);
        }
    }
    if (!TrimText(collected).empty() || !TrimText(rest.Text()).empty()) {
        AddParsed(TrimLeftText(collected + rest.Text()), lenient);
    }
}

}  // namespace rook

#pragma once
// E-mail addresses: one address with its display name (TRkEMailAddressItem) and the
// addresses of one header (TRkEMailAddressList), parsed from and formatted to header text.
#include <string>
#include <string_view>

#include "common/Classes.h"
#include "common/RkException.h"

namespace rook {

RK_DECLARE_EXCEPTION(ERkEmailParseError, ERkException);

inline constexpr const char* RSEMailAtOutsideAddress = "@ Outside address";

// Characters of an atom; a local part made of them (and dots) needs no quotes.
inline constexpr std::string_view AtomChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~";
// Characters of a display name that needs no quotes.
inline constexpr std::string_view NameChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~ ";

// Smallest 1-based position in text of any character of chars; 0 when none occurs.
int FirstPosOfAny(std::string_view chars, std::string_view text);
// 1-based position of the first character of text that is not in chars; 0 when none.
int FirstPosNotIn(std::string_view chars, std::string_view text);
// text without the characters of chars at its start and end.
std::string StripCharsAtEnds(std::string_view chars, std::string_view text);

class TRkEMailAddressItem : public TCollectionItem {
public:
    // A stand-alone item, or one that joins collection.
    explicit TRkEMailAddressItem(TCollection* collection = nullptr);
    std::string ClassName() const override { return "TRkEMailAddressItem"; }

    // Copies Address and Name from another address item.
    void Assign(const TPersistent& source) override;

    const std::string& Address() const { return address_; }
    void SetAddress(std::string value) { address_ = std::move(value); }
    const std::string& Name() const { return name_; }
    void SetName(std::string value) { name_ = std::move(value); }

    // Name and address as header text: 'John Doe <u@h.d>', '"Doe, John" <u@h.d>', 'u@h.d'.
    std::string Text() const;
    // Parses one address ('Name <addr>', '"Quoted" <addr>', 'addr (comment)', ...) into
    // Name and Address. Raises ERkEmailParseError "@ Outside address" for an "@" after a
    // closed angle-bracket address; the fields then keep what was parsed before it.
    void SetText(std::string_view value);
    // SetText for values from outside: a value the parser rejects keeps what it parsed.
    void SetTextLeniently(std::string_view value);

    // Part of Address after / before its last "@"; "" without one.
    std::string Domain() const;
    void SetDomain(std::string_view value);
    std::string User() const;
    void SetUser(std::string_view value);

    // The address as it appears in header text, angle brackets and quotes as needed.
    std::string FormattedAddress() const;

private:
    std::string address_;
    std::string name_;
};

// The addresses of one header. Owned by the message that created it.
class TRkEMailAddressList : public TOwnedCollection {
public:
    explicit TRkEMailAddressList(TPersistent* owner = nullptr);
    std::string ClassName() const override { return "TRkEMailAddressList"; }

    TRkEMailAddressItem* Add();
    TRkEMailAddressItem* Items(int index) const;

    // Replaces the items by the addresses of a header value: commas inside double quotes,
    // comments or an obsolete route ('<@a,@b:u@c>') do not split, group names ('Friends:
    // a, b;') are dropped, empty entries and '<>' are skipped. Two mailboxes that lack the
    // comma between them ('a@b c@d', 'A <a@b> B <b@c>') are two items. An ERkEmailParseError of an
    // item propagates; the items parsed before it stay.
    void ParseAddressList(std::string_view text);
    // The same, but an item the parser rejects keeps what it could parse and the rest of
    // the text is still read. For header values that come from outside.
    void ParseAddressListLeniently(std::string_view text);
    // Decodes the encoded words in every item's Name. Called after parsing, so that
    // decoded text (an encoded ",", "<" or "@") can never split, add or change an address.
    void DecodeDisplayNames();

private:
    void Parse(std::string_view text, bool lenient);
    void AddParsed(std::string_view text, bool lenient);
};

}  // namespace rook

#include "common/Classes.h"

#include <algorithm>
#include <cstring>

#include "common/SysUtils.h"

namespace rook {

namespace {

[[noreturn]] void RaiseListIndex(int index) {
    throw ERangeError("List index out of bounds (" + std::to_string(index) + ")");
}

bool SameAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && LowerCaseText(a) == LowerCaseText(b);
}

}  // namespace

void TPersistent::Assign(const TPersistent& source) {
    throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

// ---- TComponent -------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) {
    if (owner) owner->InsertChild(this);
}

TComponent::~TComponent() {
    // Tell everyone linked to us; they drop their references.
    while (!freeNotifies_.empty()) {
        TComponent* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        auto& theirs = other->freeNotifies_;
        theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
        other->Notification(this, TOperation::opRemove);
    }
    // Owned children go with their owner.
    while (!components_.empty()) delete components_.back();
    if (owner_) owner_->RemoveChild(this);
}

void TComponent::InsertChild(TComponent* child) {
    components_.push_back(child);
    child->owner_ = this;
    Notification(child, TOperation::opInsert);
}

void TComponent::RemoveChild(TComponent* child) {
    components_.erase(std::remove(components_.begin(), components_.end(), child),
                      components_.end());
    child->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* other) {
    if (!other || other == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end())
        freeNotifies_.push_back(other);
    auto& theirs = other->freeNotifies_;
    if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* other) {
    if (!other) return;
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), other),
                        freeNotifies_.end());
    auto& theirs = other->freeNotifies_;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

// ---- collections --------------------------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

TCollectionItem::~TCollectionItem() {
    if (collection_) collection_->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* collection) {
    if (collection_ == collection) return;
    if (collection_) collection_->RemoveItem(this);
    if (collection) collection->InsertItem(this);
}

int TCollectionItem::Index() const {
    if (!collection_) return -1;
    const auto& items = collection_->items_;
    return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

TCollection::TCollection(TItemFactory factory) : factory_(std::move(factory)) {}

TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::Add() {
    // The item joins this collection in its constructor.
    return factory_(this);
}

TCollectionItem* TCollection::Items(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndex(index);
    return items_[static_cast<std::size_t>(index)];
}

void TCollection::Delete(int index) { delete Items(index); }

void TCollection::Clear() {
    // The items leave the list before they go, so that no deletion searches the list.
    std::vector<TCollectionItem*> items;
    items.swap(items_);
    for (TCollectionItem* item : items) item->collection_ = nullptr;
    for (auto item = items.rbegin(); item != items.rend(); ++item) delete *item;
}

void TCollection::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TCollection*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    if (other == this) return;
    Clear();
    for (TCollectionItem* item : other->items_) Add()->Assign(*item);
}

void TCollection::InsertItem(TCollectionItem* item) {
    items_.push_back(item);
    item->collection_ = this;
}

void TCollection::RemoveItem(TCollectionItem* item) {
    // An item is listed once; the last one, the usual case, goes without a search.
    if (!items_.empty() && items_.back() == item) {
        items_.pop_back();
    } else {
        items_.erase(std::find(items_.begin(), items_.end(), item));
    }
    item->collection_ = nullptr;
}

// ---- TStringList --------------------------------------------------------------------------

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseListIndex(index);
}

const std::string& TStringList::Strings(int index) const {
    CheckIndex(index);
    return lines_[static_cast<std::size_t>(index)];
}

void TStringList::SetStrings(int index, std::string value) {
    CheckIndex(index);
    lines_[static_cast<std::size_t>(index)] = std::move(value);
}

int TStringList::Add(std::string line) {
    lines_.push_back(std::move(line));
    return Count() - 1;
}

void TStringList::Insert(int index, std::string line) {
    if (index < 0 || index > Count()) RaiseListIndex(index);
    lines_.insert(lines_.begin() + index, std::move(line));
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    lines_.erase(lines_.begin() + index);
}

void TStringList::AddStrings(const TStringList& other) {
    if (&other == this) {
        std::vector<std::string> copy = lines_;
        lines_.insert(lines_.end(), copy.begin(), copy.end());
        return;
    }
    lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
}

void TStringList::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TStringList*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    if (other != this) lines_ = other->lines_;
}

int TStringList::IndexOf(std::string_view line) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& l = lines_[static_cast<std::size_t>(i)];
        if (caseSensitive_ ? l == line : SameAscii(l, line)) return i;
    }
    return -1;
}

std::string TStringList::Text() const {
    std::size_t size = 0;
    for (const auto& l : lines_) size += l.size() + 2;
    std::string text;
    text.reserve(size);
    for (const auto& l : lines_) {
        text += l;
        text += "\r\n";
    }
    return text;
}

void TStringList::SetText(std::string_view text) {
    lines_.clear();
    const char* at = text.data();
    const char* const end = at + text.size();
    // The next LF is looked for again only once it is passed, so that text broken by CRs
    // alone is still read in one pass.
    const char* lf = nullptr;
    while (at < end) {
        if (lf == nullptr || lf < at) {
            const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
            lf = found ? static_cast<const char*>(found) : end;
        }
        const void* cr = std::memchr(at, '\r', static_cast<std::size_t>(lf - at));
        const char* stop = cr ? static_cast<const char*>(cr) : lf;
        lines_.emplace_back(at, static_cast<std::size_t>(stop - at));
        if (stop == end) break;
        at = stop + 1;
        if (*stop == '\r' && at < end && *at == '\n') ++at;
    }
}

std::string TStringList::Names(int index) const {
    const std::string& line = Strings(index);
    const auto p = line.find(nameValueSeparator_);
    return p == std::string::npos ? std::string() : line.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const {
    const std::string& line = Strings(index);
    const auto p = line.find(nameValueSeparator_);
    return p == std::string::npos ? std::string() : line.substr(p + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& line = lines_[static_cast<std::size_t>(i)];
        const auto p = line.find(nameValueSeparator_);
        if (p == std::string::npos) continue;
        const std::string_view lineName(line.data(), p);
        if (caseSensitive_ ? lineName == name : SameAscii(lineName, name)) return i;
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const {
    const int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view name, std::string_view value) {
    const int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::string line = std::string(name) + nameValueSeparator_ + std::string(value);
    if (i >= 0)
        lines_[static_cast<std::size_t>(i)] = std::move(line);
    else
        Add(std::move(line));
}

}  // namespace rook

#pragma once
// Runtime layer: persistent objects, components with ownership and removal notification,
// collections of items, and the string list.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/SysUtils.h"

namespace rook {

// An object that can copy another of a compatible class.
class TPersistent {
public:
    virtual ~TPersistent() = default;
    // Copies source into this object; the base raises EConvertError
    // "Cannot assign a <source class> to a <this class>".
    virtual void Assign(const TPersistent& source);
    virtual std::string ClassName() const { return "TPersistent"; }
};

enum class TOperation { opInsert, opRemove };

// A component has an owner that destroys it, owned children, a name, a loading state,
// and tells registered components when it is destroyed.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string ClassName() const override { return "TComponent"; }

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(index); }

    // Asks to be told (Notification with opRemove) when other is destroyed; mutual.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);

    // Loading state: the component is being read from a stored form, or lives in a designer.
    bool Loading() const { return loading_; }
    bool Designing() const { return designing_; }
    void SetLoading(bool value) { loading_ = value; }
    void SetDesigning(bool value) { designing_ = value; }
    // Called when loading ends.
    virtual void Loaded() { loading_ = false; }

protected:
    // Told when a component this one is linked to is inserted or removed.
    virtual void Notification(TComponent* component, TOperation operation);

private:
    void InsertChild(TComponent* child);
    void RemoveChild(TComponent* child);

    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    bool loading_ = false;
    bool designing_ = false;
};

class TCollection;

// An item of a collection: knows its collection and its index there, leaves the
// collection when destroyed.
class TCollectionItem : public TPersistent {
public:
    explicit TCollectionItem(TCollection* collection);
    ~TCollectionItem() override;
    TCollectionItem(const TCollectionItem&) = delete;
    TCollectionItem& operator=(const TCollectionItem&) = delete;

    std::string ClassName() const override { return "TCollectionItem"; }
    TCollection* Collection() const { return collection_; }
    void SetCollection(TCollection* collection);
    int Index() const;
    virtual std::string DisplayName() const { return ClassName(); }

private:
    friend class TCollection;
    TCollection* collection_ = nullptr;
};

// A list of items that it owns; items are made by the item factory.
class TCollection : public TPersistent {
public:
    using TItemFactory = std::function<TCollectionItem*(TCollection*)>;

    explicit TCollection(TItemFactory factory);
    ~TCollection() override;
    TCollection(const TCollection&) = delete;
    TCollection& operator=(const TCollection&) = delete;

    std::string ClassName() const override { return "TCollection"; }

    // Creates a new item of the item class at the end.
    TCollectionItem* Add();
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises ERangeError "List index out of bounds (%d)".
    TCollectionItem* Items(int index) const;
    void Delete(int index);
    void Clear();
    // Copies: clears, then adds one item per source item and assigns it.
    void Assign(const TPersistent& source) override;
    virtual TPersistent* Owner() const { return nullptr; }

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* item);
    void RemoveItem(TCollectionItem* item);

    TItemFactory factory_;
    std::vector<TCollectionItem*> items_;
};

// A collection that belongs to an owner (a component or another persistent object).
class TOwnedCollection : public TCollection {
public:
    TOwnedCollection(TPersistent* owner, TItemFactory factory)
        : TCollection(std::move(factory)), owner_(owner) {}
    std::string ClassName() const override { return "TOwnedCollection"; }
    TPersistent* Owner() const override { return owner_; }

private:
    TPersistent* owner_;
};

// An unsorted list of text lines (duplicates allowed, 0-based) with name=value access.
class TStringList : public TPersistent {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}
    TStringList(const TStringList& other) = default;
    TStringList& operator=(const TStringList& other) = default;
    ~TStringList() override = default;

    std::string ClassName() const override { return "TStringList"; }

    int Count() const { return static_cast<int>(lines_.size()); }
    bool Empty() const { return lines_.empty(); }
    // Index access raises ERangeError "List index out of bounds (%d)".
    const std::string& Strings(int index) const;
    void SetStrings(int index, std::string value);
    const std::string& operator[](int index) const { return Strings(index); }
    int Add(std::string line);
    void Insert(int index, std::string line);
    void Delete(int index);
    virtual void Clear() { lines_.clear(); }
    void AddStrings(const TStringList& other);
    void Assign(const TPersistent& source) override;
    // First index of an exactly equal line (ignoring ASCII case unless CaseSensitive), or -1.
    int IndexOf(std::string_view line) const;

    // Whole text: lines joined, each followed by CR LF. Setting splits at CR LF, lone CR
    // or lone LF; a final line break adds no empty line.
    std::string Text() const;
    void SetText(std::string_view text);

    // name=value lines (NameValueSeparator, '=' by default).
    char NameValueSeparator() const { return nameValueSeparator_; }
    void SetNameValueSeparator(char c) { nameValueSeparator_ = c; }
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool value) { caseSensitive_ = value; }
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    int IndexOfName(std::string_view name) const;
    std::string Values(std::string_view name) const;
    // Replaces the value of the first line of that name, adds one when absent, deletes the
    // line when value is empty.
    void SetValues(std::string_view name, std::string_view value);

    const std::vector<std::string>& Lines() const { return lines_; }
    std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
    std::vector<std::string>::const_iterator end() const { return lines_.end(); }

private:
    void CheckIndex(int index) const;

    std::vector<std::string> lines_;
    char nameValueSeparator_ = '=';
    bool caseSensitive_ = false;
};

}  // namespace rook

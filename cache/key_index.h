// KeyIndex: a hash index beside a cache's vector, for O(1) lookups that keep
// the container-order semantics of a linear scan.
//
// Each key keeps the positions of all its items in container order, so one
// index answers "first" (a scan from the front), "last" (a scan from the end)
// and "all of them" (a scan that collects). Find() answers in the order the
// index was built with; FindFirst/FindLast/FindAll ask explicitly.
//
// Appends update the index in O(1); a changed key of one item is moved with
// KeyChanged(); removals shift positions, so callers Rebuild() after them
// (they are rare next to lookups). Keys for which the optional `skip`
// predicate holds are not indexed (an empty token, which no lookup may find).
// Not thread-safe: guarded by the owning cache's lock.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace brivel::cache {

enum class IndexOrder { kFirst, kLast };

// What a container of items (cache/indexed_items.h) needs of each of its
// indexes, whatever their key type.
template <typename Item>
class ItemIndex {
 public:
  virtual ~ItemIndex() = default;
  virtual void Clear() = 0;
  virtual void Rebuild(const std::vector<Item>& items) = 0;
  virtual void Appended(const Item& item, size_t pos) = 0;
  virtual void ItemChanged(const Item& before, const Item& after, size_t pos) = 0;
};

template <typename Item, typename Key = std::string, typename Hash = std::hash<Key>>
class KeyIndex final : public ItemIndex<Item> {
 public:
  using KeyOf = std::function<Key(const Item&)>;
  using Skip = std::function<bool(const Key&)>;

  KeyIndex(KeyOf key_of, IndexOrder order = IndexOrder::kFirst, Skip skip = {})
      : key_of_(std::move(key_of)), order_(order), skip_(std::move(skip)) {}

  void Clear() override { map_.clear(); }

  void Rebuild(const std::vector<Item>& items) override {
    map_.clear();
    map_.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) Appended(items[i], i);
  }

  // Records the item just appended at position `pos`.
  // REQUIRES: `pos` is beyond every position already indexed.
  void Appended(const Item& item, size_t pos) override { Insert(key_of_(item), pos); }

  // The item at `pos` had the key `old_key` and now has key_of_(item).
  void KeyChanged(const Key& old_key, const Item& item, size_t pos) {
    Key new_key = key_of_(item);
    if (new_key == old_key) return;
    Erase(old_key, pos);
    Insert(std::move(new_key), pos);
  }
  // The item at `pos` was `before` and is now `after`.
  void ItemChanged(const Item& before, const Item& after, size_t pos) override {
    KeyChanged(key_of_(before), after, pos);
  }

  std::optional<size_t> Find(const Key& key) const {
    return order_ == IndexOrder::kFirst ? FindFirst(key) : FindLast(key);
  }
  std::optional<size_t> FindFirst(const Key& key) const {
    const auto* p = Positions(key);
    if (p == nullptr) return std::nullopt;
    return p->front();
  }
  std::optional<size_t> FindLast(const Key& key) const {
    const auto* p = Positions(key);
    if (p == nullptr) return std::nullopt;
    return p->back();
  }
  // Every position of the key, ascending (empty when none).
  const std::vector<size_t>& FindAll(const Key& key) const {
    static const std::vector<size_t> kNone;
    const auto* p = Positions(key);
    return p == nullptr ? kNone : *p;
  }

  // Number of distinct keys indexed.
  size_t size() const { return map_.size(); }

 private:
  const std::vector<size_t>* Positions(const Key& key) const {
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }

  void Insert(Key key, size_t pos) {
    if (skip_ && skip_(key)) return;
    auto& v = map_[std::move(key)];
    v.insert(std::upper_bound(v.begin(), v.end(), pos), pos);
  }

  void Erase(const Key& key, size_t pos) {
    const auto it = map_.find(key);
    if (it == map_.end()) return;
    auto& v = it->second;
    const auto p = std::lower_bound(v.begin(), v.end(), pos);
    if (p != v.end() && *p == pos) v.erase(p);
    if (v.empty()) map_.erase(it);
  }

  KeyOf key_of_;
  IndexOrder order_;
  Skip skip_;
  std::unordered_map<Key, std::vector<size_t>, Hash> map_;
};

// Hash of a pair of texts, for composite keys such as (device code, meal code).
struct PairHash {
  size_t operator()(const std::pair<std::string, std::string>& p) const {
    const size_t a = std::hash<std::string>{}(p.first);
    return a ^ (std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

}  // namespace brivel::cache

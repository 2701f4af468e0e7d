// IndexedItems<Item>: a cache's container — its items by value in container
// order — together with the KeyIndex objects that must follow every change.
//
// Each change goes through here so that no index can fall behind: appends and
// in-place changes update the indexes in O(1) per index; removals rebuild
// them. Lookups answer copies (std::optional<Item>), never references.
// Every change also advances version(), so a reader can keep something built
// from the items (a list text) until they change.
// Not thread-safe: guarded by the owning cache's lock, except version(),
// which any thread may read without it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include "cache/key_index.h"

namespace brivel::cache {

template <typename Item>
class IndexedItems {
 public:
  // The indexes must outlive this container (they are members of the same cache).
  explicit IndexedItems(std::initializer_list<ItemIndex<Item>*> indexes = {}) : indexes_(indexes) {}
  IndexedItems(const IndexedItems&) = delete;
  IndexedItems& operator=(const IndexedItems&) = delete;

  void Attach(ItemIndex<Item>* index) {
    indexes_.push_back(index);
    index->Rebuild(items_);
  }

  const std::vector<Item>& items() const { return items_; }
  // Grows with every change of the items (never goes back).
  uint64_t version() const { return version_.load(std::memory_order_acquire); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Item& operator[](size_t pos) const { return items_[pos]; }

  std::optional<Item> CopyAt(std::optional<size_t> pos) const {
    if (!pos) return std::nullopt;
    return items_[*pos];
  }

  void Append(Item item) {
    Changed();
    items_.push_back(std::move(item));
    for (auto* index : indexes_) index->Appended(items_.back(), items_.size() - 1);
  }

  // Replaces the item at `pos` (the cache's Assign).
  void Replace(size_t pos, Item item) {
    Changed();
    std::swap(items_[pos], item);  // `item` now holds the old values
    for (auto* index : indexes_) index->ItemChanged(item, items_[pos], pos);
  }

  // Changes the item at `pos` in place through `change`.
  void Modify(size_t pos, const std::function<void(Item&)>& change) {
    Item changed = items_[pos];
    change(changed);
    Replace(pos, std::move(changed));
  }

  void RemoveAt(size_t pos) {
    Changed();
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
    Rebuild();
  }

  // Removes every item for which `pred` holds; returns how many went.
  size_t RemoveIf(const std::function<bool(const Item&)>& pred) {
    const size_t n = std::erase_if(items_, pred);
    if (n > 0) {
      Changed();
      Rebuild();
    }
    return n;
  }

  void Assign(std::vector<Item> items) {
    Changed();
    items_ = std::move(items);
    Rebuild();
  }

  void Clear() {
    Changed();
    items_.clear();
    for (auto* index : indexes_) index->Clear();
  }

 private:
  // A reader reads the version before it copies the items (under the lock),
  // so what it builds is never newer-labelled than what it read.
  void Changed() { version_.fetch_add(1, std::memory_order_acq_rel); }

  void Rebuild() {
    for (auto* index : indexes_) index->Rebuild(items_);
  }

  std::vector<Item> items_;
  std::vector<ItemIndex<Item>*> indexes_;
  std::atomic<uint64_t> version_{0};
};

}  // namespace brivel::cache

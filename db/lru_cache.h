// LruCache: a bounded map from statement text to a value (a translation, a
// prepared statement), dropping the least recently used entry when full.
//
// Lookups by string_view allocate nothing; Find and Insert are O(1) on average.
// `on_evict` runs for a value that leaves the cache (finalising a prepared
// statement); values still in the cache are released by the owner's
// destructor through Clear. Not thread-safe: each connection slot owns its
// caches.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace brivel::db {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

template <class V>
class LruCache {
 public:
  using Evict = std::function<void(V&)>;

  explicit LruCache(size_t limit, Evict on_evict = nullptr)
      : limit_(limit ? limit : 1), on_evict_(std::move(on_evict)) {}
  ~LruCache() { Clear(); }
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // The cached value, now the most recently used; nullptr when absent.
  V* Find(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  // Inserts (or replaces) the value of `key` and returns it.
  V& Insert(std::string key, V value) {
    Erase(key);
    if (order_.size() >= limit_) EvictOne();
    order_.emplace_front(std::move(key), std::move(value));
    index_.emplace(std::string_view(order_.front().first), order_.begin());
    return order_.front().second;
  }

  void Erase(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    auto node = it->second;
    index_.erase(it);
    if (on_evict_) on_evict_(node->second);
    order_.erase(node);
  }

  void Clear() {
    index_.clear();
    if (on_evict_) {
      for (auto& entry : order_) on_evict_(entry.second);
    }
    order_.clear();
  }

  size_t size() const { return order_.size(); }

 private:
  using Entry = std::pair<std::string, V>;

  void EvictOne() {
    auto last = std::prev(order_.end());
    index_.erase(std::string_view(last->first));
    if (on_evict_) on_evict_(last->second);
    order_.erase(last);
  }

  size_t limit_;
  Evict on_evict_;
  std::list<Entry> order_;  // most recently used first
  // Keys view the strings held by `order_` (list nodes never move).
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator, TextHash, std::equal_to<>> index_;
};

}  // namespace brivel::db

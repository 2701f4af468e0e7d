// ItemList<Item>: a cache over one IndexedItems container — the reads every
// cache offers (Count, Items, Snapshot, Clear) and the shared load frame.
//
// A cache derives from it and attaches its KeyIndexes to items_ in its
// constructor; every change of items_ goes through IndexedItems, so no index
// falls behind.
//
// Thread safety: the public operations take the cache's lock; derived caches
// touch items_ only under it.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "cache/indexed_items.h"
#include "cache/obj_base.h"

namespace brivel::cache {

template <typename Item>
class ItemList : public TObjBase {
 public:
  void Clear() override {
    Guard g = Lock();
    items_.Clear();
  }

  size_t Count() const {
    Guard g = Lock();
    return items_.size();
  }

  // A copy of the item at `Index`; nullopt when there is none.
  std::optional<Item> Items(size_t Index) const {
    Guard g = Lock();
    if (Index >= items_.size()) return std::nullopt;
    return items_[Index];
  }

  // Grows with every change of the items; read without the lock. Read it
  // before Snapshot(): a text built from the snapshot may then be reused while
  // the version stays the same.
  uint64_t Version() const { return items_.version(); }

  // A copy of every item, in container order.
  std::vector<Item> Snapshot() const {
    Guard g = Lock();
    return items_.items();
  }

 protected:
  // The usual load (TObjBase::LoadRows) into items_: `read_row` fills a new
  // item from one row. After a failed query the container keeps its items;
  // after an exception while reading it holds the rows read so far (the last
  // as far as it was read).
  bool LoadItems(std::string_view sql, const db::Params& params, THSLog& log, std::string_view fail_text,
                 std::string_view err_label, const std::function<void(const db::DataSet&, size_t, Item&)>& read_row) {
    Guard g = Lock();
    std::vector<Item> rows;
    bool replaced = false;
    const bool ok = LoadRows(
        sql, params, log, fail_text, err_label,
        [&] {
          replaced = true;
          rows.reserve(DataSet.RecordCount());
        },
        [&](const db::DataSet& ds, size_t r) {
          rows.emplace_back();
          read_row(ds, r, rows.back());
        });
    if (replaced) items_.Assign(std::move(rows));
    return ok;
  }

  IndexedItems<Item> items_;
};

}  // namespace brivel::cache

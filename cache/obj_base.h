// TObjBase: the base of every cache — its re-entrant lock and its DataSet.
//
// The cache pattern: a cache owns its items by value in a std::vector kept in
// load order (the order is observable: "first in container order" lookups,
// lists sent to terminals), guarded by the cache's own recursive mutex `FCS`.
// Lookups never hand out references into the container; they return copies
// (std::optional<Item>), and writers pass a changed copy back. Hot lookups use
// KeyIndex (cache/key_index.h) beside the vector.
//
// Every operation that reads or changes the container or `DataSet` holds the
// lock for its whole duration, including the database round trip. A thread may
// nest operations of the same cache. An operation of one cache may call a
// lookup of another only from the consuming cache towards TDishes, TMeals,
// TNuDishs or TMachines, never the reverse.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/spin_lock.h"
#include "db/data_set.h"
#include "db/pool.h"

namespace brivel::cache {

class TObjBase {
 public:
  TObjBase() = default;
  virtual ~TObjBase() = default;
  TObjBase(const TObjBase&) = delete;
  TObjBase& operator=(const TObjBase&) = delete;

  // Empties the container under the lock.
  virtual void Clear() = 0;

 protected:
  using Guard = std::unique_lock<std::recursive_mutex>;
  // Lookups on the I/O threads hold it briefly: spin before sleeping.
  Guard Lock() const { return SpinGuard(FCS); }

  // The shared load frame: under the lock, runs `sql` into DataSet; on failure
  // logs `fail_text` to `log` at debug level and returns false (the container
  // keeps its contents). Otherwise calls `clear` and then `read_row` for each
  // row in order; an exception while reading logs "<err_label> Err - <what>"
  // at debug level and gives false, keeping the rows read so far.
  bool LoadRows(std::string_view sql, const db::Params& params, THSLog& log, std::string_view fail_text,
                std::string_view err_label, const std::function<void()>& clear,
                const std::function<void(const db::DataSet&, size_t row)>& read_row);

  // Write-through helpers: run the statement through the process-wide pool.
  static bool Exec(std::string_view sql, const db::Params& params);
  static bool ExecPro(std::string_view sp, const std::vector<db::NamedParam>& in, std::string& ret);

  mutable std::recursive_mutex FCS;
  db::DataSet DataSet;  // guarded by FCS: the result of the cache's last query
};

}  // namespace brivel::cache

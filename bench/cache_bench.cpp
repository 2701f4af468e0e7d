// The tag registry on the weighing path: TRFIDs::LocateByID from two threads
// over 100 000 tags, and a full reload of those tags from SQLite (query,
// rebuild of list and index, dump file).
//
// Run by hand: build/bench/cache_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache/rfids.h"
#include "db/pool.h"

namespace {

constexpr int kTags = 100000;

std::string Uid(int i) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "E2%014X", i * 2654435761u);
  return buf;
}

// A program folder with a SQLite database of kTags tags, installed as the
// process-wide pool; built once for the whole run.
struct Canteen {
  Canteen() {
    char tmpl[] = "/tmp/brivel_cache_bench_XXXXXX";
    folder = mkdtemp(tmpl);
    setenv("BRIVEL_HOME", folder.c_str(), 1);
    const auto file = folder / "brivel.db";
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA synchronous=OFF; CREATE TABLE T_B_RfidTag (fKeyID INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "fUID NVARCHAR(50) NOT NULL, fClassCode INTEGER NOT NULL DEFAULT 0); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO T_B_RfidTag (fUID, fClassCode) VALUES (?, ?)", -1, &st, nullptr);
    for (int i = 0; i < kTags; ++i) {
      uids.push_back(Uid(i));
      sqlite3_bind_text(st, 1, uids.back().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 2, i % 12);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    brivel::db::TDBConfig config;
    config.DriverID = "SQLite";
    config.Database = file.string();
    brivel::db::SetGSQLConnPool(std::make_unique<brivel::db::TSQLConnPool>(config, folder));
    tags.LoadFromDB({}, true);
  }
  ~Canteen() {
    brivel::db::SetGSQLConnPool(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  std::filesystem::path folder;
  std::vector<std::string> uids;
  brivel::cache::TRFIDs tags;
};

Canteen& TheCanteen() {
  static Canteen c;
  return c;
}

void BM_TagLocateByID(benchmark::State& state) {
  Canteen& c = TheCanteen();
  // Each thread walks the tags from its own offset, one miss in 16.
  size_t i = static_cast<size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    const size_t k = i++ % c.uids.size();
    benchmark::DoNotOptimize(c.tags.LocateByID((k & 15) == 0 ? std::string("MISSING") : c.uids[k]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TagLocateByID)->Threads(1)->Threads(2)->UseRealTime();

void BM_TagFullReload(benchmark::State& state) {
  Canteen& c = TheCanteen();
  for (auto _ : state) {
    if (!c.tags.LoadFromDB({}, true)) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * kTags);
}
BENCHMARK(BM_TagFullReload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

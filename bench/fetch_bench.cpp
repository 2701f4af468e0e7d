// The upstream fetches at canteen scale: 5 000 dishes from the catalogue
// platform (17 pages) and 2 000 terminals from the prepose server, both from
// the in-process fakes, into a SQLite canteen. While a fetch runs, a second
// thread keeps looking up (dishes by code, terminals by token) as terminal
// requests do; the counters report the slowest lookup seen during the fetch.
//
// Run by hand: build/bench/fetch_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/run_para.h"
#include "cache/dishes.h"
#include "cache/machines.h"
#include "db/pool.h"
#include "platform/conn_link.h"
#include "tests/fakes/fake_catalogue.h"
#include "tests/fakes/fake_face_platform.h"

namespace {

using brivel::cache::TDishes;
using brivel::cache::TMachines;

// 5000 dishes at 300 per page make 17 pages: 16 full ones and a last one of 200 rows.
constexpr int kDishes = 5000;
constexpr int kTerminals = 2000;
constexpr int kPageSize = 300;

// One catalogue row as JSON text; for i = 31 the code is D100031 and the price 6.5 (5 + 31 % 30,
// then ".5").
std::string DishRow(int i) {
  const std::string code = "D" + std::to_string(100000 + i);
  return R"({"goodscode":")" + code + R"(","id":"g)" + std::to_string(i) + R"(","goodsname":"菜品)" +
         std::to_string(i) + R"(","unit":"份","price":)" + std::to_string(5 + i % 30) +
         R"(.5,"typeid":"1","typename":"热菜","smalltypeid":"11","smalltypename":"炒菜","picurl":"http://img/)" + code +
         R"(.jpg","barcode":""})";
}

// A JSON array of all 2000 terminals, ids 1000 + i and serials SN0 to SN1999; the reversed form
// lists the same terminals in the opposite order, so only the order differs between answers.
std::string TerminalsAnswer(bool reversed) {
  std::vector<int> order(kTerminals);
  for (int i = 0; i < kTerminals; ++i) order[i] = reversed ? kTerminals - 1 - i : i;
  std::string data = "[";
  for (const int i : order) {
    // After the opening bracket alone the size is 1, so a comma goes before every element but the
    // first.
    if (data.size() > 1) data += ",";
    data += R"({"id":")" + std::to_string(1000 + i) + R"(","sn":"SN)" + std::to_string(i) + R"(","name":"餐台)" +
            std::to_string(i) + R"(","minLoad":500,"maxLoad":40000,"earlyLoad":5000})";
  }
  return data + "]";
}

// A program folder with an empty SQLite canteen, the fakes and a client pool.
struct Setting {
  // The catalogue fake is built with the same application id, keys and company code that are
  // copied into para below.
  Setting() : catalogue({"app-1", "0123456789ABCDEF01234567", "s1gnK3y", "C01"}), link(0) {
    char tmpl[] = "/tmp/brivel_fetch_bench_XXXXXX";
    folder = mkdtemp(tmpl);
    setenv("BRIVEL_HOME", folder.c_str(), 1);
    const auto file = folder / "brivel.db";
    std::ifstream in(std::filesystem::path(BRIVEL_SCHEMA_DIR) / "sqlite.sql", std::ios::binary);
    std::ostringstream script;
    script << in.rdbuf();
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // The whole schema script runs inside one transaction on a fresh database file.
    sqlite3_exec(db, ("BEGIN;" + script.str() + "\nCOMMIT;").c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    brivel::db::TDBConfig config;
    config.DriverID = "SQLite";
    config.Database = file.string();
    // Installs the pool process-wide; the destructor uninstalls it before the folder is removed.
    brivel::db::SetGSQLConnPool(std::make_unique<brivel::db::TSQLConnPool>(config, folder));

    std::vector<std::string> pages;
    // Splits the 5000 rows into pages of kPageSize; std::min stops the last page at row 4999.
    for (int first = 0; first < kDishes; first += kPageSize) {
      std::string rows = "[";
      for (int i = first; i < std::min(kDishes, first + kPageSize); ++i) {
        if (rows.size() > 1) rows += ",";
        rows += DishRow(i);
      }
      pages.push_back(rows + "]");
    }
    catalogue.SetPagedRows("goods/getGoodsForct", pages);

    para.url_dishs = catalogue.BaseUrl();
    para.comid = "C01";
    para.deskey = "0123456789ABCDEF01234567";
    para.signkey = "s1gnK3y";
    para.applyid = "app-1";
    para.Url_Prepose = prepose.BaseUrl();
    para.iSslVerify = 1;
    // The link reads its settings from para, so every field above must be set before this call.
    link.InitParam(para);
  }
  ~Setting() {
    brivel::db::SetGSQLConnPool(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  std::filesystem::path folder;
  brivel::fakes::FakeCataloguePlatform catalogue;
  brivel::fakes::FakePreposeServer prepose;
  brivel::TRunPara para;
  brivel::TConnLink link;
};

// Built on first use and shared by both benchmarks, so the fakes and the database outlive each
// run.
Setting& TheSetting() {
  static Setting s;
  return s;
}

// Runs `lookup` in a loop on another thread until Stop(); then Max() is the
// slowest single lookup and Percentile(p) the p-th percentile, in
// microseconds.
class Prober {
 public:
  template <typename Fn>
  explicit Prober(Fn lookup)
      : thread_([this, lookup](std::stop_token stop) {
          uint64_t n = 0;
          while (!stop.stop_requested()) {
            const auto t0 = std::chrono::steady_clock::now();
            lookup(n++);
            // Duration of one lookup in whole microseconds, stored as 32 bits.
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
            us_.push_back(static_cast<int32_t>(us));
          }
        }) {}
  // Stop must come before Max, Percentile or Count: it joins the thread, so nothing writes us_ any
  // more, then sorts the samples those readers index.
  void Stop() {
    thread_.request_stop();
    thread_.join();
    std::sort(us_.begin(), us_.end());
  }
  int64_t Max() const { return us_.empty() ? 0 : us_.back(); }
  // Index is p/100 of the last position, truncated; with 1001 samples, p = 99 reads position 990.
  int64_t Percentile(double p) const {
    return us_.empty() ? 0 : us_[static_cast<size_t>(p / 100.0 * static_cast<double>(us_.size() - 1))];
  }
  size_t Count() const { return us_.size(); }

 private:
  std::vector<int32_t> us_;  // written by the thread only, read after Stop
  // Declared after us_, so the vector exists when the thread starts, and destroyed before it; the
  // jthread's destructor requests stop and joins, so the thread never outlives the samples.
  std::jthread thread_;
};

// The slowest lookup over the same time without a fetch: what the busy
// machine's scheduler alone costs a lookup.
template <typename Fn>
int64_t IdleSlowestUs(Fn lookup) {
  // Probes for 300 ms with no fetch running, giving a baseline for the slowest lookup.
  Prober prober(lookup);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  prober.Stop();
  return prober.Max();
}

void BM_DishCatalogueFetch(benchmark::State& state) {
  Setting& s = TheSetting();
  TDishes dishes;
  int64_t worst = 0;
  int64_t p99 = 0;
  uint64_t lookups = 0;
  for (auto _ : state) {
    // A fresh prober per fetch, started before the fetch so lookups overlap the whole reload;
    // codes cycle through all 5000 dishes.
    Prober prober([&dishes](uint64_t n) {
      benchmark::DoNotOptimize(dishes.LocateByID("D" + std::to_string(100000 + n % kDishes)));
    });
    if (!dishes.GetFromHttpPost3(s.link, s.para)) state.SkipWithError("dish fetch failed");
    prober.Stop();
    // Worst and p99 keep the highest value across all iterations, not an average.
    worst = std::max(worst, prober.Max());
    p99 = std::max(p99, prober.Percentile(99));
    lookups += prober.Count();
  }
  // Measured after all fetches, against the loaded dishes.
  state.counters["slowest_idle_us"] = static_cast<double>(IdleSlowestUs([&dishes](uint64_t n) {
    benchmark::DoNotOptimize(dishes.LocateByID("D" + std::to_string(100000 + n % kDishes)));
  }));
  state.counters["dishes"] = static_cast<double>(dishes.Count());
  state.counters["lookups"] = static_cast<double>(lookups);
  state.counters["p99_lookup_us"] = static_cast<double>(p99);
  state.counters["slowest_lookup_us"] = static_cast<double>(worst);
}
BENCHMARK(BM_DishCatalogueFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_TerminalFetch(benchmark::State& state) {
  Setting& s = TheSetting();
  TMachines machines;
  s.prepose.SetData("getBuffets", TerminalsAnswer(false));
  // A first fetch outside the loop fills the terminals so tokens can be made for every serial.
  if (!machines.GetFromHttpPrepose(s.link, s.para)) state.SkipWithError("first terminal fetch failed");
  std::vector<std::string> tokens;
  for (int i = 0; i < kTerminals; ++i) tokens.push_back(machines.CreateToken("SN" + std::to_string(i)));
  int64_t worst = 0;
  int64_t p99 = 0;
  uint64_t lookups = 0;
  bool reversed = true;
  for (auto _ : state) {
    // Building the 2000-terminal answer is left out of the timing; only the fetch counts.
    state.PauseTiming();
    s.prepose.SetData("getBuffets", TerminalsAnswer(reversed));
    // Alternating the order each iteration makes every fetch meet the terminals in a different
    // order from the last one.
    reversed = !reversed;
    state.ResumeTiming();
    Prober prober(
        [&](uint64_t n) { benchmark::DoNotOptimize(machines.LocateItemByHttpToken(tokens[n % kTerminals])); });
    if (!machines.GetFromHttpPrepose(s.link, s.para)) state.SkipWithError("terminal fetch failed");
    prober.Stop();
    worst = std::max(worst, prober.Max());
    p99 = std::max(p99, prober.Percentile(99));
    lookups += prober.Count();
  }
  // Every token survived the reordered answers.
  size_t found = 0;
  // Counts the tokens that still resolve after all the reordered fetches; reported as tokens_kept.
  for (const auto& t : tokens) found += machines.LocateItemByHttpToken(t) ? 1 : 0;
  state.counters["slowest_idle_us"] = static_cast<double>(IdleSlowestUs(
      [&](uint64_t n) { benchmark::DoNotOptimize(machines.LocateItemByHttpToken(tokens[n % kTerminals])); }));
  state.counters["terminals"] = static_cast<double>(machines.Count());
  state.counters["tokens_kept"] = static_cast<double>(found);
  state.counters["lookups"] = static_cast<double>(lookups);
  state.counters["p99_lookup_us"] = static_cast<double>(p99);
  state.counters["slowest_lookup_us"] = static_cast<double>(worst);
}
// Five fixed iterations, each a full fetch measured in milliseconds.
BENCHMARK(BM_TerminalFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

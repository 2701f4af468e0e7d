// The terminal register on the device-API paths: TMachines::LocateItemByHttpToken
// (every request of a dining table) over 2 000 terminals, and the device list
// (TMachines::GetDevicesList) of 2 000 terminals in 20 groups with on-line
// state from the live register, current dishes and stock rows; and a
// reconnect storm of the live register (every terminal drops its connection
// and registers again on a new one), whose CPU per terminal must not grow
// with the number of terminals.
//
// Run by hand: build/bench/terminals_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/method_skeleton.h"
#include "base/clock.h"
#include "cache/lives.h"
#include "cache/machines.h"
#include "cache/stocks.h"
#include "db/initdb.h"
#include "db/pool.h"
#include "db/sqlite_procedures.h"

namespace {

using namespace brivel;
using namespace brivel::cache;

constexpr int kTerminals = 2000;
constexpr int kGroups = 20;

// DeviceIsLine as the run context decides it: every terminal of the device
// has a live entry at most 20 s old; the list may be kept while neither the
// live register nor the stock changes (the dishes here never do).
class Source : public DeviceListSource {
 public:
  Source(const TMachines& machines, const Tslives& lives, const TStocks& stocks)
      : machines_(machines), lives_(lives), stocks_(stocks) {}

  bool DeviceIsLine(const std::string& code) const override { return DeviceIsLineAt(code, Clock().Now(), nullptr); }
  bool DeviceIsLineAt(const std::string& code, DateTime now, DateTime* stays_until) const override {
    std::vector<std::string> posids;
    if (!machines_.LocatePosidsBydeviceCode(code, &posids) || posids.empty()) return false;
    DateTime until = DateTime::FromMs(INT64_MAX - kOnLineWindowMs);
    for (const auto& p : posids) {
      const auto e = lives_.locateByPosid(p);
      if (!e || now.MsSince(e->FlastLiveTime) > kOnLineWindowMs) return false;
      until = std::min(until, e->FlastLiveTime);
    }
    if (stays_until != nullptr) *stays_until = until.AddMs(kOnLineWindowMs);
    return true;
  }
  std::optional<uint64_t> ListVersion() const override { return lives_.Version() + stocks_.Version(); }
  std::optional<CurrentDishView> CurrentDish(const std::string& code) const override {
    const auto it = dishes.find(code);
    if (it == dishes.end()) return std::nullopt;
    return it->second;
  }
  std::optional<TStockItem> Stock(const std::string& dish, const std::string& code) const override {
    return stocks_.loadByDishIdAndPosid(dish, code);
  }

  std::unordered_map<std::string, CurrentDishView> dishes;

 private:
  const TMachines& machines_;
  const Tslives& lives_;
  const TStocks& stocks_;
};

// A SQLite canteen with kTerminals dining tables (device codes 1..2000,
// groups 1..20), one stock row per device, every terminal live, and a token
// for each; built once for the whole run.
struct Canteen {
  Canteen() : source(machines, lives, stocks) {
    db::RegisterBuiltinSqliteProcedures();
    char tmpl[] = "/tmp/brivel_terminals_bench_XXXXXX";
    folder = mkdtemp(tmpl);
    setenv("BRIVEL_HOME", folder.c_str(), 1);
    const auto schema = std::filesystem::path(__FILE__).parent_path().parent_path() / "db" / "schema";
    std::string err;
    if (!db::CreateSqliteDatabase(folder / "brivel.db", schema, false, err)) std::abort();
    db::TDBConfig config;
    config.DriverID = "SQLite";
    config.Database = (folder / "brivel.db").string();
    db::SetGSQLConnPool(std::make_unique<db::TSQLConnPool>(config, folder));

    auto& pool = db::GSQLConnPool();
    const std::string numbers =
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(kTerminals) + ") ";
    bool ok = pool.SQLExec("INSERT INTO T_B_DeviceDentified (fSnNum, FType, FPosid, FMatchId) " + numbers +
                               "SELECT 'SN' || x, 1, '' || x, x FROM n",
                           {}, false);
    ok = ok && pool.SQLExec("INSERT INTO T_B_Match (FMatchID, FGroupID, FMatchName) " + numbers + "SELECT x, 1 + x % " +
                                std::to_string(kGroups) + ", 'table ' || x FROM n",
                            {}, false);
    ok = ok && pool.SQLExec("INSERT INTO T_B_RfidBoard (fDate, fPOSID, fDishID, fCount_Total, fCount_Surplus) " +
                                numbers + "SELECT ?, '' || x, 'D' || (x % 50), 30, 12 FROM n",
                            {Clock().Now().Format("yyyy-mm-dd")}, false);
    ok = ok && machines.LoadFromDB() && stocks.LoadFromDB();
    if (!ok || machines.Count() != kTerminals) std::abort();

    for (const auto& m : machines.Snapshot()) {
      tokens.push_back(machines.CreateToken(m.FSnNum));
      lives.AddBingPos(m.FPosId, static_cast<LinkHandle>(tokens.size()));
      source.dishes[m.FdeviceCode] = {"D" + std::to_string(std::stoi(m.FdeviceCode) % 50), "dish",
                                      Currency::FromCents(1250)};
    }
    for (int g = 1; g <= kGroups; ++g) groups.push_back(std::to_string(g));
  }
  ~Canteen() {
    db::SetGSQLConnPool(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  std::filesystem::path folder;
  TMachines machines;
  Tslives lives;
  TStocks stocks;
  Source source;
  std::vector<std::string> tokens;
  std::vector<std::string> groups;
};

// Built on first use, removed by main() after every benchmark has run.
Canteen* g_canteen = nullptr;

Canteen& TheCanteen() {
  static Canteen* c = g_canteen = new Canteen();
  return *c;
}

void BM_LocateItemByHttpToken(benchmark::State& state) {
  Canteen& c = TheCanteen();
  size_t i = static_cast<size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    auto m = c.machines.LocateItemByHttpToken(c.tokens[i++ % c.tokens.size()]);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocateItemByHttpToken)->Threads(1)->Threads(2)->UseRealTime();

void BM_LocateItemByHttpTokenMiss(benchmark::State& state) {
  Canteen& c = TheCanteen();
  const std::string unknown(32, 'f');
  for (auto _ : state) {
    auto m = c.machines.LocateItemByHttpToken(unknown);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LocateItemByHttpTokenMiss);

// `rebuilt`: a terminal changes before each call (its connection), so the list
// is built every time; otherwise the kept list answers.
void BM_GetDevicesList(benchmark::State& state) {
  Canteen& c = TheCanteen();
  const bool rebuilt = state.range(0) != 0;
  std::string out;
  size_t i = 0;
  for (auto _ : state) {
    if (rebuilt) c.machines.ClearIocpContext(std::to_string(1 + i++ % kTerminals));
    if (!c.machines.GetDevicesList(out, c.groups, c.source)) state.SkipWithError("GetDevicesList failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_GetDevicesList)->ArgName("rebuilt")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole answer of "brivel.devices.list" for the same register, as the
// method writes it: the list, the gateway envelope, its canonical text and
// signature, the log line's text (the token check and log file aside).
void BM_DevicesListAnswer(benchmark::State& state) {
  Canteen& c = TheCanteen();
  const bool rebuilt = state.range(0) != 0;
  const HttpRequest request("POST", "/gateway.do", "method=brivel.devices.list&biz_content=%7B%7D",
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
  HttpResponse response;
  size_t i = 0;
  for (auto _ : state) {
    if (rebuilt) c.machines.ClearIocpContext(std::to_string(1 + i++ % kTerminals));
    GatewayCall(request, response, "Qm4TrX7wPz2LkV9c", "获取设备列表", GatewayRecLog::kTokenAndBody, {},
                [&c](const GatewayCallInput&, GatewayAnswer& answer) {
                  const auto list = c.machines.DevicesList(c.groups, c.source);
                  if (!list || !list->canonical) return;
                  answer.private_text = std::shared_ptr<const CanonicalPiece>(list, &*list->canonical);
                  answer.code = "9000";
                  answer.msg = "SUCCESS";
                });
    benchmark::DoNotOptimize(response.body);
  }
  state.counters["bytes"] = static_cast<double>(response.body.size());
}
BENCHMARK(BM_DevicesListAnswer)->ArgName("rebuilt")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every one of `n` live terminals loses its connection (Tslives::DelPos, in an
// order unlike the registration order) and registers again on a new one
// (AddBingPos). Items are terminals: the time per item must stay flat as `n`
// grows.
void BM_ReconnectStorm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Tslives lives;
  std::vector<std::string> posids;
  for (int i = 0; i < n; ++i) posids.push_back(std::to_string(i + 1));
  uintptr_t next_handle = 1;
  std::vector<uintptr_t> handles(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    handles[static_cast<size_t>(i)] = next_handle++;
    lives.AddBingPos(posids[static_cast<size_t>(i)], handles[static_cast<size_t>(i)]);
  }
  for (auto _ : state) {
    // A stride coprime with n walks every terminal once, scattered.
    const size_t stride = 7919 % static_cast<size_t>(n) == 0 ? 1 : 7919;
    for (size_t k = 0, i = 0; k < static_cast<size_t>(n); ++k, i = (i + stride) % static_cast<size_t>(n)) {
      lives.DelPos(handles[i]);
    }
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      handles[i] = next_handle++;
      lives.AddBingPos(posids[i], handles[i]);
    }
  }
  if (lives.Count() != static_cast<size_t>(n)) state.SkipWithError("live register lost terminals");
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ReconnectStorm)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_canteen;  // the temporary program folder goes with it
  return 0;
}

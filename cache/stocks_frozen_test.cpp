// A database server that stops answering (a MariaDB frozen with SIGSTOP)
// costs the stock reload one failed call after the statement time-out; the
// stock lookups of every pricing answer never wait for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cache/stocks.h"
#include "db/pool.h"
#include "db/testing/mariadb_server.h"

namespace brivel::cache {
namespace {

// Lets a stopped server go on, whatever the test's outcome.
struct Thaw {
  int pid;
  ~Thaw() { kill(pid, SIGCONT); }
};

TEST(FrozenDatabaseTest, StockLookupsGoOnWhileTheReloadWaitsOutAFrozenServer) {
  // A server of this program's own: freezing the test command's shared one
  // would stall the test programs running beside this one.
  unsetenv("BRIVEL_TEST_MARIADB_PORT");
  std::string why;
  db::TDBConfig config = db::testing::CreateDatabase(&why);
  ASSERT_FALSE(config.Database.empty()) << why;
  const int pid = db::testing::OwnMariaDbPid();
  ASSERT_GT(pid, 0);
  config.ConnTimeOut = 1000;
  config.ExecTimeOut = 1000;
  db::SetGSQLConnPool(std::make_unique<db::TSQLConnPool>(config, "/tmp"));
  db::TSQLConnPool& pool = db::GSQLConnPool();
  ASSERT_TRUE(
      pool.SQLExec("CREATE TABLE T_B_RfidBoard (fDate DATETIME(3), fPOSID VARCHAR(50), fDishID VARCHAR(50), "
                   "fCount_Total INT, fCount_Sale INT, fCount_Reset INT, fCount_Surplus INT, fCount_Clear INT)",
                   {}, false));
  ASSERT_TRUE(pool.SQLExec("INSERT INTO T_B_RfidBoard VALUES (CURDATE(), '101', '100101', 10, 2, 0, 8, 0)", {}, false));
  TStocks stocks;
  ASSERT_TRUE(stocks.LoadFromDB());
  ASSERT_TRUE(stocks.loadByDishIdAndPosid("100101", "101"));

  {
    Thaw thaw{pid};
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    std::mutex mu;
    std::condition_variable cv;
    bool reloaded = false;
    bool reload_ok = true;
    std::thread reload([&] {
      const bool ok = stocks.LoadFromDB();
      std::lock_guard lk(mu);
      reload_ok = ok;
      reloaded = true;
      cv.notify_all();
    });
    // Lookups answer from the rows loaded before while the reload waits.
    int answered = 0;
    for (int i = 0; i < 1000; ++i) {
      const auto s = stocks.loadByDishIdAndPosid("100101", "101");
      if (s && s->fCount_Surplus == 8) ++answered;
    }
    {
      std::unique_lock lk(mu);
      EXPECT_FALSE(reloaded) << "the reload returned before the lookups: the server did not freeze";
      // The statement time-out ends the wait: a failed reload, not a hung thread.
      EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(60), [&] { return reloaded; }));
    }
    EXPECT_EQ(answered, 1000);
    kill(pid, SIGCONT);
    reload.join();
    EXPECT_FALSE(reload_ok);
  }
  // The old rows stayed; once the server answers again the next reload works.
  EXPECT_TRUE(stocks.loadByDishIdAndPosid("100101", "101"));
  EXPECT_TRUE(stocks.LoadFromDB());
  db::SetGSQLConnPool(nullptr);
  db::testing::DropDatabase(config);
}

}  // namespace
}  // namespace brivel::cache

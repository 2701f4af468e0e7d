// Acknowledged weighings survive crashes: pricing requests from several
// clients against the real binary, two kill -9 (the second while the database
// is locked by another process, so no write can go through), a restart; then
// every weighing answered "00" has its link row, none is booked twice, and
// the journal is empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/service_process.h"

namespace brivel::e2e {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kTable1 = "0C1A2B3C0001";  // device code 101
constexpr int kTags = 50000;
// Weighings answered in each phase before the kill.
constexpr size_t kAnswersPerPhase = 300;

// Tags D000000000000001 ... of tag class 1, one per weighing.
const std::string kManyTags = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(kTags) +
                              ") INSERT INTO T_B_RfidTag (fUID, fClassCode) SELECT printf('D%015d', i), 1 FROM n;";

std::string Member(const std::string& body, const char* name) {
  boost::system::error_code ec;
  const json::value v = json::parse(body, ec);
  const json::object* o = ec ? nullptr : v.if_object();
  const json::value* m = o ? o->if_contains(name) : nullptr;
  return m && m->is_string() ? std::string(m->get_string()) : std::string();
}

// Holds the SQLite database's write lock from this process: the service can
// read but every write waits out its busy timeout and fails.
class DatabaseLock {
 public:
  explicit DatabaseLock(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) == SQLITE_OK) {
      locked_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  }
  ~DatabaseLock() {
    if (locked_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  bool locked() const { return locked_; }

 private:
  sqlite3* db_ = nullptr;
  bool locked_ = false;
};

class DurabilityE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions options;
    options.fixture_sql = {kManyTags};
    // A write waiting for the lock gives up after 200 ms (and is retried).
    options.extra_ini = "[DB1]\niExecTimeOut=200\n";
    svc_ = std::make_unique<ServiceProcess>(options);
  }

  bool Start() {
    // The success line of the previous run must not count as this one's.
    std::error_code ec;
    fs::rename(svc_->home() / "log" / "SYS.log", svc_->home() / "log" / ("SYS.run" + std::to_string(++runs_) + ".log"),
               ec);
    if (!svc_->Start()) return false;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (SteadyClock::now() < deadline) {
      const HttpAnswer a =
          svc_->Post("/device.do",
                     DeviceForm("brivel.device.handshake", std::string("{\"sn\":\"") + kTable1 + "\",\"type\":129}"));
      token_ = Member(a.body, "token");
      if (!token_.empty()) return true;
    }
    return false;
  }

  // Clients price one new tag per request until `stop`; "00" answers are kept.
  void RunClients(std::atomic<bool>& stop, std::vector<std::thread>& threads) {
    for (int c = 0; c < 4; ++c) {
      threads.emplace_back([this, &stop] {
        while (!stop.load()) {
          const int n = next_tag_.fetch_add(1);
          if (n > kTags) return;
          char tag[32];
          std::snprintf(tag, sizeof tag, "D%015d", n);
          const std::string biz = "{\"token\":\"" + token_ + "\",\"tagcode\":\"" + tag +
                                  "\",\"metertype\":21,\"dishcode\":\"500102\",\"amount\":200}";
          const HttpAnswer a = svc_->Post("/device.do", DeviceForm("brivel.device.onmeter", biz));
          if (a.status == 200 && Member(a.body, "subcode") == "00") {
            std::lock_guard lk(mu_);
            answered_.insert(tag);
            more_.notify_all();
          }
        }
      });
    }
  }

  size_t Answered() {
    std::lock_guard lk(mu_);
    return answered_.size();
  }

  // Prices until `more` further weighings are answered, then kills the service
  // while the clients are still sending.
  void PriceAndKill(size_t more) {
    const size_t goal = Answered() + more;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    RunClients(stop, threads);
    {
      std::unique_lock lk(mu_);
      more_.wait_for(lk, std::chrono::seconds(60), [&] { return answered_.size() >= goal; });
    }
    svc_->Kill();
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_GE(Answered(), goal);
  }

  std::unique_ptr<ServiceProcess> svc_;
  std::string token_;
  int runs_ = 0;
  std::atomic<int> next_tag_{1};
  std::mutex mu_;
  std::condition_variable more_;
  std::set<std::string> answered_;
};

TEST_F(DurabilityE2eTest, EveryAnsweredWeighingHasItsLinkAfterTwoKills) {
  ASSERT_TRUE(Start()) << svc_->error();
  PriceAndKill(kAnswersPerPhase);

  ASSERT_TRUE(Start()) << svc_->error();
  {
    DatabaseLock lock(svc_->db_file());
    ASSERT_TRUE(lock.locked());
    PriceAndKill(kAnswersPerPhase);  // answered while nothing can be written
  }

  ASSERT_TRUE(Start()) << svc_->error();
  // What the locked database never took was waiting in the journal.
  EXPECT_TRUE(svc_->WaitForLog("SYS.log", "records waiting to be written"));
  const size_t answered = Answered();
  const std::string count_links = "SELECT COUNT(*) FROM T_B_RfidLink WHERE fUID LIKE 'D%'";
  const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
  while (std::stoul("0" + svc_->QueryScalar(count_links)) < answered && SteadyClock::now() < deadline) {
  }
  EXPECT_EQ(svc_->Stop(), 0);

  // 0 lost: every "00" has its row (requests cut off by a kill may have one too).
  std::set<std::string> rows;
  {
    const std::string all = svc_->QueryScalar("SELECT group_concat(fUID, ' ') FROM T_B_RfidLink WHERE fUID LIKE 'D%'");
    size_t from = 0;
    while (from < all.size()) {
      const size_t end = std::min(all.find(' ', from), all.size());
      rows.insert(all.substr(from, end - from));
      from = end + 1;
    }
  }
  size_t lost = 0;
  for (const auto& tag : answered_) lost += rows.count(tag) == 0 ? 1 : 0;
  EXPECT_EQ(lost, 0u) << "of " << answered << " answered";
  EXPECT_GE(rows.size(), answered);
  // 0 duplicated: each weighing booked one sale, even those replayed after a kill.
  EXPECT_EQ(svc_->QueryScalar("SELECT SUM(fCount_Sale) FROM T_B_RfidBoard WHERE fDishID = '500102' AND fPOSID = '101'"),
            std::to_string(rows.size()));
  // The journal is empty.
  size_t segments = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(svc_->home() / "journal" / "tag_link", ec)) {
    segments += e.path().extension() == ".seg" ? 1 : 0;
  }
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(segments, 0u);
}

}  // namespace
}  // namespace brivel::e2e

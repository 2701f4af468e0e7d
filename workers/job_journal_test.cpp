#include "workers/job_journal.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/log.h"
#include "cache/testing/test_db.h"

namespace brivel::workers {
namespace {

namespace fs = std::filesystem;

class JobJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.Exec("CREATE TABLE t_jtest (fSeq INTEGER, fData NVARCHAR(100))")); }

  JournalOptions Options() const {
    JournalOptions o;
    o.dir = db_.folder() / "journal" / "test";
    o.name = "test";
    o.run_threads = false;
    return o;
  }

  // Each record becomes a row of t_jtest, in the batch's transaction.
  std::unique_ptr<JobJournal> Make(JournalOptions o) {
    auto j = std::make_unique<JobJournal>(o, [](db::DbTransaction& tx, const std::vector<JournalRecord>& batch) {
      for (const auto& r : batch) {
        if (!tx.Exec("INSERT INTO t_jtest (fSeq, fData) VALUES (?, ?)",
                     {static_cast<int64_t>(r.seq), std::string(r.data)}))
          return false;
      }
      return true;
    });
    EXPECT_TRUE(j->Open());
    return j;
  }
  std::unique_ptr<JobJournal> Make() { return Make(Options()); }

  std::vector<std::string> Rows() {
    const auto ds = db_.Query("SELECT fData FROM t_jtest ORDER BY fSeq");
    std::vector<std::string> out;
    for (size_t i = 0; i < ds.RecordCount(); ++i) out.push_back(ds.AsString(i, "fData"));
    return out;
  }
  std::vector<fs::path> Segments() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Options().dir, ec)) {
      if (e.path().extension() == ".seg") out.push_back(e.path());
    }
    return out;
  }

  cache::testing::TestDatabase db_;
  ManualClock clock_{DateTime::Encode(2024, 5, 15, 11, 30)};
  ScopedClock scoped_{clock_};
};

TEST_F(JobJournalTest, RecordsAreWrittenInOneBatchAndThenLeaveTheJournal) {
  auto j = Make();
  for (const char* d : {"a", "b", "中"}) ASSERT_TRUE(j->Append(d));
  EXPECT_EQ(j->Pending(), 3u);
  EXPECT_EQ(Segments().size(), 1u);
  EXPECT_EQ(j->WriteDue(), 3u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "b", "中"}));
  EXPECT_EQ(j->Pending(), 0u);
  EXPECT_TRUE(Segments().empty());  // an idle journal holds no records
  EXPECT_EQ(j->Counters().written_total.load(), 3u);
  const auto mark = db_.Query("SELECT fSeq FROM t_s_job_mark WHERE fName = ?", {"test:" + j->Id()});
  ASSERT_EQ(mark.RecordCount(), 1u);
  EXPECT_EQ(mark.Get(0, 0).AsInteger(), 3);
}

TEST_F(JobJournalTest, RecordsWaitTheirStartDelay) {
  JournalOptions o = Options();
  o.start_delay_bound_ms = 300;
  auto j = Make(o);
  ASSERT_TRUE(j->Append("a"));
  clock_.Advance(299);
  EXPECT_EQ(j->WriteDue(), 1u);
  ASSERT_TRUE(j->Append("b"));
  EXPECT_EQ(j->WriteDue(true), 1u);  // a stop writes what waits at once
}

TEST_F(JobJournalTest, AnOutageKeepsTheRecordsUntilTheDatabaseIsBack) {
  auto j = Make();
  ASSERT_TRUE(j->Append("a"));
  ASSERT_TRUE(j->Append("b"));
  db_.GoDown();
  EXPECT_EQ(j->WriteDue(), 0u);
  EXPECT_EQ(j->WriteDue(), 0u);
  EXPECT_EQ(j->Pending(), 2u);
  EXPECT_EQ(j->Counters().failed_total.load(), 0u);  // the mark could not even be read yet
  db_.ComeBack();
  ASSERT_TRUE(j->Append("c"));
  EXPECT_EQ(j->WriteDue(), 3u);

  // A batch that fails half-way leaves nothing behind and is tried again whole.
  ASSERT_TRUE(j->Append("d"));
  ASSERT_TRUE(j->Append("e"));
  ASSERT_TRUE(
      db_.Exec("CREATE TRIGGER t_jtest_no_e BEFORE INSERT ON t_jtest WHEN NEW.fData = 'e' "
               "BEGIN SELECT RAISE(ABORT, 'no e'); END"));
  EXPECT_EQ(j->WriteDue(), 0u);
  EXPECT_EQ(j->Counters().failed_total.load(), 2u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(db_.Exec("DROP TRIGGER t_jtest_no_e"));
  EXPECT_EQ(j->WriteDue(), 2u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(JobJournalTest, ACrashBeforeTheWriteLosesNothing) {
  {
    auto j = Make();
    ASSERT_TRUE(j->Append("a"));
    ASSERT_TRUE(j->Append("b"));
  }  // gone without writing, as after a kill
  auto j = Make();
  EXPECT_EQ(j->Pending(), 2u);
  EXPECT_EQ(j->WriteDue(), 2u);
  ASSERT_TRUE(j->Append("c"));
  EXPECT_EQ(j->WriteDue(), 1u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "b", "c"}));
}

// A kill leaves the segment being filled at its allocated length, the rest
// zeros: its records come back and the zeros are no damage.
TEST_F(JobJournalTest, ASegmentLeftOpenByAKillReplaysWhole) {
  const fs::path saved = db_.folder() / "saved";
  {
    auto j = Make();
    ASSERT_TRUE(j->Append("a"));
    ASSERT_TRUE(j->Append("b"));
    ASSERT_EQ(Segments().size(), 1u);
    EXPECT_GE(fs::file_size(Segments()[0]), 4096u);
    fs::copy(Options().dir, saved);  // the files as the kill left them
  }
  fs::remove_all(Options().dir);
  fs::copy(saved, Options().dir);
  std::vector<std::string> errors;
  GSysLog().SetObserver([&](int level, std::string_view m) {
    if (level <= llError) errors.emplace_back(m);
  });
  auto j = Make();
  GSysLog().SetObserver(nullptr);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(j->Pending(), 2u);
  EXPECT_EQ(j->WriteDue(), 2u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "b"}));
}

// A disk without room for a new segment refuses the record; nothing is half
// written and the process lives on. (A file size limit fails the allocation
// as a full disk does; it limits every file of the process while in place.)
TEST_F(JobJournalTest, NoRoomForASegmentRefusesTheRecord) {
  auto j = Make();
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{1024, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  const bool appended = j->Append("a");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(appended);
  EXPECT_EQ(j->Counters().refused_total.load(), 1u);
  EXPECT_TRUE(Segments().empty());
  ASSERT_TRUE(j->Append("b"));
  EXPECT_EQ(j->WriteDue(), 1u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"b"}));
}

TEST_F(JobJournalTest, ACrashAfterTheCommitAppliesNothingTwice) {
  const fs::path saved = db_.folder() / "saved";
  {
    auto j = Make();
    ASSERT_TRUE(j->Append("a"));
    ASSERT_TRUE(j->Append("b"));
    ASSERT_TRUE(j->SyncNow());
    fs::copy(Options().dir, saved);  // the files as they were when the batch committed
    EXPECT_EQ(j->WriteDue(), 2u);
  }
  // The crash came before the checkpoint and the removal reached the disk.
  fs::remove_all(Options().dir);
  fs::copy(saved, Options().dir);
  auto j = Make();
  EXPECT_EQ(j->Pending(), 2u);
  EXPECT_EQ(j->WriteDue(), 0u);
  EXPECT_EQ(j->Pending(), 0u);
  ASSERT_TRUE(j->Append("c"));
  EXPECT_EQ(j->WriteDue(), 1u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(JobJournalTest, AJournalThatLostItsTailNeverSkipsNewWork) {
  // The database took records 1..100 of this journal, then a power loss took
  // the journal's last records and checkpoint.
  auto j = Make();
  ASSERT_TRUE(db_.Exec("INSERT INTO t_s_job_mark (fName, fSeq) VALUES (?, 100)", {"test:" + j->Id()}));
  ASSERT_TRUE(j->Append("new"));
  EXPECT_EQ(j->WriteDue(), 1u);
  ASSERT_TRUE(j->Append("newer"));
  EXPECT_EQ(j->WriteDue(), 1u);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"new", "newer"}));
  j.reset();
  EXPECT_EQ(Make()->Pending(), 0u);
}

TEST_F(JobJournalTest, ADamagedTailIsSkipped) {
  {
    auto j = Make();
    ASSERT_TRUE(j->Append("a"));
    ASSERT_TRUE(j->Append("b"));
  }
  ASSERT_EQ(Segments().size(), 1u);
  std::ofstream(Segments()[0], std::ios::app | std::ios::binary) << std::string("\x05\0\0\0garbage", 11);
  auto j = Make();
  EXPECT_EQ(j->Pending(), 2u);
  ASSERT_TRUE(j->Append("c"));  // into a new segment, never after the damage
  EXPECT_EQ(Segments().size(), 2u);
  EXPECT_EQ(j->WriteDue(), 3u);
  EXPECT_TRUE(Segments().empty());
}

TEST_F(JobJournalTest, SegmentsRollAndGoOnceWritten) {
  JournalOptions o = Options();
  o.segment_bytes = 16;  // every record in a file of its own
  o.max_batch = 2;
  auto j = Make(o);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(j->Append("record " + std::to_string(i) + " of some length"));
  EXPECT_EQ(Segments().size(), 6u);
  EXPECT_EQ(j->WriteDue(), 2u);
  EXPECT_EQ(Segments().size(), 4u);
  j.reset();
  j = Make(o);
  EXPECT_EQ(j->Pending(), 4u);
  while (j->WriteDue() > 0) {
  }
  EXPECT_EQ(Rows().size(), 6u);
  EXPECT_TRUE(Segments().empty());
}

TEST_F(JobJournalTest, RefusesWhenFullOrStopped) {
  JournalOptions o = Options();
  o.max_pending = 1;
  auto j = Make(o);
  EXPECT_TRUE(j->Append("a"));
  EXPECT_FALSE(j->Append("b"));
  j->Stop();
  EXPECT_FALSE(j->Append("c"));
  EXPECT_EQ(j->Counters().refused_total.load(), 2u);
}

TEST_F(JobJournalTest, ConcurrentAppendsAtBothLevelsKeepEveryRecordOnce) {
  for (JournalDurability level : {JournalDurability::kProcess, JournalDurability::kPowerLoss}) {
    JournalOptions o = Options();
    o.durability = level;
    o.segment_bytes = 4096;
    {
      auto j = Make(o);
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&j, t] {
          for (int i = 0; i < 200; ++i) EXPECT_TRUE(j->Append(std::to_string(t) + "/" + std::to_string(i)));
        });
      }
      for (auto& t : threads) t.join();
    }
    auto j = Make(o);
    EXPECT_EQ(j->Pending(), 800u);
    while (j->WriteDue() > 0) {
    }
    const auto rows = Rows();
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), 800u);
    ASSERT_TRUE(db_.Exec("DELETE FROM t_jtest"));
  }
}

TEST_F(JobJournalTest, TheWriterThreadWritesAndStopDrains) {
  JournalOptions o = Options();
  o.run_threads = true;
  auto j = Make(o);
  j->Start();
  ASSERT_TRUE(j->Append("a"));
  j->Stop();  // writes what waits before it returns
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(Segments().empty());
}

}  // namespace
}  // namespace brivel::workers

#include "workers/tag_write_jobs.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/program_folder.h"
#include "cache/testing/test_db.h"

namespace brivel::workers {
namespace {

constexpr const char* kRecord =
    R"({"POSID":"12","UID":"E001","DishID":"001","UnitPrice":18,"Measure":0.35,"TotalPrice":6.3})";

class TagWriteJobsTest : public ::testing::Test {
 protected:
  std::unique_ptr<WorkerPool> NewPool() {
    auto pool = std::make_unique<WorkerPool>(
        WorkerPoolOptions{0, WorkerPoolOptions::kMaxJobs, TagWriteSpoolFile(ProgramFolder())});
    RegisterTagWriteJobs(*pool, links_);
    pool->Start();
    return pool;
  }

  void ExpectLinkWritten() {
    const auto rows = db_.Query(
        "SELECT fPOSID, fDishID, fUnitPrice, fMeasure, fTotalPrice FROM T_B_RfidLink "
        "WHERE fUID = 'E001'");
    ASSERT_EQ(rows.RecordCount(), 1u);
    EXPECT_EQ(rows.AsString(0, "fPOSID"), "12");
    EXPECT_EQ(rows.AsString(0, "fDishID"), "001");
    EXPECT_EQ(rows.AsCurrency(0, "fUnitPrice"), Currency::FromInt(18));
    EXPECT_EQ(rows.AsCurrency(0, "fMeasure"), Currency::FromDouble(0.35));
    EXPECT_EQ(rows.AsCurrency(0, "fTotalPrice"), Currency::FromDouble(6.3));
  }

  cache::testing::TestDatabase db_;
  ManualClock clock_{DateTime::Encode(2024, 5, 15, 11, 30)};
  ScopedClock scoped_{clock_};
  cache::TRFIDLinks links_;
};

TEST_F(TagWriteJobsTest, WriteThatFailsWhileTheDatabaseIsDownLandsOnceItIsBack) {
  auto pool = NewPool();
  ASSERT_TRUE(PostTagWriteJob(*pool, kRecord, 120));
  db_.GoDown();
  clock_.Advance(120);
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_GE(pool->RunDueJobs(), 1u);  // more when a retry drew the delay 0
    EXPECT_EQ(pool->Pending(), 1u);     // queued again
    clock_.Advance(cache::TRFIDLinks::kDelayBoundMs);
  }
  db_.ComeBack();
  EXPECT_EQ(pool->RunDueJobs(), 1u);
  EXPECT_EQ(pool->Pending(), 0u);
  ExpectLinkWritten();
}

TEST_F(TagWriteJobsTest, LinkQueuedAtStopIsWrittenAfterTheNextStart) {
  auto pool = NewPool();
  ASSERT_TRUE(PostTagWriteJob(*pool, kRecord, 250));
  pool->Stop();
  pool.reset();
  EXPECT_TRUE(std::filesystem::exists(TagWriteSpoolFile(ProgramFolder())));
  EXPECT_EQ(db_.Query("SELECT * FROM T_B_RfidLink").RecordCount(), 0u);

  pool = NewPool();
  EXPECT_FALSE(std::filesystem::exists(TagWriteSpoolFile(ProgramFolder())));
  EXPECT_EQ(pool->RunDueJobs(), 1u);
  ExpectLinkWritten();
}

TEST_F(TagWriteJobsTest, RetryDuringTheStopGoesToTheSpool) {
  auto pool = NewPool();
  pool->Stop();
  db_.GoDown();
  links_.DoInsertAndUPItem(kRecord);  // as a handler still running at the stop would
  db_.ComeBack();
  pool = NewPool();
  EXPECT_EQ(pool->RunDueJobs(), 1u);
  ExpectLinkWritten();
}

}  // namespace
}  // namespace brivel::workers

/*
 * Tests the tag-link journal against a test database whose availability can be switched off and
 * on. Journals are built without threads, so each test drives writing with WriteDue and reads
 * Pending. The cases cover an outage, a restart with a record unwritten, the import of an older
 * spool file with a truncated line, and two records written in one batch.
 */
#include "workers/tag_write_jobs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/clock.h"
#include "base/program_folder.h"
#include "cache/testing/test_db.h"

namespace brivel::workers {
namespace {

constexpr const char* kRecord =
    R"({"POSID":"12","UID":"E001","DishID":"001","UnitPrice":18,"Measure":0.35,"TotalPrice":6.3})";

class LinkJobsTest : public ::testing::Test {
 protected:
  std::unique_ptr<JobJournal> NewJournal() {
    JournalOptions options;
    options.run_threads = false;
    // With run_threads false nothing writes in the background; records reach the database only
    // through WriteDue.
    return MakeTagWriteJournal(ProgramFolder(), options, links_);
  }

  // Checks that the single row for tag E001 holds the values of kRecord.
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

TEST_F(LinkJobsTest, WriteThatFailsWhileTheDatabaseIsDownLandsOnceItIsBack) {
  auto journal = NewJournal();
  ASSERT_TRUE(PostTagWriteJob(*journal, kRecord));
  db_.GoDown();
  // Each record waits a random delay below the bound, so advancing by the full bound makes it due.
  clock_.Advance(cache::TRFIDLinks::kDelayBoundMs);
  for (int turn = 0; turn < 3; ++turn) {
    // While the database is down every attempt writes nothing and the record stays pending, turn
    // after turn.
    EXPECT_EQ(journal->WriteDue(), 0u);
    EXPECT_EQ(journal->Pending(), 1u);
  }
  db_.ComeBack();
  EXPECT_EQ(journal->WriteDue(), 1u);
  EXPECT_EQ(journal->Pending(), 0u);
  ExpectLinkWritten();
}

TEST_F(LinkJobsTest, LinkWaitingAtStopIsWrittenAfterTheNextStart) {
  auto journal = NewJournal();
  ASSERT_TRUE(PostTagWriteJob(*journal, kRecord));
  db_.GoDown();  // the stop cannot write it
  journal->Stop();
  journal.reset();
  db_.ComeBack();
  EXPECT_EQ(db_.Query("SELECT * FROM T_B_RfidLink").RecordCount(), 0u);

  journal = NewJournal();
  // The record was still on the disk in the journal folder when the new journal opened.
  EXPECT_EQ(journal->Pending(), 1u);
  EXPECT_EQ(journal->WriteDue(), 1u);
  ExpectLinkWritten();
}

TEST_F(LinkJobsTest, TheSpoolFileOfAnEarlierVersionMovesIntoTheJournal) {
  const auto spool = ProgramFolder() / "spool" / "links.jsonl";
  std::filesystem::create_directories(spool.parent_path());
  // The first line is a whole record; the second is cut short. The import drops the second, moves
  // the first and still removes the file.
  std::ofstream(spool) << "{\"kind\":\"tag_link\",\"data\":"
                       << "\"{\\\"POSID\\\":\\\"12\\\",\\\"UID\\\":\\\"E001\\\",\\\"DishID\\\":\\\"001\\\","
                          "\\\"UnitPrice\\\":18,\\\"Measure\\\":0.35,\\\"TotalPrice\\\":6.3}\"}\n"
                       << "{\"kind\":\"tag_link\",\"da\n";  // cut short by a crash
  auto journal = NewJournal();
  EXPECT_FALSE(std::filesystem::exists(spool));
  EXPECT_EQ(journal->Pending(), 1u);
  clock_.Advance(cache::TRFIDLinks::kDelayBoundMs);
  EXPECT_EQ(journal->WriteDue(), 1u);
  ExpectLinkWritten();
}

TEST_F(LinkJobsTest, ABatchIsOneTransaction) {
  // Two weighings of one tray in one batch: the later one is the link, and the
  // board counts both sales.
  auto journal = NewJournal();
  ASSERT_TRUE(PostTagWriteJob(*journal, R"({"POSID":"12","UID":"E001","DishID":"001","UnitPrice":1,"Measure":1})"));
  ASSERT_TRUE(PostTagWriteJob(*journal, kRecord));
  // The clock is not advanced here; this one call writes both records.
  EXPECT_EQ(journal->WriteDue(true), 2u);
  ExpectLinkWritten();
  // Both weighings count as sales on the board, while the link row holds the later record.
  EXPECT_EQ(db_.Query("SELECT fCount_Sale FROM T_B_RfidBoard WHERE fPOSID = '12'").Get(0, 0).AsInteger(), 2);
}

}  // namespace
}  // namespace brivel::workers

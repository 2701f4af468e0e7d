/*
 * Checks PurgeFilesBefore and GetFileTimeOf on a temporary folder that holds two top-level files
 * and one file in a subfolder, with a cut-off an hour ahead so that every file counts as old.
 */
#include "cache/file_purge.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <vector>

#include "base/clock.h"
#include "base/testing/temp_dir.h"

namespace brivel::cache {
namespace {

namespace fs = std::filesystem;

class FilePurgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Touch(dir_ / "a.log");
    Touch(dir_ / "b.log");
    fs::create_directories(dir_ / "RfidTag");
    Touch(dir_ / "RfidTag" / "Tag_1.Dat");
  }

  static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

  brivel::testing::TempDir tmp_{"brivel_purge"};
  const fs::path& dir_ = tmp_.path();
  const DateTime later_ = Clock().Now().AddHours(1);
};

TEST_F(FilePurgeTest, ModesListDeleteOrCount) {
  struct {
    int mode;
    int count;
    size_t lines;
    bool top_files_left;
  } cases[] = {
      {0, 2, 3, true},   // lists, subfolder included, deletes nothing
      {2, 2, 1, true},   // counts; only the subfolder's mode-0 visit lists
      {1, 2, 3, false},  // deletes the folder's own files, only lists the subfolder's
  };
  // The cases share one folder, so the deleting mode 1 runs last. Counts cover only the two top
  // files; the subfolder's file always adds one line and is never deleted.
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    EXPECT_EQ(PurgeFilesBefore([&](const std::string& l) { lines.push_back(l); }, dir_, c.mode, later_), c.count)
        << c.mode;
    EXPECT_EQ(lines.size(), c.lines) << c.mode;
    EXPECT_EQ(fs::exists(dir_ / "a.log"), c.top_files_left) << c.mode;
    EXPECT_TRUE(fs::exists(dir_ / "RfidTag" / "Tag_1.Dat")) << c.mode;
  }
}

TEST_F(FilePurgeTest, LineNamesTheFileAndItsTimes) {
  std::vector<std::string> lines;
  PurgeFilesBefore([&](const std::string& l) { lines.push_back(l); }, dir_ / "RfidTag", 0, later_);
  ASSERT_EQ(lines.size(), 1u);
  const std::string t = GetFileTimeOf(dir_ / "RfidTag" / "Tag_1.Dat", kFileCreated).Format("yyyy-mm-dd hh:nn:ss");
  // rfind from position 0 checks only the prefix (number 0001, name and creation time), since the
  // write and access times may differ from it.
  EXPECT_EQ(lines[0].rfind("0001<Tag_1.Dat>-Create[" + t + "]Edit[", 0), 0u) << lines[0];
}

TEST_F(FilePurgeTest, NewerFilesStayAndBadModesFail) {
  // A cut-off in 2000 finds no older file, so mode 1 deletes nothing.
  EXPECT_EQ(PurgeFilesBefore({}, dir_, 1, DateTime::Encode(2000, 1, 1)), 0);
  EXPECT_TRUE(fs::exists(dir_ / "a.log"));
  EXPECT_EQ(PurgeFilesBefore({}, dir_, 254, later_), -1);
  // A folder that cannot be opened gives 0, not -1.
  EXPECT_EQ(PurgeFilesBefore({}, dir_ / "missing", 1, later_), 0);
}

TEST_F(FilePurgeTest, FileTimes) {
  const DateTime now = Clock().Now();
  for (int type : {0, 1, 2}) {
    const DateTime t = GetFileTimeOf(dir_ / "a.log", type);
    EXPECT_LE(t, now) << type;
    EXPECT_GT(t, now.AddMinutes(-5)) << type;
    // Even seconds come from the rounding in GetFileTimeOf.
    EXPECT_EQ(t.Decode().second % 2, 0) << type;
  }
  EXPECT_EQ(GetFileTimeOf(dir_ / "nope", 0), DateTime());
}

}  // namespace
}  // namespace brivel::cache

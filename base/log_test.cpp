#include "base/log.h"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "base/log_file_sink.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/brivel_log_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

TEST(LogTest, WritesEveryLevelAndIgnoresEmptyMessages) {
  TempDir dir;
  THSLog log(dir.path() / "log" / "SYS.log");
  std::vector<std::string> seen;
  log.SetObserver([&](int, std::string_view m) { seen.emplace_back(m); });
  log.AddLog(llDebug, "运行参数 - debug line");
  log.AddLog(llEmergency, "ServiceStart");
  log.AddLog(llError, "");
  log.AddLog(42, "odd level");
  log.Flush();
  const std::string text = ReadAll(dir.path() / "log" / "SYS.log");
  EXPECT_NE(text.find("[DEBUG] 运行参数 - debug line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[EMERGENCY] ServiceStart\n"), std::string::npos);
  EXPECT_NE(text.find("[DEBUG] odd level\n"), std::string::npos);
  EXPECT_EQ(seen.size(), 3u);  // the empty message went nowhere
  EXPECT_EQ(log.Level(), llDebug);
}

TEST(LogTest, LogFilesAreNotReadableByEveryone) {
  TempDir dir;
  THSLog log(dir.path() / "SYS.log");
  log.AddLog(llMessage, "a line");
  log.Flush();
  const auto perms = fs::status(dir.path() / "SYS.log").permissions();
  EXPECT_EQ(perms & fs::perms::others_all, fs::perms::none);
  EXPECT_EQ(perms & fs::perms::group_write, fs::perms::none);
}

TEST(LogTest, ExistingFileIsMovedAsideWhenTheLogOpens) {
  TempDir dir;
  { std::ofstream(dir.path() / "SYS.log") << "old run\n"; }
  {
    THSLog log(dir.path() / "SYS.log");
    log.AddLog(llMessage, "new run");
    log.Flush();
  }
  EXPECT_EQ(FilesIn(dir.path()).size(), 2u);
  EXPECT_EQ(ReadAll(dir.path() / "SYS.log").find("old run"), std::string::npos);
}

TEST(LogTest, UnwritableFolderNeverThrows) {
  THSLog log("/proc/brivel-no-such-dir/SYS.log");
  log.AddLog(llError, "nowhere to go");
  log.Flush();
  SUCCEED();
}

spdlog::details::log_msg MsgAt(std::chrono::system_clock::time_point t, std::string_view text) {
  return spdlog::details::log_msg(t, spdlog::source_loc{}, "t", spdlog::level::info, text);
}

TEST(LogFileSinkTest, NewDayAndSizeLimitStartNewFiles) {
  TempDir dir;
  const fs::path file = dir.path() / "PLAT.log";
  LogFileSink sink(file, 200);
  sink.set_pattern("%v");
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 13;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_isdst = -1;
  const auto evening = std::chrono::system_clock::from_time_t(mktime(&tm));
  sink.log(MsgAt(evening, "late"));
  sink.log(MsgAt(evening + std::chrono::minutes(2), "early next day"));
  sink.flush();
  auto files = FilesIn(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(ReadAll(file), "early next day\n");

  const std::string line(90, 'x');
  for (int i = 0; i < 3; ++i) sink.log(MsgAt(evening + std::chrono::minutes(3), line));
  sink.flush();
  EXPECT_EQ(FilesIn(dir.path()).size(), 3u);  // 15 + 91 + 91 fit; the third line moves the file aside
  EXPECT_EQ(fs::file_size(file), 91u);
}

TEST(LogFileSinkTest, AsideNamesAreUnique) {
  TempDir dir;
  const fs::path file = dir.path() / "DEVICE.log";
  const auto first = LogFileSink::AsideName(file, 0);
  std::ofstream(first) << "x";
  const auto second = LogFileSink::AsideName(file, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(second.extension(), ".log");
}

}  // namespace
}  // namespace brivel

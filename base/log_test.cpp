/*
 * Tests the logging unit end to end. For THSLog they cover levels, counted drops under overflow,
 * file permissions, moving aside at open and an unwritable folder. For RepeatFilter they cover the
 * collapsing of repeated texts, and for LogFileSink the folder cap, day and size rotation,
 * write-failure reporting and unique aside names; one test covers the journal on standard error.
 * Time-dependent tests install a ManualClock through ScopedClock, so repeat windows and retry
 * delays pass only when the test advances it. Several tests change process-wide settings such as
 * journal output, the folder cap or the file size limit.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/clock.h"
#include "base/log_file_sink.h"
#include "base/repeat_filter.h"
#include "base/testing/temp_dir.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;

using brivel::testing::TempDir;

// A file that cannot be opened reads as an empty string.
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

// Level 42 is written as DEBUG. The observer sees three messages, because the empty one is neither
// written nor observed.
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

TEST(LogTest, EveryLineIsWrittenOrCountedAsDropped) {
  TempDir dir;
  THSLog log(dir.path() / "log" / "DEVICE.log");
  // Posting three times the queue limit without waiting forces overflow. Each line is either one
  // newline in the file or one count in DroppedCount, and the newest survives because overflow
  // drops the oldest.
  const size_t posted = 3 * THSLog::kQueueLimit;  // more than the queue holds, posted as fast as possible
  for (size_t i = 0; i < posted; ++i) log.AddLog(llDebug, "line " + std::to_string(i));
  log.Flush();
  const std::string text = ReadAll(dir.path() / "log" / "DEVICE.log");
  const auto written = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_EQ(written + log.DroppedCount(), posted);
  EXPECT_NE(text.find("] line " + std::to_string(posted - 1) + "\n"), std::string::npos);  // the newest survives
}

TEST(LogTest, LogFilesAreNotReadableByEveryone) {
  TempDir dir;
  THSLog log(dir.path() / "SYS.log");
  log.AddLog(llMessage, "a line");
  log.Flush();
  const auto perms = fs::status(dir.path() / "SYS.log").permissions();
  // The sink opens with mode 0640: others get nothing and the group may only read.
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
  // The old file is renamed aside at open, leaving two files; SYS.log holds only the new run.
  EXPECT_EQ(FilesIn(dir.path()).size(), 2u);
  EXPECT_EQ(ReadAll(dir.path() / "SYS.log").find("old run"), std::string::npos);
}

TEST(LogTest, UnwritableFolderNeverThrows) {
  // A folder cannot be created under /proc, so every open fails; the test asks only that nothing
  // throws.
  THSLog log("/proc/brivel-no-such-dir/SYS.log");
  log.AddLog(llError, "nowhere to go");
  log.Flush();
  SUCCEED();
}

TEST(RepeatFilterTest, ARepeatWithinAMinuteIsCountedAndWrittenOnceAMinute) {
  RepeatFilter f;
  EXPECT_EQ(f.Admit(llError, "db down", 0), "db down");
  EXPECT_EQ(f.Admit(llError, "other", 10), "other");
  for (int i = 1; i < 300; ++i) EXPECT_FALSE(f.Admit(llError, "db down", i * 200)) << i;
  // The 299 repeats before kWindowMs are held. The one at kWindowMs comes out as the count of 300,
  // itself included, and starts a new window.
  EXPECT_EQ(f.Admit(llError, "db down", RepeatFilter::kWindowMs), "db down (repeated 300 times)");
  EXPECT_FALSE(f.Admit(llError, "db down", RepeatFilter::kWindowMs + 200));
  // A text quiet for a minute comes through plainly.
  EXPECT_EQ(f.Admit(llError, "other", RepeatFilter::kWindowMs + 20), "other");
  const auto pending = f.Drain();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].text, "db down (repeated 1 times)");
  EXPECT_EQ(f.Admit(llError, "db down", RepeatFilter::kWindowMs + 400), "db down");  // forgotten by Drain
}

TEST(RepeatFilterTest, TracksABoundedNumberOfTexts) {
  RepeatFilter f;
  // Once kMaxTexts texts are tracked, later texts are not tracked and pass each time, while a
  // tracked text such as t0 is held.
  for (size_t i = 0; i < RepeatFilter::kMaxTexts + 10; ++i) f.Admit(llError, "t" + std::to_string(i), 0);
  EXPECT_TRUE(f.Admit(llError, "t" + std::to_string(RepeatFilter::kMaxTexts + 5), 1));  // untracked: passes
  EXPECT_FALSE(f.Admit(llError, "t0", 1));
}

TEST(RepeatFilterTest, DueWritesCountsWhoseMinuteEndedAndForgetsQuietTexts) {
  RepeatFilter f;
  EXPECT_EQ(f.Admit(llError, "db down", 0), "db down");
  EXPECT_EQ(f.Admit(llWarning, "once", 0), "once");
  for (int i = 1; i <= 20; ++i) EXPECT_FALSE(f.Admit(llError, "db down", i * 100));
  EXPECT_TRUE(f.Due(RepeatFilter::kWindowMs - 1).empty());
  // At kWindowMs, Due emits db down's 20 held repeats with their level. It forgets "once", which
  // had nothing held, so "once" passes again as new while db down's next repeat is held.
  const auto due = f.Due(RepeatFilter::kWindowMs);
  ASSERT_EQ(due.size(), 1u);  // "once" had nothing to count and is forgotten
  EXPECT_EQ(due[0].text, "db down (repeated 20 times)");
  EXPECT_EQ(due[0].level, llError);
  EXPECT_FALSE(f.Admit(llError, "db down", RepeatFilter::kWindowMs + 5));  // a new minute has begun
  EXPECT_EQ(f.Admit(llWarning, "once", RepeatFilter::kWindowMs + 5), "once");
  // A full table frees the places of quiet texts.
  RepeatFilter full;
  for (size_t i = 0; i < RepeatFilter::kMaxTexts; ++i) full.Admit(llError, "t" + std::to_string(i), 0);
  EXPECT_TRUE(full.Admit(llError, "new", 1));
  EXPECT_TRUE(full.Admit(llError, "new", 2));  // untracked
  // Due frees the places of quiet texts, so "new" is tracked from its next appearance.
  full.Due(RepeatFilter::kWindowMs);
  EXPECT_TRUE(full.Admit(llError, "new", RepeatFilter::kWindowMs + 1));
  EXPECT_FALSE(full.Admit(llError, "new", RepeatFilter::kWindowMs + 2));  // tracked now
}

// The text of each line of `file`, past its time stamp.
std::vector<std::string> LinesOf(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(file));
  // Skips the first 24 bytes of each line, the time stamp prefix that these tests rely on.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(24));
  return lines;
}

TEST(LogTest, WarningsAndErrorsCollapseAtAllTimesTrafficAndStatusLinesNever) {
  TempDir dir;
  ManualClock clock(DateTime::Encode(2026, 12, 13, 11, 30));
  ScopedClock scope(clock);
  THSLog log(dir.path() / "DEVICE.log");
  // Errors collapse while debug, emergency and message lines are written each time. The 300 errors
  // give the first line plus, after SweepRepeats, one count of 299; the second warning is held and
  // swept as "repeated 1 times".
  for (int i = 0; i < 300; ++i) {  // half a minute of failing requests, ten a second
    log.AddLog(llError, "SQLExecPro Err server unreachable - SP_SetRFIDLink");
    log.AddLog(llDebug, "onmeter tag[E004] 00");  // each request's own line
    clock.Advance(100);
  }
  log.AddLog(llWarning, "标签未入库 [E9]");
  log.AddLog(llWarning, "标签未入库 [E9]");
  log.AddLog(llEmergency, "status");
  log.AddLog(llEmergency, "status");
  log.AddLog(llMessage, "加载[餐次]-True");
  log.AddLog(llMessage, "加载[餐次]-True");
  clock.Advance(RepeatFilter::kWindowMs);  // the failures stopped; their minute is over
  log.SweepRepeats();
  log.Flush();
  const auto lines = LinesOf(dir.path() / "DEVICE.log");
  const auto count = [&](const std::string& l) { return std::count(lines.begin(), lines.end(), l); };
  EXPECT_EQ(lines.front(), "[ERROR] SQLExecPro Err server unreachable - SP_SetRFIDLink");
  EXPECT_EQ(count("[ERROR] SQLExecPro Err server unreachable - SP_SetRFIDLink"), 1);
  EXPECT_EQ(count("[DEBUG] onmeter tag[E004] 00"), 300);
  EXPECT_EQ(count("[EMERGENCY] status"), 2);
  EXPECT_EQ(count("[MESSAGE] 加载[餐次]-True"), 2);
  EXPECT_EQ(count("[WARNING] 标签未入库 [E9]"), 1);
  EXPECT_EQ(count("[WARNING] 标签未入库 [E9] (repeated 1 times)"), 1);
  EXPECT_EQ(lines.back(), "[ERROR] SQLExecPro Err server unreachable - SP_SetRFIDLink (repeated 299 times)")
      << lines.size();
  EXPECT_EQ(lines.size(), 1u + 300u + 1u + 2u + 2u + 2u);
}

// Standard error redirected to a file for the life of the object.
class StderrCapture {
 public:
  // stderr is flushed first so that earlier output stays out of the file. dup keeps the original
  // descriptor and dup2 points descriptor 2 at the file, so the FILE can be closed.
  explicit StderrCapture(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    FILE* f = std::fopen(file.c_str(), "w");
    dup2(fileno(f), STDERR_FILENO);
    std::fclose(f);
  }
  // Restores the original descriptor before reading, so the capture is complete; saved_ = -1 keeps
  // the destructor from restoring twice.
  std::string Take() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
    return ReadAll(file_);
  }
  ~StderrCapture() {
    if (saved_ >= 0) Take();
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

// Only warnings and worse reach the journal, as <3> for errors and <4> for warnings, with the
// newline turned into a space. Emergency lines stay out unless given kJournalNotice (<5>), and
// kNoJournal keeps an error out. JournalLine writes its priority only while journal output is on.
TEST(LogTest, JournalGetsWarningsAndWorseWithPriorityPrefixes) {
  TempDir dir;
  THSLog log(dir.path() / "SYS.log");
  SetDebuggerOutput(false);
  SetJournalOutput(true);
  StderrCapture err(dir.path() / "stderr");
  log.AddLog(llEmergency, "status line");  // lifecycle and status lines stay out
  log.AddLog(llError, "Http端口[42000]开启失败");
  log.AddLog(llWarning, "two\nlines");
  log.AddLog(llHint, "a hint");
  log.AddLog(llEmergency, "GAppFactory.Factory Succ", kJournalNotice);
  log.AddLog(llError, "Http端口[42000]开启成功", kNoJournal);
  JournalLine(6, "summary");
  SetJournalOutput(false);
  JournalLine(3, "journal off");
  EXPECT_EQ(err.Take(), "<3>Http端口[42000]开启失败\n<4>two lines\n<5>GAppFactory.Factory Succ\n<6>summary\n");
}

TEST(LogTest, CollapsedRepeatsReachTheFileOnceAMinuteAndWhenCollapsingEnds) {
  TempDir dir;
  ManualClock clock(DateTime::Encode(2026, 12, 13, 5, 30));
  ScopedClock scope(clock);
  InitLogs(dir.path());
  SetRepeatCollapse(true);
  // The repeat at the end of the first minute comes out as the count of 300. The next 299 are held
  // until SetRepeatCollapse(false) writes them ahead of the following line.
  for (int i = 0; i < 600; ++i) {  // two minutes of a start-up retried every 200 ms
    GPlatLog().AddLog(llError, "SQLQuery(ClientDataSet) Err unable to open database file");
    clock.Advance(200);
  }
  GPlatLog().AddLog(llMessage, "加载[餐次]-False");
  SetRepeatCollapse(false);
  GPlatLog().AddLog(llMessage, "加载[餐次]-False");  // collapsing is over
  FlushLogs();
  // Read before ShutdownLogs so the file is still in place.
  const std::string text = ReadAll(dir.path() / "log" / "PLAT.log");
  ShutdownLogs();
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(24));  // past the time stamp
  const std::vector<std::string> expected = {
      "[ERROR] SQLQuery(ClientDataSet) Err unable to open database file",
      "[ERROR] SQLQuery(ClientDataSet) Err unable to open database file (repeated 300 times)",
      "[MESSAGE] 加载[餐次]-False",
      "[ERROR] SQLQuery(ClientDataSet) Err unable to open database file (repeated 299 times)",
      "[MESSAGE] 加载[餐次]-False",
  };
  EXPECT_EQ(lines, expected) << text;
}

TEST(LogTest, AnUnwritableFolderIsReportedOnceAndUntilItCanBeWrittenAgain) {
  TempDir dir;
  ManualClock clock(DateTime::Encode(2026, 12, 13, 11, 30));
  ScopedClock scope(clock);
  const fs::path blocker = dir.path() / "log";
  // A plain file where the folder should be makes each open fail with "Not a directory".
  std::ofstream(blocker) << "a file where the folder should be";
  const fs::path file = blocker / "SYS.log";
  SetDebuggerOutput(false);
  SetJournalOutput(true);
  StderrCapture err(dir.path() / "stderr");
  {
    THSLog log(file);
    // Advancing by kRetryOpenMs lets every Flush retry the open, yet the fault reaches standard
    // error only once.
    for (int i = 0; i < 3; ++i) {
      log.AddLog(llMessage, "line " + std::to_string(i));
      log.Flush();
      clock.Advance(LogFileSink::kRetryOpenMs);
    }
    const std::string expected = "log folder not writable: " + file.string() + ": Not a directory";
    EXPECT_EQ(LogFolderFault(), expected);
    EXPECT_EQ(err.Take(), "<3>" + expected + " (log lines are lost until it is writable)\n");

    // With the blocker gone, the next open creates the folder and clears the fault. The file holds
    // only the new line, because lines during the fault were dropped.
    fs::remove(blocker);
    log.AddLog(llMessage, "writable again");
    log.Flush();
    EXPECT_EQ(LogFolderFault(), "");
    EXPECT_EQ(LinesOf(file), std::vector<std::string>{"[MESSAGE] writable again"});
  }
  SetJournalOutput(false);
}

TEST(LogFileSinkTest, TheFolderCapRemovesTheOldestMovedAsideFilesFirst) {
  TempDir dir;
  const auto make = [&](const std::string& name, size_t size) {
    std::ofstream(dir.path() / name) << std::string(size, 'x');
  };
  make("SYS.log", 100);  // being written to
  make("DEVICE.log", 100);
  make("Tridova.Log", 50);  // not a moved-aside log
  make("PLAT.20261213_080000.log", 300);
  make("SYS.20261212_090000_1.log", 300);
  make("DEVICE.20261211_100000.log", 300);
  make("SYS.20261212_090000.log", 300);
  EXPECT_TRUE(LogFileSink::PruneFolder(dir.path(), 0).empty());     // no cap
  // Open and other files take 100+100+50 and the four asides 1200, so 1450 in all, and nothing is
  // removed.
  EXPECT_TRUE(LogFileSink::PruneFolder(dir.path(), 1450).empty());  // fits exactly
  const std::vector<fs::path> expected = {dir.path() / "DEVICE.20261211_100000.log",
                                          dir.path() / "SYS.20261212_090000.log"};
  // With cap 900, the oldest stamp (DEVICE) goes first, leaving 1150. Then the SYS aside without a
  // counter goes, leaving 850; the _1 copy sorts after it by its padded counter.
  EXPECT_EQ(LogFileSink::PruneFolder(dir.path(), 900), expected);
  EXPECT_EQ(FilesIn(dir.path()).size(), 5u);
  // A cap below what the open files take removes every moved-aside file and nothing else.
  EXPECT_EQ(LogFileSink::PruneFolder(dir.path(), 1).size(), 2u);
  std::vector<std::string> left;
  for (const auto& f : FilesIn(dir.path())) left.push_back(f.filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"DEVICE.log", "SYS.log", "Tridova.Log"}));
}

// One line stamped `t`, written at once.
void Put(LogFileSink& sink, std::chrono::system_clock::time_point t, std::string_view text) {
  // Commit right away so each line is on disk before the next Add checks day and size.
  sink.Add(std::chrono::system_clock::to_time_t(t), std::string(text) + "\n");
  sink.Commit();
}

TEST(LogFileSinkTest, NewDayAndSizeLimitStartNewFiles) {
  TempDir dir;
  const fs::path file = dir.path() / "PLAT.log";
  LogFileSink sink(file, 200);
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 13;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  tm.tm_isdst = -1;
  const auto evening = std::chrono::system_clock::from_time_t(mktime(&tm));
  Put(sink, evening, "late");
  // The first line opens the file one minute before midnight; the second falls on the next local
  // day, so the file is moved aside.
  Put(sink, evening + std::chrono::minutes(2), "early next day");
  auto files = FilesIn(dir.path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(ReadAll(file), "early next day\n");

  const std::string line(90, 'x');
  // One batch: the line that does not fit moves the file aside between the lines.
  for (int i = 0; i < 3; ++i)
    sink.Add(std::chrono::system_clock::to_time_t(evening + std::chrono::minutes(3)), line + "\n");
  sink.Commit();
  // "early next day\n" is 15 bytes. Adding 91 gives 106 and adding another gives 197, both within
  // 200; the third gives 288, so the batch is written and the file moved aside in the middle of
  // it.
  EXPECT_EQ(FilesIn(dir.path()).size(), 3u);  // 15 + 91 + 91 fit; the third line moves the file aside
  EXPECT_EQ(fs::file_size(file), 91u);
}

TEST(LogFileSinkTest, MovingAsideKeepsTheFolderUnderItsCap) {
  TempDir dir;
  SetLogFolderCap(1000);
  {
    LogFileSink sink(dir.path() / "PLAT.log", 200);
    const auto now = std::chrono::system_clock::now();
    // Each second line moves the file aside; the aside names are made unique by a counter.
    for (int i = 0; i < 40; ++i) Put(sink, now, std::string(90, 'a' + i % 26));
  }
  SetLogFolderCap(kDefaultLogFolderCap);
  uint64_t total = 0;
  for (const auto& f : FilesIn(dir.path())) total += fs::file_size(f);
  EXPECT_LE(total, 1000u + 200u);  // the cap, and the file being written since the last move
  EXPECT_GE(FilesIn(dir.path()).size(), 5u);
}

TEST(LogFileSinkTest, AFailedWriteIsReportedUntilALineIsWrittenAgain) {
  TempDir dir;
  const fs::path file = dir.path() / "SYS.log";
  LogFileSink sink(file, 1 << 20);
  const auto now = std::chrono::system_clock::now();
  Put(sink, now, "fits");
  // A file size limit fails the write as a full disk does (EFBIG instead of
  // ENOSPC). It limits every file of the process: nothing else is checked
  // while it is in place.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // The default action of SIGXFSZ ends the process, so it is ignored while the limit stands. With
  // 10 bytes allowed, "fits\n" leaves room for only part of the next line; then the write fails
  // with EFBIG.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{10, old.rlim_max};
  setrlimit(RLIMIT_FSIZE, &small);
  Put(sink, now, "no longer fits in the file");
  Put(sink, now, "nor does this");
  // Two failing lines give one fault, read before the limit is restored.
  const std::string fault = LogFolderFault();
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(fault, "log folder not writable: " + file.string() + ": File too large");
  Put(sink, now, "room again");
  // After the limit is restored, the next write succeeds and clears the fault.
  EXPECT_EQ(LogFolderFault(), "");
  const std::string text = ReadAll(file);  // what did not fit may have left part of its line
  EXPECT_EQ(text.rfind("fits\n", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 11), "room again\n") << text;
}

TEST(LogFileSinkTest, AsideNamesAreUnique) {
  TempDir dir;
  const fs::path file = dir.path() / "DEVICE.log";
  const auto first = LogFileSink::AsideName(file, 0);
  std::ofstream(first) << "x";
  // The first name now exists, so the second gets a counter but keeps .log as its extension.
  const auto second = LogFileSink::AsideName(file, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(second.extension(), ".log");
}

}  // namespace
}  // namespace brivel

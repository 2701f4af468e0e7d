// The write-ahead journal's own cost on the answer path: JobJournal::Append
// of a tag-link-sized record at each durability level, from one thread and
// from several (where level 1 shares its fdatasync between the appenders that
// wait for it). BM_RawWrite is the floor: one write(2) of the same size to a
// file, no journal. No database is involved: the writer thread is not run
// (records pile up in memory and in segment files of a temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "workers/job_journal.h"

namespace {

namespace fs = std::filesystem;
using brivel::workers::JobJournal;
using brivel::workers::JournalDurability;
using brivel::workers::JournalOptions;

// About what a priced weighing's link record holds.
const std::string kRecord = R"({"pos":"1001","uid":"E004015000000001","dish":"100202","weight":350,"price":"18.0000",)"
                            R"("amount":"6.3000","meal":"2","at":"2026-12-13 09:30:00.000","device":101})";

fs::path TempDir() {
  std::string t = (fs::temp_directory_path() / "brivel_journal_bench_XXXXXX").string();
  if (::mkdtemp(t.data()) == nullptr) std::abort();
  return t;
}

struct Shared {
  fs::path dir;
  std::unique_ptr<JobJournal> journal;
};
Shared* g_shared = nullptr;

void BM_Append(benchmark::State& state) {
  const auto level = static_cast<JournalDurability>(state.range(0));
  if (state.thread_index() == 0) {
    g_shared = new Shared;
    g_shared->dir = TempDir();
    JournalOptions o;
    o.dir = g_shared->dir / "journal";
    o.name = "bench";
    o.durability = level;
    o.run_threads = false;  // nothing leaves: Append alone is measured
    o.max_pending = size_t{1} << 30;
    g_shared->journal = std::make_unique<JobJournal>(o, [](auto&, const auto&) { return true; });
    if (!g_shared->journal->Open()) state.SkipWithError("journal did not open");
  }
  // Google Benchmark starts the timed loop of all threads together, after thread 0's set-up.
  for (auto _ : state) {
    if (!g_shared->journal->Append(kRecord)) {
      state.SkipWithError("append refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    g_shared->journal.reset();
    fs::remove_all(g_shared->dir);
    delete g_shared;
    g_shared = nullptr;
  }
}
BENCHMARK(BM_Append)->Arg(0)->Arg(1)->ArgName("durability")->Threads(1)->Threads(4)->UseRealTime();

void BM_RawWrite(benchmark::State& state) {
  const fs::path dir = TempDir();
  const int fd = ::open((dir / "raw").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) std::abort();
  const bool sync = state.range(0) != 0;
  for (auto _ : state) {
    if (::write(fd, kRecord.data(), kRecord.size()) != static_cast<ssize_t>(kRecord.size())) std::abort();
    if (sync) ::fdatasync(fd);
  }
  ::close(fd);
  fs::remove_all(dir);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawWrite)->Arg(0)->Arg(1)->ArgName("fdatasync");

}  // namespace

BENCHMARK_MAIN();

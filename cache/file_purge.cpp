/*
 * Reads a file's times through statx and counts, lists or deletes the files of a folder created
 * before a cut-off. For each entry PurgeFilesBefore asks GetFileTimeOf for the creation time; in
 * modes 0 and 1 it builds a line with all three times, then deletes the file (mode 1 only) and
 * passes the line to the sink.
 */
#include "cache/file_purge.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

namespace brivel::cache {
namespace {

constexpr const char* kLineTimeFormat = "yyyy-mm-dd hh:nn:ss";

DateTime FromTimestamp(const struct statx_timestamp& ts) {
  // DOS date-time keeps even seconds only.
  const int64_t secs = ts.tv_sec - (ts.tv_sec % 2 + 2) % 2;
  return DateTime::FromUnixMs(secs * 1000);
}

}  // namespace

DateTime GetFileTimeOf(const std::filesystem::path& AFileName, int AType) {
  struct statx st {};
  const unsigned mask = STATX_BTIME | STATX_MTIME | STATX_ATIME;
  if (::statx(AT_FDCWD, AFileName.c_str(), AT_SYMLINK_NOFOLLOW, mask, &st) != 0) return DateTime();
  switch (AType) {
    case kFileCreated:
      return FromTimestamp((st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_mtime);
    case kFileWritten:
      return FromTimestamp(st.stx_mtime);
    case kFileAccessed:
      return FromTimestamp(st.stx_atime);
    default:
      return DateTime();
  }
}

int PurgeFilesBefore(const PurgeLineSink& AWindow, const std::filesystem::path& AFolder, int AMode, DateTime ABefore) {
  if (AMode > 253) return -1;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(AFolder, ec);
  if (ec) return 0;
  int count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    std::error_code sec;
    // A link to a folder is not followed here: it falls through and is handled as a file.
    if (it->is_directory(sec) && !it->is_symlink(sec)) {
      PurgeFilesBefore(AWindow, path, 0, ABefore);
      continue;
    }
    const DateTime created = GetFileTimeOf(path, kFileCreated);
    if (!(created < ABefore)) continue;
    ++count;
    if (AMode != 0 && AMode != 1) continue;
    char num[16];
    // Zero-padded running count: the third old file gives 0003.
    std::snprintf(num, sizeof num, "%.4d", count);
    const std::string line = std::string(num) + "<" + path.filename().string() + ">-Create[" +
                             created.Format(kLineTimeFormat) + "]Edit[" +
                             GetFileTimeOf(path, kFileWritten).Format(kLineTimeFormat) + "]Access[" +
                             GetFileTimeOf(path, kFileAccessed).Format(kLineTimeFormat) + "]";
    // The line was built first, because a removed file's times could no longer be read.
    if (AMode == 1) fs::remove(path, sec);
    if (AWindow) AWindow(line);
  }
  return count;
}

}  // namespace brivel::cache

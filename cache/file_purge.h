// PurgeFilesBefore and GetFileTimeOf: the housekeeping of old files (logs,
// tag dumps).
//
// A file's creation time is its birth time where the file system records it
// (statx), else its last-write time. Times are local DateTime values with the
// two-second resolution of the DOS date-time the system has always used.
// Reentrant; the caller owns the folder and serialises deletions in it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/date_time.h"

namespace brivel::cache {

enum FileTimeType { kFileCreated = 0, kFileWritten = 1, kFileAccessed = 2 };

// The file's time of `AType`; DateTime() (day 0) when the file cannot be found.
DateTime GetFileTimeOf(const std::filesystem::path& AFileName, int AType);

// Receives each listed line "%.4d<name>-Create[..]Edit[..]Access[..]".
using PurgeLineSink = std::function<void(const std::string& line)>;

// Counts the files directly in `AFolder` created before `ABefore`; mode 0
// lists them, mode 1 lists and deletes them, modes 2..253 only count. Every
// subfolder is visited in mode 0 (listed, never deleted, not counted).
// Symbolic links are files (the link is deleted, never its target).
// Returns the count, or -1 for `AMode` above 253.
int PurgeFilesBefore(const PurgeLineSink& AWindow, const std::filesystem::path& AFolder, int AMode, DateTime ABefore);

}  // namespace brivel::cache

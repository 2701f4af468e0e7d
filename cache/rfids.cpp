/*
 * Keeps the tray-tag registry: rows of T_B_RfidTag held in an item list with a UID index, reloaded
 * from the database and dumped to a timestamped text file. LoadFromDB builds a parameterised OR
 * filter and queries without the lock. Under the lock it then either rebuilds the list or merges
 * rows into it by UID. Lookups and Lines copy data out under the lock. SaveToFile takes the lock
 * itself and runs after every load attempt, once the load's own guard has ended.
 */
#include "cache/rfids.h"

#include <exception>
#include <fstream>
#include <system_error>

#include "base/clock.h"
#include "base/program_folder.h"
#include "base/text.h"

namespace brivel::cache {
namespace {

// One dump line, e.g. UID "E001" with class 3 gives "E001=3".
std::string Line(const TRFIDItem& t) { return t.FUID + "=" + std::to_string(t.fClassCode); }

}  // namespace

// by_uid_ keys each item by FUID and is attached to items_ before any load, so FindFirst can see
// every appended item.
TRFIDs::TRFIDs() : by_uid_([](const TRFIDItem& i) { return i.FUID; }) { items_.Attach(&by_uid_); }

std::filesystem::path TRFIDs::DumpFolder() { return ProgramFolder() / "log" / "RfidTag"; }

bool TRFIDs::LoadFromDB(const std::vector<std::string>& AList, bool bClearAll) {
  std::string where;
  db::Params params;
  // Example: AList {"A","B"} gives " WHERE  fUID = ?  or  fUID = ? " with params A then B; an
  // empty list adds no clause and loads every tag.
  if (!AList.empty()) {
    where = " WHERE ";
    for (size_t i = 0; i < AList.size(); ++i) {
      if (i > 0) where += " or ";
      where += " fUID = ? ";
      params.emplace_back(AList[i]);
    }
  }
  // The query runs before the lock is taken: every weighing looks a tag up,
  // and a slow or frozen database must not stop them.
  db::DataSet fresh;
  // A failed query keeps list and DataSet as they were, dumps that list and returns false.
  if (!db::GSQLConnPool().SQLQuery("SELECT * FROM [T_B_RfidTag] " + where, params, fresh, false)) {
    SaveToFile();
    return false;
  }
  {
    Guard g = Lock();
    DataSet = std::move(fresh);
    try {
      // With bClearAll the lookup is skipped, so a UID that appears in several rows is appended
      // once per row.
      if (bClearAll) items_.Clear();
      for (size_t r = 0; r < DataSet.RecordCount(); ++r) {
        TRFIDItem row;
        row.FKeyID = DataSet.AsInteger(r, "fKeyID");
        row.FUID = DataSet.AsString(r, "fUID");
        row.fClassCode = static_cast<int32_t>(DataSet.AsInteger(r, "fClassCode"));
        // Merge rule: an unknown UID is appended; a known UID with the same class keeps its old
        // key; a changed class takes both key and class from the row.
        const auto pos = bClearAll ? std::nullopt : by_uid_.FindFirst(row.FUID);
        if (!pos) {
          items_.Append(std::move(row));
        } else if (items_[*pos].fClassCode != row.fClassCode) {
          items_.Modify(*pos, [&](TRFIDItem& t) {
            t.FKeyID = row.FKeyID;
            t.fClassCode = row.fClassCode;
          });
        }
      }
    } catch (const std::exception& e) {
      GPlatLog().AddLog(llDebug, std::string("TRFIDs.LoadFromDB Err - ") + e.what());
    }
  }
  // Runs after the guard's scope has closed, since SaveToFile locks for itself.
  SaveToFile();
  return true;
}

std::optional<TRFIDItem> TRFIDs::LocateByID(std::string_view AUID) const {
  // An empty UID returns nullopt without taking the lock.
  if (AUID.empty()) return std::nullopt;
  const std::string uid(AUID);
  Guard g = Lock();
  return items_.CopyAt(by_uid_.FindFirst(uid));
}

std::vector<std::string> TRFIDs::Lines() const {
  Guard g = Lock();
  std::vector<std::string> lines;
  lines.reserve(items_.size());
  for (const auto& t : items_.items()) lines.push_back(Line(t));
  return lines;
}

bool TRFIDs::SaveToFile() const {
  Guard g = Lock();
  // An empty registry has nothing to record; while start-up is retried
  // without a database it would write one empty file per attempt.
  if (items_.items().empty()) return true;
  const std::filesystem::path folder = DumpFolder();
  std::error_code ec;
  // Errors are only held in `ec`; a folder that cannot be made shows up as the open failure below.
  std::filesystem::create_directories(folder, ec);
  // The name has one-second resolution: two dumps in the same second share a file, and trunc makes
  // the later one replace the earlier.
  const auto file = folder / ("Tag_" + Clock().Now().Format("YYYYMMDD_hhnnss") + ".Dat");
  std::string text;
  text.reserve(items_.size() * 24);
  for (const auto& t : items_.items()) {
    text += Line(t);
    text += '\n';
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // The text is converted from UTF-8 to the ANSI code page and written in binary mode, so each
  // '\n' stays a single byte.
  const std::string ansi = Utf8ToAnsi(text);
  out.write(ansi.data(), static_cast<std::streamsize>(ansi.size()));
  // True only when the bytes were flushed without a stream error.
  return static_cast<bool>(out.flush());
}

}  // namespace brivel::cache

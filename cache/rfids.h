// TRFIDs: the tray-tag registry (T_B_RfidTag): tag UID -> tag class.
//
// The registry is a list of lines "<UID>=<class code>" in load order with a
// hash index on the UID (the lookup of every weighing); a UID listed twice is
// found at its first line. Every load, successful or not, writes the list to
// the dump file log/RfidTag/Tag_<YYYYMMDD_hhnnss>.Dat in the program folder
// (CP936 text, one line each).
//
// Thread safety: every operation takes the registry's lock; a load reads the
// database without it and takes it for the rebuild only, so a slow database
// never holds up LocateByID (one hashed lookup). Lookups return copies, so a
// reload never invalidates what a caller holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/item_list.h"

namespace brivel::cache {

struct TRFIDItem {
  int64_t FKeyID = 0;
  std::string FUID;
  int32_t fClassCode = 0;  // 0: no class
};

class TRFIDs : public ItemList<TRFIDItem> {
 public:
  TRFIDs();

  // Loads the tags of the UIDs in `AList` (all tags when it is empty). With
  // `bClearAll` the list is rebuilt from the rows; without it new UIDs are
  // appended and a known UID whose class changed takes the row's key and
  // class. A failed query keeps the list. True when the query succeeded.
  bool LoadFromDB(const std::vector<std::string>& AList, bool bClearAll);
  // The tag of that UID; nullopt for an unknown or empty UID.
  std::optional<TRFIDItem> LocateByID(std::string_view AUID) const;
  // Writes the dump file; false when it cannot be written.
  bool SaveToFile() const;
  // The lines "<UID>=<class code>", in order.
  std::vector<std::string> Lines() const;

  // The folder of the dump files.
  static std::filesystem::path DumpFolder();

 private:
  KeyIndex<TRFIDItem> by_uid_;
};

}  // namespace brivel::cache

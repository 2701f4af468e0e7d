// The terminal notice list: which terminals must be told that their base
// data changed, and whether they have acknowledged it.
//
// UpdateNotif(0) announces a change (a new entry, or an existing one reset to
// unacknowledged now); UpdateNotif(1) records the terminal's acknowledgement;
// UpdateNotif(2) removes the entry once the terminal fetched its dish (the
// last entry moves into its place). CheckNotifList is one step of the scanner
// the device thread runs: an unacknowledged notice is sent again after 3 s,
// an acknowledged one every 15 s, and an entry whose notice cannot be sent
// (terminal not live) is dropped. Thread-safe: one mutex guards the list; the
// send callback runs under it (it only queues a frame).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/date_time.h"

namespace brivel::link {

struct NotifList {
  std::string sPosid;
  uint16_t isRec = 0;  // 0 not yet acknowledged, 1 acknowledged
  DateTime lastDelDateTime;
  uint8_t iType = 0;
};

class NoticeList {
 public:
  static constexpr int64_t kResendUnackedMs = 3000;
  static constexpr int64_t kResendAckedMs = 15000;

  // Sends the change notice of `kind` to the terminal; false when it is not live.
  using SendChangeNotice = std::function<bool(uint8_t kind, const std::string& posid)>;

  void UpdateNotif(int action, const std::string& posid);
  bool NotifPending(const std::string& posid) const;
  bool CheckNotifList(int& index, const SendChangeNotice& send);

  std::vector<NotifList> Snapshot() const;
  void Clear();

 private:
  void UpdateLocked(int action, const std::string& posid);

  mutable std::mutex mu_;
  std::vector<NotifList> list_;
};

// The process-wide notice list.
NoticeList& GNotices();

}  // namespace brivel::link

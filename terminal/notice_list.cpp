/*
 * Keeps one entry per terminal position id, guarded by a single mutex, for change notices that
 * must be re-sent until the terminal fetches its data. The public methods lock and then share
 * UpdateLocked for all changes, so CheckNotifList can remove an entry while it already holds the
 * lock. CheckNotifList looks at a single entry per call, selected by a cursor that the caller
 * keeps between calls. Snapshot returns a copy, so callers can read it without holding the lock.
 */
#include "terminal/notice_list.h"

#include "base/clock.h"

namespace brivel::link {

void NoticeList::UpdateNotif(int action, const std::string& posid) {
  std::lock_guard<std::mutex> lock(mu_);
  UpdateLocked(action, posid);
}

// The search is linear and compares the whole id. Action 2 swaps the last entry into the removed
// place, so list order is not kept.
void NoticeList::UpdateLocked(int action, const std::string& posid) {
  if (posid.empty()) return;
  size_t i = 0;
  while (i < list_.size() && list_[i].sPosid != posid) ++i;
  const bool found = i < list_.size();
  const DateTime now = Clock().Now();
  switch (action) {
    case 0:
      if (!found) {
        list_.push_back(NotifList{posid, 0, now, 0});
      } else {
        list_[i].isRec = 0;
        list_[i].lastDelDateTime = now;
      }
      break;
    case 1:
      if (found) {
        list_[i].isRec = 1;
        list_[i].lastDelDateTime = now;
      }
      break;
    case 2:
      if (found) {
        // When i is already the last index, this assigns the entry to itself and pop_back then
        // removes it.
        list_[i] = list_.back();
        list_.pop_back();
      }
      break;
    default:
      break;
  }
}

bool NoticeList::NotifPending(const std::string& posid) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& e : list_) {
    if (e.sPosid == posid && e.isRec == 0) return true;
  }
  return false;
}

// Returns false when the list is empty or when the cursor is past the end; in the second case the
// cursor is reset to 0. Send runs with mu_ held, so it must not call back into this list, because
// the mutex is not recursive.
bool NoticeList::CheckNotifList(int& index, const SendChangeNotice& send) {
  std::lock_guard<std::mutex> lock(mu_);
  if (list_.empty()) return false;
  if (index < 0 || static_cast<size_t>(index) >= list_.size()) {
    index = 0;
    return false;
  }
  NotifList& e = list_[static_cast<size_t>(index)];
  const int64_t t = Clock().Now().MsSince(e.lastDelDateTime);
  // For example, an unacknowledged entry stamped at T is due at T+3001 ms, since 3001 > 3000. At
  // exactly T+3000 ms it is not due.
  const bool due = (e.isRec == 0 && t > kResendUnackedMs) || (e.isRec == 1 && t > kResendAckedMs);
  if (due) {
    // This copy is needed because UpdateLocked(2) overwrites e with the last entry.
    const std::string posid = e.sPosid;
    if (!send || !send(1, posid)) {
      // The cursor is not advanced, so the entry moved into this place is examined on the next
      // call.
      UpdateLocked(2, posid);
      return true;
    }
    // Re-stamping counts the next resend interval from this send, not from the original change.
    e.lastDelDateTime = Clock().Now();
  }
  ++index;
  return true;
}

std::vector<NotifList> NoticeList::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_;
}

void NoticeList::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  list_.clear();
}

NoticeList& GNotices() {
  // The list is allocated once and never deleted, so no destructor runs for it when the process
  // exits.
  static NoticeList* list = new NoticeList();
  return *list;
}

}  // namespace brivel::link

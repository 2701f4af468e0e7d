// Tt_s_order_pays: the payments of t_s_order_pay (key payid), with their
// report state and attempt count. Generates the "PI" payment numbers.
//
// Thread safety: every operation takes the cache's lock; lookups return copies.
#pragma once

#include <optional>
#include <string>

#include "base/currency.h"
#include "base/date_time.h"
#include "cache/item_list.h"
#include "cache/key_index.h"

namespace brivel::cache {

struct Tt_s_order_payItem {
  std::string fpayid;  // key: a "PI" number
  std::string forderid;
  std::string fposid;
  int fpaymentmethod = 0;
  int fpaymenttype = 0;  // 98: to be reported to the face-payment platform
  std::string fuserid;
  int foffline = 0;
  DateTime fpaytime;
  Currency fmoneypaid;
  Currency fmoneycons;
  Currency fmoneyback;
  int fupload = 0;  // 0: to be reported
  DateTime fuptime;
  std::string frecno;  // the platform's trade number
  std::string fremarks;
};

class Tt_s_order_pays : public ItemList<Tt_s_order_payItem> {
 public:
  Tt_s_order_pays();

  // `AWhereSQL`: a WHERE clause with "?" markers for `params`, or empty. A
  // condition reads at most `ATop` rows; without one every row is read.
  bool LoadFromDB(const std::string& AWhereSQL = {}, int ATop = 10, const db::Params& params = {});
  // Selector 0: the payment with that number; other selectors match nothing.
  std::optional<Tt_s_order_payItem> LocateByREQ(int AField, const std::string& AValue) const;
  // A new payment number ("PI..."); empty when the database gives none.
  std::string GetNewPayID();
  bool InsertToDB(const Tt_s_order_payItem& AItem);
  // Records a report attempt: the cached payment takes `Aitem`'s values and
  // the row its amounts, state, time, trade number and remark; one more attempt.
  bool AlReadySubmitted(const Tt_s_order_payItem& Aitem);
  // One more report attempt. False for an empty id.
  bool uploadtimes(const std::string& APayid);

  // The charge protocol (states in platform/face_plat.h: 0 pending, 1 done,
  // 3 being charged). BeginCharge claims the payment for one charge: upload
  // becomes 3 and uptime `AClaimTime`, only when the row is pending, or being
  // charged since before `AStaleBefore` (a claim whose holder vanished).
  // True when this caller holds the claim; false when another holds it, the
  // payment is settled, or the statement failed.
  bool BeginCharge(const std::string& APayid, DateTime AClaimTime, DateTime AStaleBefore);
  // Gives a claimed payment back for a later attempt with the same trade
  // number (refused, or no answer): upload 0, one more attempt, `ARemark`.
  bool ReleaseCharge(const std::string& APayid, const std::string& ARemark);
  // How many payments made here are not charged on the platform yet (pending
  // or being charged); nullopt when the count cannot be read.
  std::optional<int64_t> CountUncharged();

 private:
  KeyIndex<Tt_s_order_payItem> by_pay_;
};

}  // namespace brivel::cache

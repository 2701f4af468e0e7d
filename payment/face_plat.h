// TZorelFacePlat: the client of the face-payment platform and of the prepose
// server in front of it — customer look-ups, heartbeats, agreement payments,
// the uploads of payments and order lines, and the exchange of tag classes.
//
// Ownership: holds its configuration and references to what it is given (the
// upstream pool and the caches its uploads touch); the owner (the run
// context) keeps those alive longer than the client. Every request goes
// through the pool (TConnLink).
//
// Thread safety: every operation may be called from any thread. The client
// keeps no state of its own beyond the charge spool (guarded inside); no lock
// is held across a request. Batches read into short-lived cache instances;
// flags are written through the shared caches, so the database and the
// cached copies agree. Two callers must not run the same upload batch at once
// (the platform thread is its only caller); a charge is protected anyway by
// the claim below.
//
// Messages: the JSON bodies are written with the JSON writer (values escaped,
// members in the listed order, sent as UTF-8); the "mac" is the lower-case
// MD5 of the GBK bytes of the sign string "name=value&..." over the raw values
// in the same order. Query values are URL-encoded.
//
// Charging (t_s_order_pay.upload, see kPay*): the order number is the trade
// number (termTradeNo) of every attempt, online or offline. A payment row is
// claimed (kPayCharging) before the request and completed after it; a refused
// or unanswered request gives the row back (kPayPending, one more attempt) to
// be repeated with the same trade number. A successful charge whose row
// cannot be written is kept in the charge spool (memory and, when configured,
// a file) and completed from there on the next batch without a new request.
// The platform is assumed to answer a repeated termTradeNo with the first
// trade instead of charging again.
//
// Other chargers (the settlement) follow the same protocol: insert the new
// payment row already claimed (upload kPayCharging, uptime now), charge, then
// AlReadySubmitted with kPayDone, or ReleaseCharge to leave it to
// SendUploadFlow. A claim abandoned by a crash is taken over by SendUploadFlow
// after FacePlatConfig::charge_claim_ms, with the same trade number.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/currency.h"
#include "base/date_time.h"
#include "platform/conn_link.h"
#include "platform/face_pay_port.h"
#include "platform/plat_offline.h"

namespace brivel::cache {
class Tt_s_order_actives;
class Tt_s_order_details;
class Tt_s_order_pays;
struct Tt_s_order_payItem;
class Tt_s_user_bases;
class TMeals;
class TDishes;
class TtagClassPres;
}  // namespace brivel::cache

namespace brivel {

// States of a payment row (kPay*): platform/face_pay_port.h.

// An order's sign_detail: 0 lines to report, 1 reported, 2 never reportable
// (the order's remarks say why).
inline constexpr int kDetailNotReportable = 2;
// A sale's upload-detail state (T_C_TotalRec.fUploadDetail): 1 accepted, 2
// refused, 3 no detail records, 4 nothing to send, 5 never reportable (no
// meal period holds its time).
inline constexpr int kSaleNotReportable = 5;

// Refusals of one order's lines after which the order is no longer offered.
inline constexpr int kMaxDetailRefusals = 10;

// A customer id that may go into a message: not empty, no control
// characters, no quotes.
bool IsSafeCid(std::string_view cid);

// The sign string, the mac and the JSON body of a message whose fields are
// given in body order (the mac is appended as the last member).
struct FaceMessageText {
  std::string sign;
  std::string mac;
  std::string body;
};
FaceMessageText BuildFaceMessage(const std::vector<std::pair<std::string, std::string>>& fields);

struct FacePlatConfig {
  std::string sUrl_Plat;      // Url_ZorelPlat
  std::string sUrl_Prepose;   // Url_Prepose; empty for the stand-alone system
  std::string sSerialNo;      // sDeviceSN: the installation at the platform (also "deviceId")
  bool AAloneSystem = false;  // iPlat 3: messages go to the platform itself
  std::string sMerchId;       // the merchant at the platform
  // Keeps charge answers whose payment row could not be written; empty: memory only.
  std::filesystem::path charge_spool_file;
  // A claim older than this is taken as abandoned (a charge takes at most the
  // pool's connect and read time-outs).
  int64_t charge_claim_ms = 120000;
};

// The caches the client writes through or reads; owned by the caller.
struct FacePlatCaches {
  cache::Tt_s_order_actives* orders = nullptr;     // flags of the orders (UpdateSign, ...)
  cache::Tt_s_order_details* details = nullptr;    // upload state of the order lines
  cache::Tt_s_order_pays* pays = nullptr;          // payment rows (AlReadySubmitted, ...)
  cache::Tt_s_user_bases* users = nullptr;         // balances after a charge
  cache::TMeals* meals = nullptr;                  // meal periods (LocateByTime, LocateByREQ)
  cache::TDishes* dishes = nullptr;                // dish guids (LocateByID, LocateByUUID)
  cache::TtagClassPres* tag_class_pres = nullptr;  // reloaded after the relations changed
};

class ChargeSpool;

class TZorelFacePlat {
 public:
  // REQUIRES: every cache of `caches` is set and outlives the client, as does `link`.
  TZorelFacePlat(TConnLink& link, FacePlatConfig config, FacePlatCaches caches);
  ~TZorelFacePlat();
  TZorelFacePlat(const TZorelFacePlat&) = delete;
  TZorelFacePlat& operator=(const TZorelFacePlat&) = delete;

  bool AloneSystem() const { return config_.AAloneSystem; }
  const FacePlatConfig& config() const { return config_; }

  // True when the request was answered. sOut: the customer's "data" member
  // (compacted) when the answer has code 200 and data whose "cardMoney", if
  // present, fits a Currency; empty otherwise. A cid that IsSafeCid refuses
  // sends nothing (false).
  bool CheckUser(const std::string& _cid, std::string& sOut);

  // The heartbeat's resultCode (0 for "0000"); -1 without a readable answer.
  int Heart_Beat(std::string& sOut);

  // One agreement payment with `_termTradeNo` as the platform's terminal trade
  // number. Result: the resultCode (0 charged); -1 for no answer, an answer
  // that cannot be read (a balance that does not fit a Currency included) or
  // a refused cid — the outcome is then unknown and a retry must use the same
  // trade number. On 0: _tradeNo, _time and _balance from the answer; else
  // "Error", "2000-01-01 00:00:00" and 0. _sErr: the platform's message or
  // the reason.
  int Arc_AgreementPay(const std::string& _cid, const std::string& _amount, const std::string& _termTradeNo,
                       const std::string& _discount, const std::string& _oriPay, bool bLine, DateTime payTime,
                       Currency& _balance, std::string& _tradeNo, std::string& _time, std::string& _sErr);

  // The batches below ask `stop` (when given) before each item and end early
  // when it says so, reporting more records waiting; an item once begun (a
  // charge and its record) is always finished.
  using StopCheck = std::function<bool()>;
  // Charges up to 20 offline payments (fewest attempts first).
  bool SendUploadFlow(bool& bHaveOtherRecord, const StopCheck& stop = {});
  // Reports the lines of up to 20 face-paid orders (t_s_order_active).
  bool SendUploadDetail(bool& bHaveOtherRecord, const StopCheck& stop = {});
  // Reports the lines of up to 20 face-paid sales (T_C_TotalRec); Alone
  // carries the merchant id.
  bool SendUploadDetailAlone(bool& bHaveOtherRecord, const StopCheck& stop = {});
  bool SendUploadDetailOld(bool& bHaveOtherRecord, const StopCheck& stop = {});
  // Replaces the tag class to dish bindings with the platform's of today.
  bool TagCategory_GetItemRelations();
  // Sends the tag classes to the platform.
  bool TagCategory_Update();

  // Charge answers kept because their payment row could not be written.
  size_t SpooledCharges() const;

 private:
  std::string ApiBase() const;
  bool SendPost(const std::string& url, const std::string& body, std::string& sOut);
  bool SendUploadDetailSales(bool alone, bool& bHaveOtherRecord, const StopCheck& stop);
  // Stores a successful charge: the row done, the order paid, the balance.
  // False when the row could not be written.
  bool CompleteCharge(const cache::Tt_s_order_payItem& pay, const std::string& trade_no, const std::string& time,
                      Currency balance, const std::string& msg);
  void CompleteSpooledCharges();

  // Constant after construction.
  TConnLink& link_;
  const FacePlatConfig config_;
  const FacePlatCaches caches_;
  std::unique_ptr<ChargeSpool> spool_;
};

}  // namespace brivel

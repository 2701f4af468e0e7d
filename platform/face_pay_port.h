// FacePayPort: what the money path needs of the face-payment platform — the
// account check at binding and the agreement charge at settlement — as a
// narrow interface, so the binding core and the settlement thread run against
// a fake in tests and against the platform client in the service (a thin
// adapter in the run context).
//
// Thread safety: implementations are called from handler threads and the
// settlement thread at once.
#pragma once

#include <string>

#include "base/currency.h"
#include "base/date_time.h"

namespace brivel {

// States of a payment row (t_s_order_pay.upload).
inline constexpr int kPayPending = 0;   // to be charged (offline, refused or unanswered before)
inline constexpr int kPayDone = 1;      // charged; recno holds the platform's trade number
inline constexpr int kPayMerged = 2;    // not charged itself; recno names the order that was
inline constexpr int kPayCharging = 3;  // claimed: a charge is in flight since uptime

struct AgreementPayRequest {
  std::string cid;            // the account
  Currency amount;            // charged and original amount, sent as "%.2f"
  std::string term_trade_no;  // always the order's number: a repeat is recognised upstream
  DateTime pay_time;
};

struct AgreementPayResult {
  int code = -1;  // 0: charged
  std::string msg;
  std::string plat_time;  // the platform's time text, on success
  std::string trade_no;   // the platform's trade number, on success
  Currency balance;       // the account's balance after the charge, on success
};

class FacePayPort {
 public:
  virtual ~FacePayPort() = default;
  // True while the platform does not answer its heartbeat.
  virtual bool Offline() const = 0;
  // The account reply text ({"name","cert_no","cardMoney","cardstate"}); false
  // when the platform did not answer.
  virtual bool CheckUser(const std::string& cid, std::string& reply) = 0;
  virtual AgreementPayResult AgreementPay(const AgreementPayRequest& rq) = 0;
};

}  // namespace brivel

/*
 * Turns one money-path charge request into an online call to the face-payment client. The amount
 * is formatted to two decimals and sent as both amount and original amount.
 */
#include "payment/face_pay_adapter.h"

namespace brivel {

AgreementPayResult FacePlatPort::AgreementPay(const AgreementPayRequest& rq) {
  AgreementPayResult r;
  const std::string amount = rq.amount.Format2();
  r.code = plat_.Arc_AgreementPay(rq.cid, amount, rq.term_trade_no, "10.00", amount, true, rq.pay_time, r.balance,
                                  r.trade_no, r.plat_time, r.msg);
  return r;
}

}  // namespace brivel

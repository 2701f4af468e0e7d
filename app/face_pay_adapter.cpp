#include "app/face_pay_adapter.h"

#include "platform/face_plat.h"
#include "platform/plat_offline.h"

namespace brivel {
namespace {

// The charge of a settled order: amount and original amount alike, no
// discount ("10.00" is the platform's "ten tenths"), online.
constexpr const char* kNoDiscount = "10.00";

class ZorelFacePay final : public FacePayPort {
 public:
  explicit ZorelFacePay(TZorelFacePlat& plat) : plat_(plat) {}
  bool Offline() const override { return GPlatOffline.load(); }
  bool CheckUser(const std::string& cid, std::string& reply) override { return plat_.CheckUser(cid, reply); }
  AgreementPayResult AgreementPay(const AgreementPayRequest& rq) override {
    AgreementPayResult r;
    const std::string amount = rq.amount.Format2();
    r.code = plat_.Arc_AgreementPay(rq.cid, amount, rq.term_trade_no, kNoDiscount, amount, true, rq.pay_time, r.balance,
                                    r.trade_no, r.plat_time, r.msg);
    return r;
  }

 private:
  TZorelFacePlat& plat_;
};

}  // namespace

std::shared_ptr<FacePayPort> MakeFacePayPort(TZorelFacePlat& plat) { return std::make_shared<ZorelFacePay>(plat); }

}  // namespace brivel

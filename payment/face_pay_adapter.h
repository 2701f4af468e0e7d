// FacePlatPort: the money path's view (FacePayPort) of the face-payment
// client. Account checks and charges go to TZorelFacePlat as they are; a
// charge is sent online, discount "10.00", with the amount as both amount and
// original amount and the order's number as the trade number.
//
// Ownership: refers to the client, which must outlive the adapter. Thread
// safety: as the client's (every operation from any thread).
#pragma once

#include <string>

#include "platform/face_pay_port.h"
#include "payment/face_plat.h"

namespace brivel {

class FacePlatPort final : public FacePayPort {
 public:
  explicit FacePlatPort(TZorelFacePlat& plat) : plat_(plat) {}
  bool Offline() const override { return GPlatOffline.load(); }
  bool CheckUser(const std::string& cid, std::string& reply) override { return plat_.CheckUser(cid, reply); }
  AgreementPayResult AgreementPay(const AgreementPayRequest& rq) override;

 private:
  TZorelFacePlat& plat_;
};

}  // namespace brivel

/*
 * Provides the service's face-platform client, TZorelFacePlat, which holds the connection pool,
 * its configuration and caches, and owns a charge spool. As shown, each platform operation ends in
 * failure without any traffic: false, -1 or zero, and every upload clears its "other record" flag.
 * IsSafeCid is the one real check and runs on its own, without the client.
 */
#include "platform/face_plat.h"

namespace brivel {

class ChargeSpool {};

// Rejects an empty id, any byte below 0x20, DEL (0x7f), and both quote characters. The unsigned
// cast lets bytes from 0x80 upward pass, so "ab\"c" fails and a UTF-8 id passes.
bool IsSafeCid(std::string_view cid) {
  if (cid.empty()) return false;
  for (char c : cid) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '"' || c == '\'') return false;
  }
  return true;
}

FaceMessageText BuildFaceMessage(const std::vector<std::pair<std::string, std::string>>&) { return {}; }

TZorelFacePlat::TZorelFacePlat(TConnLink& link, FacePlatConfig config, FacePlatCaches caches)
    : link_(link), config_(std::move(config)), caches_(caches), spool_(std::make_unique<ChargeSpool>()) {}
TZorelFacePlat::~TZorelFacePlat() = default;

bool TZorelFacePlat::CheckUser(const std::string&, std::string& sOut) {
  sOut.clear();
  return false;
}
int TZorelFacePlat::Heart_Beat(std::string& sOut) {
  sOut.clear();
  return -1;
}
int TZorelFacePlat::Arc_AgreementPay(const std::string&, const std::string&, const std::string&, const std::string&,
                                     const std::string&, bool, DateTime, Currency& _balance, std::string& _tradeNo,
                                     std::string& _time, std::string& _sErr) {
  _balance = Currency();
  _tradeNo = "Error";
  _time = "2000-01-01 00:00:00";
  _sErr = "not built yet";
  return -1;
}
// The assignment both clears the caller's flag and returns it, so the result is always false.
bool TZorelFacePlat::SendUploadFlow(bool& bHaveOtherRecord) { return bHaveOtherRecord = false; }
bool TZorelFacePlat::SendUploadDetail(bool& bHaveOtherRecord) { return bHaveOtherRecord = false; }
bool TZorelFacePlat::SendUploadDetailAlone(bool& bHaveOtherRecord) { return bHaveOtherRecord = false; }
bool TZorelFacePlat::SendUploadDetailOld(bool& bHaveOtherRecord) { return bHaveOtherRecord = false; }
bool TZorelFacePlat::TagCategory_GetItemRelations() { return false; }
bool TZorelFacePlat::TagCategory_Update() { return false; }
size_t TZorelFacePlat::SpooledCharges() const { return 0; }

}  // namespace brivel

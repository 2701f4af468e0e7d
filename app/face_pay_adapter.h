// The face-payment client seen through FacePayPort: the money path's account
// check and charge, mapped onto TZorelFacePlat's calls. Offline is the
// process-wide GPlatOffline the platform thread keeps.
//
// Ownership: refers to the client, which must outlive the adapter (the run
// context declares the client first). Thread safety: as the client's.
#pragma once

#include <memory>

#include "platform/face_pay_port.h"

namespace brivel {

class TZorelFacePlat;

std::shared_ptr<FacePayPort> MakeFacePayPort(TZorelFacePlat& plat);

}  // namespace brivel

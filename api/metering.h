// "brivel.device.onmeter": a weighing dining table asks for the price of what
// a diner took, for the tray whose tag it read.
//
// The terminal (token, TMachines), the tag (TRFIDs), the dish (TCurrDishs,
// TDishes) and the stock counts (TStocks) come from the caches, each one
// hashed lookup; the link write is queued with TAppRunClass::AddRFIDLink and
// runs later on the delayed-job pool, so an answer never waits for the
// database and holds no lock of its own. Subcode "00" means the link was
// queued, not written.
//
// Thread safety: reentrant; state through GAppRunClass() only.
#pragma once

#include "endpoints/http_types.h"

namespace brivel::api {

// THttpEvent_Device.OnMeter. Answers 404 when there is no run context.
bool OnMeter(const HttpRequest& Request, HttpResponse& Response);

}  // namespace brivel::api

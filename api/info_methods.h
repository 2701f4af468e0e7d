// The gateway's information methods (THttpEvent): terminals and dishes for
// back-office software, setting the dish a terminal serves, reloading base
// data after it changed in the database, and the client heartbeat.
//
//   "brivel.devices.list"        -> the device list of the client's groups
//   "brivel.dishs.list"          -> the dish list by class
//   "brivel.dishs.setdevicedish" {"devicedish":[{"devicecode","dishcode"}..]}
//                                -> the per-entry results
//   "brivel.info.reload"         {"infocode"} -> {"reloadtime": ms as text}
//   "brivel.info.reloadex"       timestamp within ten minutes -> {"reloadtime":"0"}
//   "brivel.Meter.heartBeat"     -> {"servertime"}
//
// Token checks go through GatewayTokenOk (gateway_method.h; an expired token
// answers "1002"); "brivel.info.reloadex" has none. "infocode" values, matched
// exactly: "all", "dishs", "meals", "dishslist", "devices", "manager"; any
// other text reloads nothing and still answers "9000". Reloading the terminals keeps the TCP
// links of unchanged terminals (cache/terminal_reload.h).
//
// Each handler writes exactly one signed answer (method_skeleton.h), or 404
// when there is no run context. Reentrant; state through GAppRunClass().
#pragma once

#include "endpoints/http_types.h"

namespace brivel::api {

bool MeterHear(const HttpRequest& Request, HttpResponse& Response);
bool DevicesList(const HttpRequest& Request, HttpResponse& Response);
bool DishsList(const HttpRequest& Request, HttpResponse& Response);
bool DishsSetdevicedish(const HttpRequest& Request, HttpResponse& Response);
bool InfoReload(const HttpRequest& Request, HttpResponse& Response);
bool InfoReloadEX(const HttpRequest& Request, HttpResponse& Response);

}  // namespace brivel::api

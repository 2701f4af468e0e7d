// The money methods of both routes: account binding, account queries, the
// diner count, order query and payment confirmation. The rules live in
// app/money_core.h; these handlers read the members, run the rule and write
// the route's texts.
//
// Thread safety: reentrant; state through GAppRunClass() only.
#pragma once

#include "endpoints/http_types.h"

namespace brivel::api {

// Gateway ("/gateway.do").
bool UsersQuery(const HttpRequest& Request, HttpResponse& Response);
bool UsersBind(const HttpRequest& Request, HttpResponse& Response);
bool UsersQueryNumber(const HttpRequest& Request, HttpResponse& Response);
bool OrderQuery(const HttpRequest& Request, HttpResponse& Response);
bool OrderConfirm(const HttpRequest& Request, HttpResponse& Response);

// Device ("/device.do"), THttpEvent_Device's methods of the same names.
bool DeviceUsersQuery(const HttpRequest& Request, HttpResponse& Response);
bool DeviceUsersBind(const HttpRequest& Request, HttpResponse& Response);
bool DeviceUsersQueryNumber(const HttpRequest& Request, HttpResponse& Response);
bool DeviceOrderQuery(const HttpRequest& Request, HttpResponse& Response);
bool DeviceOrderConfirm(const HttpRequest& Request, HttpResponse& Response);

}  // namespace brivel::api

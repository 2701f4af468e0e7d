// The device methods by which a terminal registers and keeps in touch:
// "brivel.device.handshake" (a token for a paired dining table or a known
// control terminal; an unknown dining table is entered for pairing),
// "brivel.device.heartbeat" (whether a change notice waits for it) and
// "brivel.device.getdish" (the dish it serves now, with nutrition).
//
// Tokens live in the terminal registers (TMachines, TDevices) only; a new
// handshake replaces the terminal's previous token. Which register a method
// takes the token from, and how an unknown token is answered:
//   heartbeat  TDevices, then TMachines   "subcode" "01", "code" "9001"
//   getdish    TMachines (token trimmed)  "subcode" "01", "code" "9001"
//
// Thread safety: reentrant; state through GAppRunClass() only. A handler
// answers 404 when there is no run context.
#pragma once

#include "endpoints/http_types.h"

namespace brivel::api {

bool HandShake(const HttpRequest& Request, HttpResponse& Response);
bool HeartBeat(const HttpRequest& Request, HttpResponse& Response);
bool GetDish(const HttpRequest& Request, HttpResponse& Response);

}  // namespace brivel::api

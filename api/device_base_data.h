// The device methods that read base data and tray links from the database
// through TDBBaseInfo: dishes, default dishes and the dish arrangement in
// pages of 100 rows ("page", default 0, below 0 read as 0), the meal periods
// unpaged, the pricing of trays by their tags ("querytags") and their release
// ("expendtags").
//
// They take the token from TDevices only (trimmed); an unknown token answers
// "code" "1002". A reader failure is reported in "subcode" "01" with "code"
// left at "9001"; success carries the reader's JSON as the member "values".
//
// Thread safety: reentrant; state through GAppRunClass() only. A handler
// answers 404 when there is no run context.
#pragma once

#include "endpoints/http_types.h"

namespace brivel::api {

bool GetBase_Dish(const HttpRequest& Request, HttpResponse& Response);
bool GetBase_MealSet(const HttpRequest& Request, HttpResponse& Response);
bool GetBase_DishDefault(const HttpRequest& Request, HttpResponse& Response);
bool GetBase_DishArrange(const HttpRequest& Request, HttpResponse& Response);
bool QueryTags(const HttpRequest& Request, HttpResponse& Response);
bool ExpendTags(const HttpRequest& Request, HttpResponse& Response);

}  // namespace brivel::api

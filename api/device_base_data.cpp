/*
 * Serves the base-data and tag device methods through CallWithContext. The four base-data handlers
 * differ only in a BaseDataMethod row, whose label, failure text and optional paged reader
 * BaseData uses. The two tag handlers share Tags, split by whether the trays are released. Each
 * step first checks the token against ctx.Devices, then calls a TDBBaseInfo reader that fills a
 * JSON text, and on success sends that text as "values".
 */
#include "api/device_base_data.h"

#include <algorithm>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "api/device_request.h"
#include "app/run_context.h"
#include "base/json_read.h"
#include "base/text.h"

namespace brivel::api {
namespace {

namespace json = boost::json;

constexpr std::string_view kDone = "成功";
constexpr int kPageSize = 100;

using PagedReader = bool (cache::TDBBaseInfo::*)(std::string& AJson, int APageSize, int APageIndex) const;

// There is one row per base-data handler; a null paged selects LoadJson_MealSet instead.
struct BaseDataMethod {
  std::string_view label;
  std::string_view failure;
  PagedReader paged;  // nullptr: the unpaged meal periods
};

constexpr BaseDataMethod kDishes{"获取基础品项(Http)", "失败[[基础品项]数据读取失败]",
                                 &cache::TDBBaseInfo::LoadJson_Dish};
constexpr BaseDataMethod kDefaults{"获取基础默认品项(Http)", "失败[[基础默认品项]数据读取失败]",
                                   &cache::TDBBaseInfo::LoadJson_DishDefault};
constexpr BaseDataMethod kArrange{"获取基础品项排菜(Http)", "失败[[基础品项排菜]数据读取失败]",
                                  &cache::TDBBaseInfo::LoadJson_DishArrange};
constexpr BaseDataMethod kMeals{"获取基础餐段(Http)", "失败[[基础餐段]数据读取失败]", nullptr};

constexpr std::string_view kQueryTagsLabel = "查询标签对应品项(一对一)(Http)";
constexpr std::string_view kExpendTagsLabel = "消费标签对应品项(一对一)(Http)";

// Only ctx.Devices is searched, so a dining table's token is refused like an unknown one.
bool KnownControlTerminal(const TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  if (ctx.Devices->LocateItemByHttpToken(Trim(in.token))) return true;
  AnswerTokenUnknownInCode(a);
  return false;
}

// The reader's JSON text as the JSON it holds.
json::value Values(const std::string& text) {
  // A text that does not parse goes out as a JSON string rather than being dropped.
  boost::system::error_code ec;
  json::value v = ParseJsonText(text, ec);
  return ec ? json::value(text) : v;
}

void BaseData(const BaseDataMethod& m, TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  if (!KnownControlTerminal(ctx, in, a)) return;
  std::string text;
  bool read = false;
  if (m.paged != nullptr) {
    // Reads "page" within INT64_MIN..INT_MAX, then lifts negatives to 0. So -3 reads as 0, and a
    // missing page takes the default 0, which the tests show returns every row.
    const int page = static_cast<int>(std::max<int64_t>(0, BizInteger(in.biz, "page", 0, INT64_MIN, INT_MAX)));
    // Calls the row's member function on the shared BaseInfo object, with 100 rows a page.
    read = (ctx.BaseInfo.get()->*m.paged)(text, kPageSize, page);
  } else {
    read = ctx.BaseInfo->LoadJson_MealSet(text);
  }
  // An empty text also counts as a failure. The code is left as it was, and only subcode and
  // submsg change.
  if (!read || text.empty()) {
    SetResult(a, "01", m.failure);
    return;
  }
  a.data["values"] = Values(text);
  a.Succeed("00", kDone);
}

bool RunBaseData(const BaseDataMethod& m, const HttpRequest& Request, HttpResponse& Response) {
  return CallWithContext(
      Request, Response, m.label,
      [&m](TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) { BaseData(m, ctx, in, a); });
}

// The non-empty elements of "tags", each read as text.
std::vector<std::string> TagTexts(const json::array& tags) {
  std::vector<std::string> out;
  out.reserve(tags.size());
  for (const json::value& e : tags) {
    // null reads as "" and is dropped, and numbers become their text, so [1] passes "1".
    std::string uid = JsonAsText(e);
    if (!uid.empty()) out.push_back(std::move(uid));
  }
  return out;
}

void Tags(bool release, TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  if (!KnownControlTerminal(ctx, in, a)) return;
  // This is null when "tags" is missing or is not an array, including a string that holds an
  // array.
  const json::array* tags = BizArray(in.biz, "tags");
  if (tags == nullptr) {
    SetResult(a, "01", "失败[传入的标签列表错误]");
    return;
  }
  std::string text;
  std::string err;
  bool done = false;
  if (release) {
    done = ctx.BaseInfo->EndTagsDish(TagTexts(*tags), text, err);
  } else {
    std::vector<std::string> registered;
    std::vector<std::string> unregistered;
    // Registration in ctx.FTags decides which list each uid joins; order within each list follows
    // the request.
    for (std::string& uid : TagTexts(*tags)) {
      (ctx.FTags->LocateByID(uid) ? registered : unregistered).push_back(std::move(uid));
    }
    done = ctx.BaseInfo->LoadJson_Tags(registered, unregistered, text, err);
  }
  if (!done) {
    SetResult(a, "01", "失败[" + err + "]]");
    return;
  }
  a.data["values"] = Values(text);
  a.Succeed("00", kDone);
}

}  // namespace

bool GetBase_Dish(const HttpRequest& Request, HttpResponse& Response) {
  return RunBaseData(kDishes, Request, Response);
}
bool GetBase_MealSet(const HttpRequest& Request, HttpResponse& Response) {
  return RunBaseData(kMeals, Request, Response);
}
bool GetBase_DishDefault(const HttpRequest& Request, HttpResponse& Response) {
  return RunBaseData(kDefaults, Request, Response);
}
bool GetBase_DishArrange(const HttpRequest& Request, HttpResponse& Response) {
  return RunBaseData(kArrange, Request, Response);
}

bool QueryTags(const HttpRequest& Request, HttpResponse& Response) {
  return CallWithContext(
      Request, Response, kQueryTagsLabel,
      [](TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) { Tags(false, ctx, in, a); });
}

bool ExpendTags(const HttpRequest& Request, HttpResponse& Response) {
  return CallWithContext(Request, Response, kExpendTagsLabel,
                         [](TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) { Tags(true, ctx, in, a); });
}

}  // namespace brivel::api

/*
 * Serves the handshake, heartbeat and dish-lookup device methods, each as a step run by
 * CallWithContext. HandShakeStep dispatches on "type": dining tables go to ctx.Machines, and
 * settlement and control terminals go to ctx.Devices. Machines issues a token to a paired and
 * bound table, or runs an unknown one through PairUnknownTable. HeartBeatStep accepts either kind
 * of token and, for a table, reports whether a notice is pending. GetDishStep finds the table's
 * current or requested dish through the dish caches and always sends every dish field.
 */
#include "api/device_methods.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/device_request.h"
#include "api/envelope.h"
#include "app/run_context.h"
#include "base/clock.h"
#include "base/helpers.h"
#include "base/log.h"
#include "base/text.h"
#include "base/json_text.h"
#include "terminal/notice_list.h"

namespace brivel::api {
namespace {

namespace json = boost::json;

constexpr std::string_view kHandShakeLabel = "握手注册(Http)";
constexpr std::string_view kHeartBeatLabel = "心跳(Http)";
constexpr std::string_view kGetDishLabel = "获取品项(Http)";

constexpr std::string_view kDone = "成功";
constexpr std::string_view kNoToken = "失败[系统生成TOKEN出错]";
constexpr std::string_view kPairInSoftware = "失败[需在软件中配对后才能使用]";
constexpr std::string_view kBindOnPlatform = "失败[需在平台中绑定后才能使用]";

// Handshake "type": the two kinds of dining table and the control terminals.
constexpr int64_t kTableType1 = 129;  // equipment type 1
constexpr int64_t kTableType0 = 130;  // equipment type 0
constexpr int64_t kSettlement = 201;
constexpr int64_t kControl = 202;

void LogDebug(const std::string& line) { GDeviceLog().AddLog(llDebug, line); }

// A device code read as an integer; 0 when it is not one ("" included).
int64_t DeviceCodeNumber(std::string_view code) { return ParseInt64(code).value_or(0); }

// An empty token means CreateToken produced none, and the answer is subcode 01. Otherwise the
// token, sn, groupno and the server time go out with subcode 00.
void AnswerToken(const std::string& token, const std::string& sn, std::string_view groupno, DeviceAnswer& a) {
  if (token.empty()) {
    SetResult(a, "01", kNoToken);
    return;
  }
  a.data["token"] = token;
  a.data["sn"] = sn;
  a.data["groupno"] = JsonAsRead(groupno);
  a.data["servertime"] = UnixTimeNow();
  SetResult(a, "00", kDone);
}

void DiningTableHandShake(TAppRunClass& ctx, const std::string& sn, uint8_t equipment_type, DeviceAnswer& a) {
  const auto machine = ctx.Machines->LocateByPosSN(sn);
  // A table with a FPosId is paired. It gets a token only when its device code reads as 1 or more,
  // so "0", "" or a non-number counts as unbound.
  if (machine && !machine->FPosId.empty()) {
    if (DeviceCodeNumber(machine->FdeviceCode) >= 1) {
      AnswerToken(ctx.Machines->CreateToken(sn), sn, machine->FdeviceCode, a);
    } else {
      LogDebug(std::string(kHandShakeLabel) + " 失败，设备[SN:" + sn + "]未绑定,需在软件中配对后才能使用");
      SetResult(a, "01", "失败[设备未绑定,需在软件中配对后才能使用]");
    }
    return;
  }
  // An unpaired or unknown table is handed to PairUnknownTable with the platform settings; a
  // negative iMaxUnpaired is passed as 0.
  const TRunPara& para = ctx.RunPara();
  switch (ctx.Machines->PairUnknownTable(para.iPlat, para.sEquipmentType, machine, sn, equipment_type,
                                         static_cast<size_t>(std::max(0, para.iMaxUnpaired)))) {
    case cache::TMachines::Pairing::kEntered:
      SetResult(a, "01", kPairInSoftware);
      break;
    case cache::TMachines::Pairing::kBindOnPlatform:
      SetResult(a, "01", kBindOnPlatform);
      break;
    case cache::TMachines::Pairing::kRefused:
      SetResult(a, "01", "失败[设备未绑定,需在软件中配对后才能使用]");
      break;
    case cache::TMachines::Pairing::kIgnored:
      break;  // no business result
  }
}

void ControlTerminalHandShake(TAppRunClass& ctx, const std::string& sn, DeviceAnswer& a) {
  const auto device = ctx.Devices->LocateByPosSN(sn);
  // A settlement or control terminal must be in ctx.Devices with a FPosId, and that FPosId is sent
  // as groupno.
  if (!device || device->FPosId.empty()) {
    LogDebug(std::string(kHandShakeLabel) + " 失败，结算设备[SN:]未授权,请到同步系统中添加授权信息...");
    SetResult(a, "01", "失败[设备未授权]");
    return;
  }
  AnswerToken(ctx.Devices->CreateToken(sn), sn, device->FPosId, a);
  // The name goes out only when a token was issued.
  if (a.subcode == "00") a.data["name"] = JsonAsRead(device->FPosName);
}

void HandShakeStep(TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  // The code is success from the start, so every handshake failure shows only in subcode and
  // submsg.
  a.code = kDevSuccess;
  a.msg = kDevSuccessMsg;
  const std::string sn = BizText(in.biz, "sn");
  // A missing "type" reads as 0 and falls to the unsupported branch.
  const int64_t type = BizInteger(in.biz, "type", 0);
  LogDebug(std::string(kHandShakeLabel) + " Rece: [SN:" + sn + "]");
  if (type == kTableType1 || type == kTableType0) {
    DiningTableHandShake(ctx, sn, type == kTableType1 ? 1 : 0, a);
  } else if (type == kSettlement || type == kControl) {
    ControlTerminalHandShake(ctx, sn, a);
  } else {
    GDeviceLog().AddLog(llError, std::string(kHandShakeLabel) + " 失败，系统不支持设备类型[" + std::to_string(type) +
                                     "][SN:" + sn + "]");
    SetResult(a, "01", "失败[不支持的设备类型]");
  }
}

void HeartBeatStep(TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  int64_t changetype = 0;
  // Devices are tried first and always answer changetype 0; only a table's token looks up pending
  // notices, by its FPosId. The token is not trimmed here.
  if (!ctx.Devices->LocateItemByHttpToken(in.token)) {
    const auto machine = ctx.Machines->LocateItemByHttpToken(in.token);
    if (!machine) {
      AnswerTokenUnknownInSubcode(a);
      return;
    }
    changetype = link::GNotices().NotifPending(machine->FPosId) ? 1 : 0;
  }
  a.data["changetype"] = changetype;
  a.data["servertime"] = UnixTimeNow();
  a.Succeed("00", kDone);
}

void GetDishStep(TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  // Only dining-table tokens are accepted here, after trimming.
  const auto machine = ctx.Machines->LocateItemByHttpToken(Trim(in.token));
  if (!machine) {
    AnswerTokenUnknownInSubcode(a);
    return;
  }
  a.code = kDevSuccess;
  a.msg = kDevSuccessMsg;
  const std::string dishcode = Trim(BizText(in.biz, "dishcode"));
  // With no dishcode, the dish assigned to this table's device code is used; otherwise the entry
  // for that dish id is used.
  const auto entry = dishcode.empty() ? ctx.FCurrDishs->LocateByDeviceid(machine->FdeviceCode)
                                      : ctx.FCurrDishs->LocateByDishId(dishcode);
  // An entry with an empty dish id counts as no dish, and nutrition is looked up only for a found
  // dish.
  const auto dish = entry && !entry->fDishID.empty() ? ctx.FWaress->LocateByID(entry->fDishID) : std::nullopt;
  const auto nutrition = dish ? ctx.FNuDishs->LocateByID(dish->fDishID) : std::nullopt;

  // Defaults fill every field when nothing was found, so the answer has the same members, with
  // subcode 02.
  const cache::TDishItem d = dish.value_or(cache::TDishItem{});
  const cache::TNuDishItem n = nutrition.value_or(cache::TNuDishItem{});
  a.data["dishcode"] = JsonAsRead(d.fDishID);
  a.data["dishname"] = JsonAsRead(d.fDishName);
  a.data["dishname_e"] = "";
  a.data["dishprice"] = d.fDishPrice.ToDouble();
  a.data["simplecode"] = JsonAsRead(d.fSimpleCode);
  a.data["discounttype"] = 0;
  a.data["dishpic"] = JsonAsRead(d.fPicture);
  a.data["guid"] = JsonAsRead(d.fGuid);
  a.data["nutritionlist"] = json::object{{"energy", n.fClairol.ToDouble()},
                                         {"protein", n.fProtein.ToDouble()},
                                         {"carbohydrate", n.fCarbohydrate.ToDouble()},
                                         {"fat", n.fFat.ToDouble()},
                                         {"sodium", n.fna.ToDouble()},
                                         {"calcium", n.fca.ToDouble()},
                                         {"dietaryfiber", n.fdf.ToDouble()}};
  a.data["nutritionjson"] = JsonAsRead(n.fJson);
  if (dish) {
    SetResult(a, "00", kDone);
  } else {
    SetResult(a, "02", "失败[无品项]");
  }
}

}  // namespace

bool HandShake(const HttpRequest& Request, HttpResponse& Response) {
  // No token exists before the handshake, so it logs none.
  return CallWithContext(Request, Response, kHandShakeLabel, HandShakeStep, DeviceTokenLog::kNone);
}

bool HeartBeat(const HttpRequest& Request, HttpResponse& Response) {
  return CallWithContext(Request, Response, kHeartBeatLabel, HeartBeatStep);
}

bool GetDish(const HttpRequest& Request, HttpResponse& Response) {
  return CallWithContext(Request, Response, kGetDishLabel, GetDishStep);
}

}  // namespace brivel::api

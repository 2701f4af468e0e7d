#include "api/metering.h"

#include <string>
#include <string_view>

#include "api/device_request.h"
#include "api/envelope.h"
#include "app/run_context.h"
#include "base/log.h"

namespace brivel::api {
namespace {

constexpr std::string_view kLabel = "计价请求(Http)";

constexpr int64_t kDishGiven = 21;    // the terminal names the dish
constexpr int64_t kCurrentDish = 22;  // the dish the terminal serves now
// With metertype 21: an item priced by the terminal itself, without a dish.
constexpr std::string_view kNoDishItem = "000000";

constexpr std::string_view kPricedTemp = "成功[临时计价成功]";
constexpr std::string_view kPriced = "成功[计价成功]";
constexpr std::string_view kTempFailed = "失败[临时计价失败]";
constexpr std::string_view kPriceFailed = "失败[品项计价失效]";

void LogDebug(const std::string& line) { GDeviceLog().AddLog(llDebug, line); }

// "producecount" and "stockcount" of the dish at this terminal, counted the
// way the terminals show them: one more than the board's counters (1 and 1
// without a stock record).
void AddStockMembers(const TAppRunClass& ctx, const std::string& dish, const std::string& posid, DeviceAnswer& a) {
  const auto stock = ctx.FStocks->loadByDishIdAndPosid(dish, posid);
  const int64_t produce = stock ? int64_t{stock->fCount_Total} - stock->fCount_Reset + 1 : 1;
  const int64_t in_stock = stock ? int64_t{stock->fCount_Surplus} + stock->fCount_Surplus_Old + 1 : 1;
  a.data["producecount"] = produce;
  a.data["stockcount"] = in_stock;
}

// Prices a real dish: subcode "00" with the stock members once the link is queued.
void PriceDish(TAppRunClass& ctx, const std::string& posid, const std::string& tag, const cache::TDishItem& dish,
               Currency cCount, std::string_view success, DeviceAnswer& a) {
  if (!ctx.AddRFIDLink(posid, tag, dish.fDishID, dish.fDishPrice, cCount)) {
    SetResult(a, "01", kPriceFailed);
    return;
  }
  SetResult(a, "00", success);
  AddStockMembers(ctx, dish.fDishID, posid, a);
}

void Meter(TAppRunClass& ctx, const DeviceCallInput& in, DeviceAnswer& a) {
  // Read and handled from here on: every outcome goes to subcode/submsg.
  a.code = kDevSuccess;
  a.msg = kDevSuccessMsg;
  const auto machine = ctx.Machines->LocateItemByHttpToken(in.token);
  if (!machine) {
    AnswerTokenUnknownInSubcode(a);
    return;
  }
  const std::string tag = BizText(in.biz, "tagcode");
  if (!ctx.FTags->LocateByID(tag)) {
    SetResult(a, "02", "失败[标签" + tag + "未入库]");
    return;
  }
  const int64_t metertype = BizInteger(in.biz, "metertype", kCurrentDish);
  const std::string dishcode = BizText(in.biz, "dishcode");
  const Currency totalprice = BizMoney(in.biz, "totalprice", Currency());
  // cCount holds the amount as a Currency, so the amount must fit one.
  const int64_t amount = BizInteger(in.biz, "amount", 1000, INT64_MIN / Currency::kScale, INT64_MAX / Currency::kScale);
  const Currency cCount = Currency::FromInt(amount);
  const std::string& posid = machine->FdeviceCode;

  if (metertype == kDishGiven) {
    if (dishcode.empty()) {
      SetResult(a, "01", "失败[未传入有效的品项编号]");
    } else if (dishcode == kNoDishItem) {
      const bool queued = ctx.AddRFIDLink(posid, tag, dishcode, totalprice, cCount);
      SetResult(a, queued ? "00" : "01", queued ? kPricedTemp : kTempFailed);
    } else if (const auto dish = ctx.FWaress->LocateByID(dishcode)) {
      PriceDish(ctx, posid, tag, *dish, cCount, kPricedTemp, a);
    } else {
      SetResult(a, "01", "失败[品项编号" + dishcode + "已失效]");
    }
    return;
  }
  if (metertype == kCurrentDish) {
    const auto entry =
        dishcode.empty() ? ctx.FCurrDishs->LocateByDeviceid(posid) : ctx.FCurrDishs->LocateByDishId(dishcode);
    if (!entry || entry->fDishID.empty()) {
      LogDebug(std::string(kLabel) + " : 无品项 - 01");
      SetResult(a, "01", "失败[当前设备无品项]");
      return;
    }
    const auto dish = ctx.FWaress->LocateByID(entry->fDishID);
    if (!dish || dish->fDishID.empty()) {
      LogDebug(std::string(kLabel) + " : 品项无对应基础信息 ");
      SetResult(a, "01", "失败[品项无对应基础信息]");
      return;
    }
    PriceDish(ctx, posid, tag, *dish, cCount, kPriced, a);
    return;
  }
  SetResult(a, "01", "失败[不支持的类型]");
}

}  // namespace

bool OnMeter(const HttpRequest& Request, HttpResponse& Response) {
  return CallWithContext(Request, Response, kLabel, Meter);
}

}  // namespace brivel::api

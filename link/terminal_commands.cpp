/*
 * Builds the payload bytes of the terminals' answers from the caches in the LinkContext:
 * heartbeat, handshake, dish, English dish name, tag binding and parameters. Handshake changes
 * state: it marks a registered terminal live on its link and records its connection, or offers an
 * unknown serial to the pairing table. The other responders only read caches, except
 * RespondTagBind, which stores a tag link through ctx.AddRFIDLink. Each takes the live state the
 * dispatcher worked out; any state but kStateOk skips the lookups and is echoed in byte 0.
 */
#include "link/terminal_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "base/log.h"
#include "base/text.h"
#include "cache/curr_dishs.h"
#include "cache/dishes.h"
#include "cache/lives.h"
#include "cache/machines.h"
#include "cache/rfids.h"
#include "cache/stocks.h"
#include "terminal/encoding.h"

namespace brivel::link {
namespace {

// Clamps to 0..255, so a negative stock count is sent as 0 and a count of 300 as 255.
uint8_t CountByte(int64_t n) { return static_cast<uint8_t>(std::clamp<int64_t>(n, 0, 255)); }

// Truncates toward zero and keeps the low 32 bits, as an unsigned variable
// holding the value would; the floors compare that.
uint32_t TruncUnsigned(float v) {
  // Non-finite values and values outside the int64 range give 0; otherwise -1.7 truncates to -1
  // and becomes 4294967295, so it passes a "below the floor" test.
  if (!std::isfinite(v)) return 0;
  const double t = std::trunc(static_cast<double>(v));
  if (t >= 9.2e18 || t <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(t));
}

}  // namespace

std::vector<uint8_t> RespondHeartbeat() { return {0x00, 0x11, 0x22, 0x33}; }

HandshakeOutcome Handshake(const LinkContext& ctx, const HandshakeRequest& req, LinkHandle link, const ConnRef& conn) {
  HandshakeOutcome out;
  out.posid = req.posid;
  int kind_value;
  // Kind 0x81 is passed to pairing as 1 and 0x82 as 0; any other kind is answered with the
  // outcome's default state and stops the link's reading.
  if (req.kind == 0x81) {
    kind_value = 1;
  } else if (req.kind == 0x82) {
    kind_value = 0;
  } else {
    GDeviceLog().AddLog(llError, fmt::format("握手失败，系统不支持设备类型[{}][SN:{}]", req.kind, req.sn_text));
    out.answer = true;
    out.stop = true;
    return out;
  }

  const auto device = ctx.machines->LocateByPosSN(req.sn_text);
  // A known serial with a POS id is always answered; it goes live only when its device code parses
  // to a number above 0, otherwise the answer keeps the default state.
  if (device && !device->FPosId.empty()) {
    out.answer = true;
    if (IntOrZero(device->FdeviceCode) > 0) {
      ctx.lives->AddBingPos(device->FPosId, link);
      ctx.machines->SetIocpContext(device->FPosId, conn);
      out.state = kStateOk;
      out.posid = device->FPosId;
      out.device_code = device->FdeviceCode;
    } else {
      GDeviceLog().AddLog(llError, fmt::format("握手失败，设备[SN:{}]未绑定", req.sn_text));
    }
    return out;
  }

  // An unknown serial, or one with no POS id, goes to the pairing table; a negative iMaxUnpaired
  // counts as 0.
  switch (ctx.machines->PairUnknownTable(ctx.para->iPlat, ctx.para->sEquipmentType, device, req.sn_text,
                                         static_cast<uint8_t>(kind_value),
                                         static_cast<size_t>(std::max(0, ctx.para->iMaxUnpaired)))) {
    case cache::TMachines::Pairing::kBindOnPlatform:
      GDeviceLog().AddLog(llError, "握手失败，设备[SN:]未在平台绑定");
      out.answer = true;
      break;
    case cache::TMachines::Pairing::kEntered:
      GDeviceLog().AddLog(llError, "握手 - 设备[SN:]已添加");
      out.answer = true;
      break;
    case cache::TMachines::Pairing::kRefused:  // answered as not registered
      out.answer = true;
      break;
    case cache::TMachines::Pairing::kIgnored:
      // kIgnored leaves out.answer false, so no answer is sent.
      break;
  }
  return out;
}

std::vector<uint8_t> RespondHandshake(uint8_t state, const std::array<uint8_t, 6>& sn, const std::string& posid,
                                      const std::string& device_code, DateTime now) {
  PayloadWriter w;
  // State, the 6-byte serial, POS id and device code as big-endian 16-bit numbers (0 when not
  // numeric), then the BCD time.
  w.U8(state).Bytes(sn).BE16(IntOrZero(posid)).BE16(IntOrZero(device_code)).Bytes(BcdDateTime(now));
  return w.Take();
}

std::optional<DishAnswer> RespondDish(const LinkContext& ctx, const DishRequest& req, uint8_t state,
                                      bool with_picture) {
  DishAnswer answer;
  // Mode 3 on a served request adds 4 bytes for fat and carbohydrate in whole units at offsets
  // 32..35.
  const size_t x = state == kStateOk && req.mode == 3 ? 4 : 0;
  std::vector<uint8_t>& p = answer.payload;
  // The last byte is reserved for the check byte written at the end; e.g. a refused request
  // without picture is 33 bytes, state at 0, echo at 1, check at 32.
  p.assign(33 + x + (with_picture ? 4 : 0), 0);
  p[1] = req.echo;

  if (state == kStateOk) {
    std::optional<cache::TCurrDishItem> cur;
    std::string device_code;
    // Mode 1 looks the dish up by id and leaves device_code empty for the stock lookup; other
    // modes use the current dish of the terminal's device.
    if (req.mode == 1) {
      cur = ctx.curr_dishs->LocateByDishId(req.dish_id);
    } else {
      device_code = ctx.machines->LocateDevicecode(req.posid);
      cur = ctx.curr_dishs->LocateByDeviceid(device_code);
    }
    if (!cur || cur->fDishID.empty()) {
      state = kStateNotFound;
      if (with_picture) {
        // A missing dish still carries the picture section's two markers with zero lengths at 32+x
        // and 34+x.
        p[32 + x] = 0xA1;
        p[34 + x] = 0xA2;
      }
    } else {
      answer.dish_name = cur->fDishName;
      const auto stock = ctx.stocks->loadByDishIdAndPosid(cur->fDishID, device_code);
      int64_t count = 0;
      if (stock) {
        // Mode 1 reports the surplus counts; other modes report total minus reset.
        count = req.mode == 1 ? int64_t{stock->fCount_Surplus} + stock->fCount_Surplus_Old
                              : int64_t{stock->fCount_Total} - stock->fCount_Reset;
      }
      p[2] = CountByte(count);
      PutFenBE24(&p[3], cur->fDishPrice, "0x50/0x52 price");
      PutAnsi(&p[6], 16, Trim(cur->fDishName));
      p[23] = static_cast<uint8_t>(cur->fType);
      PutBE16(&p[24], cur->fClairol.ToIntRounded());
      PutBE16(&p[26], cur->fProtein.ToTenthsRounded());
      PutBE16(&p[28], cur->fFat.ToTenthsRounded());
      PutBE16(&p[30], cur->fCarbohydrate.ToTenthsRounded());
      if (x != 0) {
        PutBE16(&p[32], cur->fFat.ToIntRounded());
        PutBE16(&p[34], cur->fCarbohydrate.ToIntRounded());
      }
      if (with_picture) {
        std::string guid, picture;
        try {
          if (const auto dish = ctx.dishes->LocateByID(cur->fDishID)) {
            guid = Utf8ToAnsi(Trim(dish->fGuid));
            picture = Utf8ToAnsi(Trim(dish->fPicture));
          }
        } catch (const std::exception&) {
          GDeviceLog().AddLog(llAlert, "品项响应: 获取品项图片URL时出现异常");
          return std::nullopt;
        }
        // Terminals cannot take a longer frame; no picture beats a broken answer.
        if (37 + x + guid.size() + picture.size() > kMaxAnswerPayload) picture.clear();
        if (37 + x + guid.size() > kMaxAnswerPayload) guid.clear();
        p.resize(32 + x);
        p.push_back(0xA1);
        p.push_back(static_cast<uint8_t>(guid.size()));
        p.insert(p.end(), guid.begin(), guid.end());
        p.push_back(0xA2);
        p.push_back(static_cast<uint8_t>(picture.size()));
        p.insert(p.end(), picture.begin(), picture.end());
        // Placeholder for the check byte set after the branch.
        p.push_back(0);
      }
    }
  }
  p[0] = state;
  p.back() = PayloadCheckByte(std::span<const uint8_t>(p.data(), p.size() - 1));
  answer.state = state;
  return answer;
}

std::vector<uint8_t> RespondDishEn(const LinkContext& ctx, const DishEnRequest& req, uint8_t state) {
  std::vector<uint8_t> p(24, 0);
  p[2] = req.echo;
  p[3] = req.part;
  uint8_t more = kStateFail;
  if (state == kStateOk) {
    std::u16string name;
    if (const auto cur = ctx.curr_dishs->LocateByDeviceid(ctx.machines->LocateDevicecode(req.posid))) {
      name = Utf8ToUtf16(cur->fDishName_E);
    }
    // Names are cut to 40 UTF-16 units; only each unit's low byte is sent.
    if (name.size() > 40) name.resize(40);
    size_t from = 0, to = 0;
    // Part 1 sends units 0..19 and reports whether more follow; part 2 sends units 20 and up. E.g.
    // a 25-unit name gives 20 units with more = kStateOk, then 5 units. Any other part sends no
    // text, only whether a second part exists.
    if (req.part == 1) {
      to = std::min<size_t>(name.size(), 20);
      more = name.size() > 20 ? kStateOk : kStateFail;
    } else if (req.part == 2) {
      from = std::min<size_t>(name.size(), 20);
      to = name.size();
    } else {
      more = name.size() > 20 ? kStateOk : kStateFail;
    }
    for (size_t i = from; i < to; ++i) p[4 + i - from] = static_cast<uint8_t>(name[i] & 0xFF);
  }
  p[0] = state;
  p[1] = more;
  return p;
}

std::vector<uint8_t> RespondTagBind(const LinkContext& ctx, const TagBindRequest& req, uint8_t state) {
  std::vector<uint8_t> p = {state, req.echo, 0, 0};
  if (state != kStateOk) return p;
  if (!ctx.tags->LocateByID(req.tag)) {
    p[0] = kStateNotFound;
    return p;
  }
  const std::string device_code = ctx.machines->LocateDevicecode(req.posid);
  std::string dish_id;
  Currency price;
  if (req.mode == 1) {
    const auto dish = ctx.dishes->LocateByID(req.dish_id);
    if (!dish) {
      // Dish 0 with a price: an item the terminal priced itself.
      if (req.dish_id == "0" && req.price_fen) {
        if (!ctx.AddRFIDLink || !ctx.AddRFIDLink(device_code, req.tag, kTemporaryDishId,
                                                 Currency::FromCents(*req.price_fen), Currency::FromInt(1000))) {
          p[0] = kStateFail;
        }
      }
      return p;
    }
    dish_id = dish->fDishID;
    price = dish->fDishPrice;
  } else if (req.mode == 2) {
    const auto cur = ctx.curr_dishs->LocateByDeviceid(device_code);
    if (!cur || cur->fDishID.empty()) {
      p[0] = kStateFail;
      return p;
    }
    dish_id = cur->fDishID;
    price = cur->fDishPrice;
  } else {
    p[0] = kStateFail;
    return p;
  }
  const auto stock = ctx.stocks->loadByDishIdAndPosid(dish_id, device_code);
  // Both counts include this binding (+1); with no stock row each is 1.
  p[2] = CountByte(stock ? int64_t{stock->fCount_Total} - stock->fCount_Reset + 1 : 1);
  p[3] = CountByte(stock ? int64_t{stock->fCount_Surplus} + stock->fCount_Surplus_Old + 1 : 1);
  const int64_t grams = IntOrZero(req.weight);
  // The weight is used only when it is exactly the decimal form of its integer: "250" binds 250,
  // while "250.5" or "0250" bind 1.
  const Currency weight = req.weight == std::to_string(grams) ? Currency::FromInt(grams) : Currency::FromInt(1);
  if (!ctx.AddRFIDLink || !ctx.AddRFIDLink(device_code, req.tag, dish_id, price, weight)) p[0] = kStateFail;
  return p;
}

std::vector<uint8_t> RespondParm(const LinkContext& ctx, const ParmRequest& req, uint8_t state) {
  std::vector<uint8_t> p(11, 0);
  p[1] = req.echo;
  if (state == kStateOk) {
    const auto device = ctx.machines->LocateItemByPosid(req.posid);
    if (req.mode == 1 && device) {
      uint32_t max_load = TruncUnsigned(device->FmaxLoad);
      uint32_t early_load = TruncUnsigned(device->FearlyLoad);
      // Floors: a maximum load below 10000 is sent as 35000, an early load below 5000 as 5000.
      if (max_load < 10000) max_load = 35000;
      if (early_load < 5000) early_load = 5000;
      p[2] = 1;
      p[3] = 5;
      PutBE16(&p[4], TruncUnsigned(device->FminLoad));
      PutBE16(&p[6], max_load);
      PutBE16(&p[8], early_load);
    } else {
      // Parameters are served only for mode 1 and a known terminal; otherwise kStateFail is sent
      // with zeroed fields.
      state = kStateFail;
    }
  }
  p[0] = state;
  p[10] = PayloadCheckByte(std::span<const uint8_t>(p.data(), 10));
  return p;
}

}  // namespace brivel::link

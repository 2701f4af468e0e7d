#include "cache/lives.h"

#include "base/clock.h"
#include "base/log.h"
#include "cache/machines.h"

namespace brivel::cache {

Tslives::Tslives()
    : by_posid_([](const TsLiveItem& i) { return i.Fposid; }),
      by_handle_([](const TsLiveItem& i) { return i.FLinkHandle; }) {
  items_.Attach(&by_posid_);
  items_.Attach(&by_handle_);
}

void Tslives::AddBingPos(const std::string& posid, uintptr_t ALinkHandle) {
  Guard g = Lock();
  const DateTime now = Clock().Now();
  if (const auto pos = by_posid_.FindFirst(posid)) {
    items_.Modify(*pos, [&](TsLiveItem& i) {
      i.FLinkHandle = ALinkHandle;
      i.FlastLiveTime = now;
      i.FHandshakeHandle = ALinkHandle;
    });
    return;
  }
  items_.Append(TsLiveItem{posid, ALinkHandle, now, ALinkHandle});
}

void Tslives::MoveLink(const std::string& posid, uintptr_t ALinkHandle) {
  Guard g = Lock();
  if (const auto pos = by_posid_.FindFirst(posid)) {
    const DateTime now = Clock().Now();
    items_.Modify(*pos, [&](TsLiveItem& i) {
      i.FLinkHandle = ALinkHandle;
      i.FlastLiveTime = now;
    });
  }
}

void Tslives::UpLastTime(const std::string& posid) {
  Guard g = Lock();
  if (const auto pos = by_posid_.FindFirst(posid)) {
    const DateTime now = Clock().Now();
    items_.Modify(*pos, [now](TsLiveItem& i) { i.FlastLiveTime = now; });
  }
}

std::optional<TsLiveItem> Tslives::locateByPosid(const std::string& posid) const {
  Guard g = Lock();
  return items_.CopyAt(by_posid_.FindFirst(posid));
}

void Tslives::DelBingPos(const std::string& posid) {
  Guard g = Lock();
  if (by_posid_.FindAll(posid).empty()) return;
  items_.RemoveIf([&posid](const TsLiveItem& i) { return i.Fposid == posid; });
}

void Tslives::DelPos(uintptr_t ALinkHandle) {
  Guard g = Lock();
  if (by_handle_.FindAll(ALinkHandle).empty()) return;
  items_.RemoveIf([ALinkHandle](const TsLiveItem& i) { return i.FLinkHandle == ALinkHandle; });
}

void Tslives::KickOut(int64_t cTimeOut, TMachines* machines) {
  Guard g = Lock();
  if (items_.empty()) return;
  const DateTime now = Clock().Now();
  const auto stale = [&](const TsLiveItem& i) { return now.MsSince(i.FlastLiveTime) > cTimeOut; };
  bool any = false;
  for (size_t pos = items_.size(); pos-- > 0;) {
    const TsLiveItem& item = items_[pos];
    if (!stale(item)) continue;
    any = true;
    GDeviceLog().AddLog(llDebug, "心跳超时机号：" + item.Fposid + "被踢出");
    if (machines != nullptr) machines->ClearIocpContext(item.Fposid);
  }
  if (any) items_.RemoveIf(stale);
}

}  // namespace brivel::cache

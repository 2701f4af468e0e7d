#include "api/methods.h"

#include "api/envelope.h"
#include "service/app/run_context.h"

namespace brivel::api {

// Handlers of the methods, defined with their methods. Declared here so the
// table below is the only place that names them.

std::span<const MethodRow> MethodTable() {
  static const MethodRow kRows[] = {
      {"brivel.auth.token", TAT_CLIENT, kAlways, nullptr},
      {"brivel.auth.refreshtoken", TAT_CLIENT, kAlways, nullptr},
      {"brivel.auth.getservertime", TAT_CLIENT, kAlways, nullptr},
      {"brivel.Meter.heartBeat", TAT_CLIENT, kAlways, nullptr},
      {"brivel.users.query", TAT_CLIENT, kAlways, nullptr},
      {"brivel.device.handshake", TAT_DEVICE, kAlways, nullptr},
      {"brivel.device.heartbeat", TAT_DEVICE, kAlways, nullptr},
      {"brivel.device.getbasedish", TAT_DEVICE, kAlways, nullptr},
      {"brivel.device.getbasemeal", TAT_DEVICE, kAlways, nullptr},
      {"brivel.device.getbasedishdefault", TAT_DEVICE, kAlways, nullptr},
      {"brivel.device.getbasedisharrange", TAT_DEVICE, kAlways, nullptr},
      {"brivel.device.querytags", TAT_DEVICE, kAlways, nullptr},
      {"brivel.device.expendtags", TAT_DEVICE, kAlways, nullptr},
      {"brivel.users.query", TAT_DEVICE, kAlways, nullptr},
      {"brivel.device.getdish", TAT_DEVICE, kAlways, nullptr},
      {"brivel.device.onmeter", TAT_DEVICE, kAlways, nullptr},
      {"brivel.devices.list", TAT_CLIENT, kModes123, nullptr},
      {"brivel.dishs.list", TAT_CLIENT, kModes123, nullptr},
      {"brivel.info.reload", TAT_CLIENT, kModes123, nullptr},
      {"brivel.dishs.setdevicedish", TAT_CLIENT, kModes123, nullptr},
      {"brivel.info.reloadex", TAT_CLIENT, kModes123, nullptr},
      {"brivel.users.bind", TAT_CLIENT, Mode(2), nullptr},
      {"brivel.users.querynumber", TAT_CLIENT, Mode(2), nullptr},
      {"brivel.users.bind", TAT_DEVICE, Mode(2), nullptr},
      {"brivel.users.querynumber", TAT_DEVICE, Mode(2), nullptr},
      {"brivel.order.querybytag", TAT_CLIENT, Mode(3), nullptr},
      {"brivel.order.payconfirm", TAT_CLIENT, Mode(3), nullptr},
      {"brivel.order.query", TAT_DEVICE, Mode(3), nullptr},
      {"brivel.order.confirm", TAT_DEVICE, Mode(3), nullptr},
  };
  return kRows;
}

void RegisterApiMethods(TAppRunClass& ctx, TCommService& service) {
  const TRunPara& para = ctx.RunPara();
  service.RegHttpProc(
      "validation",
      [key = para.signkey](const HttpRequest& rq, HttpResponse& rs) { return GatewayValidation(rq, rs, key); },
      TAT_CLIENT);
  service.RegHttpProc(
      "validation",
      [key = para.sDeviceSignkey](const HttpRequest& rq, HttpResponse& rs) {
        return DeviceValidation(rq, rs, key);
      },
      TAT_DEVICE);
  const int mode = para.iWorkMode;
  for (const MethodRow& row : MethodTable()) {
    if (row.handler == nullptr || mode > 31 || (row.modes & Mode(mode)) == 0) continue;
    service.RegHttpProc(row.name, row.handler, row.kind);
  }
}

}  // namespace brivel::api

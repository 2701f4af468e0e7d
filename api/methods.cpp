#include "api/methods.h"

#include "api/auth_methods.h"
#include "api/device_base_data.h"
#include "api/device_methods.h"
#include "api/envelope.h"
#include "api/info_methods.h"
#include "api/metering.h"
#include "api/money_methods.h"
#include "app/run_context.h"

namespace brivel::api {

// Handlers of the methods, defined with their methods. Declared here so the
// table below is the only place that names them.

// Where they run: heartbeat and getdish only read the terminal, dish and
// notice caches; onmeter also appends its tag link to the journal. Handshakes
// may enter a table for pairing, the base-data and tag methods read the
// database, the gateway's token check reads TAuTh, whose writes hold its
// lock across the database: all of those stay on the handler pool.
std::span<const MethodRow> MethodTable() {
  static const MethodRow kRows[] = {
      {"brivel.auth.token", TAT_CLIENT, kAlways, AuthToken},
      {"brivel.auth.refreshtoken", TAT_CLIENT, kAlways, AuthRefreshtoken},
      {"brivel.auth.getservertime", TAT_CLIENT, kAlways, AuthGetservertime},
      {"brivel.Meter.heartBeat", TAT_CLIENT, kAlways, MeterHear},
      {"brivel.users.query", TAT_CLIENT, kAlways, UsersQuery},
      {"brivel.device.handshake", TAT_DEVICE, kAlways, HandShake},
      {"brivel.device.heartbeat", TAT_DEVICE, kAlways, HeartBeat, RunsOn::kIoThread},
      {"brivel.device.getbasedish", TAT_DEVICE, kAlways, GetBase_Dish},
      {"brivel.device.getbasemeal", TAT_DEVICE, kAlways, GetBase_MealSet},
      {"brivel.device.getbasedishdefault", TAT_DEVICE, kAlways, GetBase_DishDefault},
      {"brivel.device.getbasedisharrange", TAT_DEVICE, kAlways, GetBase_DishArrange},
      {"brivel.device.querytags", TAT_DEVICE, kAlways, QueryTags},
      {"brivel.device.expendtags", TAT_DEVICE, kAlways, ExpendTags},
      {"brivel.users.query", TAT_DEVICE, kAlways, DeviceUsersQuery},
      {"brivel.device.getdish", TAT_DEVICE, kAlways, GetDish, RunsOn::kIoThread},
      {"brivel.device.onmeter", TAT_DEVICE, kAlways, OnMeter, RunsOn::kIoThreadUnlessJournalSyncs},
      {"brivel.devices.list", TAT_CLIENT, kModes123, DevicesList},
      {"brivel.dishs.list", TAT_CLIENT, kModes123, DishsList},
      {"brivel.info.reload", TAT_CLIENT, kModes123, InfoReload},
      {"brivel.dishs.setdevicedish", TAT_CLIENT, kModes123, DishsSetdevicedish},
      {"brivel.info.reloadex", TAT_CLIENT, kModes123, InfoReloadEX},
      {"brivel.users.bind", TAT_CLIENT, Mode(2), UsersBind},
      {"brivel.users.querynumber", TAT_CLIENT, Mode(2), UsersQueryNumber},
      {"brivel.users.bind", TAT_DEVICE, Mode(2), DeviceUsersBind},
      {"brivel.users.querynumber", TAT_DEVICE, Mode(2), DeviceUsersQueryNumber},
      {"brivel.order.querybytag", TAT_CLIENT, Mode(3), OrderQuery},
      {"brivel.order.payconfirm", TAT_CLIENT, Mode(3), OrderConfirm},
      {"brivel.order.query", TAT_DEVICE, Mode(3), DeviceOrderQuery},
      {"brivel.order.confirm", TAT_DEVICE, Mode(3), DeviceOrderConfirm},
  };
  return kRows;
}

void RegisterApiMethods(TAppRunClass& ctx, TCommService& service) {
  const TRunPara& para = ctx.RunPara();
  // The signature checks only compute and log: a request that fails one is
  // answered on the I/O thread.
  service.RegHttpProc(
      "validation",
      [key = para.signkey](const HttpRequest& rq, HttpResponse& rs) { return GatewayValidation(rq, rs, key); },
      TAT_CLIENT, TRunOn::kIoThread);
  service.RegHttpProc(
      "validation",
      [key = para.sDeviceSignkey, skew = para.iMaxClockSkew](const HttpRequest& rq, HttpResponse& rs) {
        return DeviceValidation(rq, rs, key, skew);
      },
      TAT_DEVICE, TRunOn::kIoThread);
  const int mode = para.iWorkMode;
  const bool journal_syncs = ctx.AddRFIDLinkWaitsForDisk();
  for (const MethodRow& row : MethodTable()) {
    if (row.handler == nullptr || !InWorkMode(row, mode)) continue;
    service.RegHttpProc(row.name, row.handler, row.kind, RunOnOf(row, journal_syncs));
  }
}

}  // namespace brivel::api

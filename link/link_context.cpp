/*
 * Builds a LinkContext from a running service's run context. It borrows raw pointers to the run
 * parameters and caches, and wraps the tag-link writer, TCP sender, handshake marker and serial
 * sender in lambdas that hold the run context by reference.
 */
#include "link/link_context.h"

#include <string_view>

#include "app/run_context.h"

namespace brivel::link {

LinkContext LinkContextOf(TAppRunClass& ctx) {
  LinkContext c;
  c.para = &ctx.RunPara();
  c.machines = ctx.Machines.get();
  c.lives = ctx.Flives.get();
  c.curr_dishs = ctx.FCurrDishs.get();
  c.stocks = ctx.FStocks.get();
  c.dishes = ctx.FWaress.get();
  c.tags = ctx.FTags.get();
  c.meals = ctx.FMeals.get();
  c.managers = ctx.FManagers.get();
  c.user_bases = ctx.FUserBases.get();
  c.user_actives = ctx.FUserActives.get();
  c.order_actives = ctx.FOrderActives.get();
  c.order_details = ctx.FOrderDetails.get();
  c.records = ctx.FRecords.get();
  // Every lambda captures ctx by reference, so the returned context is usable only while ctx
  // lives.
  c.AddRFIDLink = [&ctx](const std::string& posid, const std::string& uid, const std::string& dishid,
                         Currency UnitPrice,
                         Currency cCount) { return ctx.AddRFIDLink(posid, uid, dishid, UnitPrice, cCount); };
  // This flag is copied once, so a later change on ctx is not seen by this context.
  c.add_link_waits_for_disk = ctx.AddRFIDLinkWaitsForDisk();
  c.SendTcp = [&ctx](LinkHandle handle, std::span<const uint8_t> bytes) {
    // The service is looked up on each send, so an absent service makes the send return false.
    TCommService* service = ctx.CommService();
    return service != nullptr &&
           service->SendData(handle, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  c.MarkHandshaken = [&ctx](LinkHandle handle) {
    if (TCommService* service = ctx.CommService()) service->Tcp().MarkHandshaken(handle);
  };
  // With no serial port open, the send returns false.
  c.SendCom = [&ctx](std::span<const uint8_t> bytes) { return ctx.FCOMPos != nullptr && ctx.FCOMPos->SenData(bytes); };
  return c;
}

}  // namespace brivel::link

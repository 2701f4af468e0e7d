// LinkContext: what the terminal commands use of the run context -- the run
// parameters, the caches, the tag-link writer and the two ways out (a TCP
// connection, the serial port) -- gathered as plain pointers and functions,
// so that every command runs against test caches and a capturing sender
// without a service, a socket or a port.
//
// Ownership: nothing is owned. REQUIRES: what the pointers name outlives the
// call the context is passed to (LinkContextOf: the run context does).
// Thread safety: a LinkContext is a value; the caches lock themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/currency.h"
#include "base/run_para.h"
#include "terminal/memory_rings.h"

namespace brivel {
class TAppRunClass;
}

namespace brivel::cache {
class TMachines;
class Tslives;
class TCurrDishs;
class TStocks;
class TDishes;
class TRFIDs;
class TMeals;
class Tt_s_tag_managers;
class Tt_s_user_bases;
class Tt_s_user_actives;
class Tt_s_order_actives;
class Tt_s_order_details;
class TRecords;
}  // namespace brivel::cache

namespace brivel::link {

// TAppRunClass::AddRFIDLink: queues the tag link of a priced weighing; true
// when queued. cCount is the quantity in thousandths of the dish's unit.
using AddRFIDLinkFn = std::function<bool(const std::string& posid, const std::string& uid, const std::string& dishid,
                                         Currency UnitPrice, Currency cCount)>;
// Queue bytes on an open TCP connection / on the serial port; false when
// the way out is closed or does not take them.
using SendTcpFn = std::function<bool(LinkHandle handle, std::span<const uint8_t> bytes)>;
using SendComFn = std::function<bool(std::span<const uint8_t> bytes)>;
// Tells the TCP server that a terminal shook hands on the connection, so its
// handshake time limit no longer applies.
using MarkHandshakenFn = std::function<void(LinkHandle handle)>;

struct LinkContext {
  const TRunPara* para = nullptr;
  cache::TMachines* machines = nullptr;
  cache::Tslives* lives = nullptr;
  cache::TCurrDishs* curr_dishs = nullptr;
  cache::TStocks* stocks = nullptr;
  cache::TDishes* dishes = nullptr;
  cache::TRFIDs* tags = nullptr;
  cache::TMeals* meals = nullptr;
  cache::Tt_s_tag_managers* managers = nullptr;
  cache::Tt_s_user_bases* user_bases = nullptr;
  cache::Tt_s_user_actives* user_actives = nullptr;
  cache::Tt_s_order_actives* order_actives = nullptr;
  cache::Tt_s_order_details* order_details = nullptr;
  cache::TRecords* records = nullptr;
  AddRFIDLinkFn AddRFIDLink;
  bool add_link_waits_for_disk = false;  // TAppRunClass::AddRFIDLinkWaitsForDisk
  SendTcpFn SendTcp;                     // CommService()->SendData
  SendComFn SendCom;                     // FCOMPos->SenData
  MarkHandshakenFn MarkHandshaken;       // CommService()->Tcp().MarkHandshaken
};

// The view of a running service's run context.
LinkContext LinkContextOf(TAppRunClass& ctx);

}  // namespace brivel::link

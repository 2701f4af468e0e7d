#include "link/socket_event.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "app/run_context.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/metrics.h"
#include "cache/lives.h"
#include "cache/machines.h"
#include "cache/records.h"
#include "link/account_commands.h"
#include "link/terminal_commands.h"
#include "link/terminal_requests.h"
#include "terminal/encoding.h"
#include "terminal/frame.h"
#include "terminal/notice_list.h"
#include "terminal/syncing.h"

namespace brivel::link {
namespace {

THSLog& Log() { return GDeviceLog(); }

uint16_t HeaderPos(const std::string& posid) { return static_cast<uint16_t>(IntOrZero(posid)); }

// SendData: queues a built packet on a TCP connection.
void SendData(const LinkContext& ctx, LinkHandle handle, const std::vector<uint8_t>& packet) {
  if (packet.empty()) return;
  LogFailure(Log(), llError, "SendData Err - ", [&] {
    if (ctx.SendTcp && ctx.SendTcp(handle, packet)) metrics::Metrics().tcp_frames_out.Inc();
  });
}

// The answer path: a transport frame on a TCP link, logged once built; a
// bare command frame on the serial link, logged once the port took it.
// `tcp_line` and `com_line` make the log lines from the frame's hex rendering.
template <typename TcpLine, typename ComLine>
void Answer(const LinkContext& ctx, LinkHandle handle, uint8_t command, uint16_t pos, std::span<const uint8_t> payload,
            int tcp_level, TcpLine tcp_line, int com_level, ComLine com_line) {
  std::string hex;
  std::vector<uint8_t> packet;
  if (handle != kSerialLinkHandle) {
    if (!MakePacketTCP(command, pos, payload, hex, packet)) return;
    Log().AddLog(tcp_level, tcp_line(hex));
    SendData(ctx, handle, packet);
  } else {
    if (!MakePacketCOM(command, pos, payload, hex, packet)) return;
    if (ctx.SendCom && ctx.SendCom(packet)) Log().AddLog(com_level, com_line(hex));
  }
}

// Answers whose log lines read "<what> TCP: [Pos:..] [State:..] Send:[..]"
// and "<pos><what> COM:<state>Send:[..]".
void AnswerWithState(const LinkContext& ctx, LinkHandle handle, uint8_t command, const std::string& pos,
                     const std::vector<uint8_t>& payload, const char* what, int tcp_level, int com_level) {
  const int state = payload.empty() ? 0 : payload[0];
  Answer(
      ctx, handle, command, HeaderPos(pos), payload, tcp_level,
      [&](const std::string& hex) {
        return fmt::format("{} TCP: [Pos:{}] [State:{}] Send:[{}]", what, pos, state, hex);
      },
      com_level, [&](const std::string& hex) { return fmt::format("{}{} COM:{}Send:[{}]", pos, what, state, hex); });
}

// Live: the entry is refreshed and the responder runs with kStateOk.
uint8_t LiveState(const LinkContext& ctx, const std::string& pos, uint8_t not_live) {
  if (!ctx.lives->locateByPosid(pos)) return not_live;
  ctx.lives->UpLastTime(pos);
  return kStateOk;
}

// For commands that book money or bind trays: live, and asked on the TCP
// connection the terminal shook hands on. Liveness alone belongs to the POS
// id, so any connection could otherwise act for any live terminal. The
// serial link carries several terminals and is taken as it is.
uint8_t BoundLiveState(const LinkContext& ctx, const std::string& pos, LinkHandle handle, uint8_t not_live) {
  const auto live = ctx.lives->locateByPosid(pos);
  if (!live) return not_live;
  if (handle != kSerialLinkHandle && live->FHandshakeHandle != handle) {
    Log().AddLog(llWarning, fmt::format("机号[{}]未在此连接握手 [SocketHandle:{}],按未激活回应...", pos, handle));
    return not_live;
  }
  ctx.lives->UpLastTime(pos);
  return kStateOk;
}

}  // namespace

// One terminal command as the dispatcher runs it.
struct CommandCall {
  const CommandRow& row;
  const LinkContext& ctx;
  LinkHandle handle;
  const LinkConnectionPtr& conn;
  const FrameBuffer& f;
  std::string pos;
  uint8_t state;  // the live state (kStateOk without a live-state step)

  // Runs the row's responder; an exception is logged under its name.
  template <typename F>
  void Respond(F f) const {
    LogFailure(Log(), row.responder_level, std::string(row.responder) + ":", f);
  }
  // The "<label> TCP: [Pos:..] [State:..] Send:[..]" answer of the row.
  void AnswerState(const std::vector<uint8_t>& payload, const char* what, int tcp_level, int com_level) const {
    AnswerWithState(ctx, handle, row.answer, pos, payload, what, tcp_level, com_level);
  }
};

namespace {

// The "Rece" line of a request.
std::string ReceLine(const CommandRow& row, const CommandCall& call, const std::string& hex) {
  switch (row.rece) {
    case ReceForm::kSn:
      return fmt::format("{} Rece: [SN:{}] Send:[{}]", row.label, ParseHandshake(call.f).sn_text, hex);
    case ReceForm::kPosTag:
      return fmt::format("{} Rece: [Pos:{}] [Tag:{}] Send:[{}]", row.label, call.pos, ParseAccount(call.f).tag, hex);
    case ReceForm::kPos:
      break;
  }
  return fmt::format("{} Rece: [Pos:{}] Send:[{}]", row.label, call.pos, hex);
}

// The responders, one per row; true stops reading the link.
bool RunHeartbeat(const CommandCall& c) {
  const auto device = c.ctx.machines->LocateItemByPosid(c.pos);
  if (!device || device->FPosId.empty() || IntOrZero(device->FdeviceCode) <= 0) {
    c.ctx.lives->DelBingPos(c.pos);
    Log().AddLog(llWarning, fmt::format("机号[{}]不存在,踢出并丢弃...", c.pos));
    return false;
  }
  if (!c.ctx.lives->locateByPosid(c.pos)) {
    Log().AddLog(llWarning, fmt::format("机号[{}]未握手激活,丢弃...", c.pos));
    return false;
  }
  c.ctx.lives->UpLastTime(c.pos);
  c.Respond([&] {
    Answer(
        c.ctx, c.handle, c.row.answer, HeaderPos(c.pos), RespondHeartbeat(), llDebug,
        [&](const std::string& h) { return fmt::format("心跳响应 TCP: [Pos:{}] Send:[{}]", c.pos, h); }, llDebug,
        [&](const std::string& h) { return c.pos + "心跳响应 COM Send:[" + h + "]"; });
  });
  const ConnRef here = c.conn;
  if (!SameConnection(device->FIocpContext, here)) {
    c.ctx.machines->SetIocpContext(c.pos, here);
    // The live entry follows the terminal: closing the link it left must
    // not drop a terminal that goes on talking on this one.
    c.ctx.lives->MoveLink(c.pos, c.handle);
    // A live terminal back on a new connection that only beats (no new
    // handshake) has shown who it is: that connection keeps its slot.
    if (c.handle != kSerialLinkHandle && c.ctx.MarkHandshaken) c.ctx.MarkHandshaken(c.handle);
    Log().AddLog(llWarning, fmt::format("机号[{}]更新连接信息...", c.pos));
  }
  return false;
}

bool RunHandshake(const CommandCall& c) {
  const HandshakeRequest req = ParseHandshake(c.f);
  const HandshakeOutcome out = Handshake(c.ctx, req, c.handle, c.conn);
  // Only a terminal that went live counts: an unknown or unpaired serial
  // would otherwise keep a connection for free by asking to be registered.
  if (out.state == kStateOk && c.handle != kSerialLinkHandle && c.ctx.MarkHandshaken) c.ctx.MarkHandshaken(c.handle);
  if (out.answer) {
    c.Respond([&] {
      Answer(
          c.ctx, c.handle, c.row.answer, 0,
          RespondHandshake(out.state, req.sn, out.posid, out.device_code, Clock().Now()), llWarning,
          [&](const std::string& h) { return fmt::format("握手响应 TCP: [SN:{}] Send:[{}]", req.sn_text, h); },
          llWarning, [&](const std::string& h) { return req.sn_text + "握手响应 COM Send:[" + h + "]"; });
    });
  }
  return out.stop;
}

bool RunNoticeAck(const CommandCall& c) {
  if (c.f[6] == kStateOk) GNotices().UpdateNotif(1, c.pos);
  return false;
}

bool RunDish(const CommandCall& c) {
  const bool with_picture = c.row.command == kDishWithPicture;
  if (c.state == kStateOk) GNotices().UpdateNotif(2, c.pos);
  c.Respond([&] {
    const auto answer = RespondDish(c.ctx, ParseDish(c.f), c.state, with_picture);
    if (!answer) return;
    Answer(
        c.ctx, c.handle, c.row.answer, HeaderPos(c.pos), answer->payload, llWarning,
        [&](const std::string& h) {
          return fmt::format("品项响应 TCP: [Pos:{}] [State:{}] [DishName:{}] Send:[{}]", c.pos, answer->state,
                             answer->dish_name, h);
        },
        llWarning,
        [&](const std::string& h) { return fmt::format("{}品项响应 COM:{}Send:[{}]", c.pos, answer->state, h); });
  });
  return false;
}

bool RunDishEn(const CommandCall& c) {
  if (c.state == kStateOk) GNotices().UpdateNotif(2, c.pos);
  c.Respond([&] {
    Answer(
        c.ctx, c.handle, c.row.answer, HeaderPos(c.pos), RespondDishEn(c.ctx, ParseDishEn(c.f), c.state), llWarning,
        [&](const std::string& h) { return fmt::format("品项英文响应 TCP: [Pos:{}] Send:[{}]", c.pos, h); }, llWarning,
        [&](const std::string& h) { return c.pos + "品项英文响应 COM:Send:[" + h + "]"; });
  });
  return false;
}

bool RunTagBind(const CommandCall& c) {
  c.Respond(
      [&] { c.AnswerState(RespondTagBind(c.ctx, ParseTagBind(c.f), c.state), "标签绑定响应", llFatal, llFatal); });
  return false;
}

bool RunParm(const CommandCall& c) {
  c.Respond([&] { c.AnswerState(RespondParm(c.ctx, ParseParm(c.f), c.state), "参数响应", llWarning, llWarning); });
  return false;
}

bool RunAccountInfo(const CommandCall& c) {
  const AccountRequest req = ParseAccount(c.f);
  c.Respond([&] {
    if (const auto payload = RespondAccountInfo(c.ctx, req, c.state)) {
      c.AnswerState(*payload, "账户查询响应", llWarning, llWarning);
    }
  });
  if (c.state == kStateOk) c.ctx.records->RecordEvent(c.pos, "11", req.tag, "0.00");
  return false;
}

bool RunTransaction(const CommandCall& c) {
  const AccountRequest req = ParseAccount(c.f);
  c.Respond([&] { c.AnswerState(RespondTransaction(c.ctx, req, c.state), "消费挂单响应", llWarning, llFatal); });
  if (c.state == kStateOk) c.ctx.records->RecordEvent(c.pos, "12", req.tag, std::to_string(req.weight));
  return false;
}

bool RunAlert(const CommandCall& c) {
  const AccountRequest req = ParseAccount(c.f);
  c.Respond([&] { c.AnswerState(RespondAlert(c.ctx, req, c.state), "报警记录响应", llWarning, llWarning); });
  return false;
}

bool RunEvent(const CommandCall& c) {
  const AccountRequest req = ParseAccount(c.f);
  c.Respond([&] { c.AnswerState(RespondEvent(c.ctx, req, c.state), "动作记录响应", llDebug, llDebug); });
  return false;
}

constexpr uint32_t kModes123 = (1u << 1) | (1u << 2) | (1u << 3);
constexpr uint32_t kModes23 = (1u << 2) | (1u << 3);

// One row per terminal command, in the order the protocol lists them. Where
// a row runs: handshakes may enter a table for pairing (a database write);
// the account, consumption and record commands read and write the database;
// everything else answers from the caches, and the tray binding appends its
// tag link to the journal.
// clang-format off
constexpr CommandRow kCommands[] = {
  // command           answer                  label                 Rece level  Rece form         sync   not live       modes      runs on                                responder             level    run
  {kHeartbeat,         kHeartbeatAnswer,       "心跳",               llDebug,    ReceForm::kPos,    false, std::nullopt,  kModes123, RunsOn::kIoThread,                     "RespondHeartbeat",   llError, RunHeartbeat},
  {kHandshake,         kHandshakeAnswer,       "握手",               llDebug,    ReceForm::kSn,     false, std::nullopt,  kModes123, RunsOn::kHandlerPool,                  "RespondHandshake",   llDebug, RunHandshake},
  {kNoticeAck,         0,                      "通知回应",           llMessage,  ReceForm::kPos,    false, std::nullopt,  kModes123, RunsOn::kIoThread,                     "",                   llError, RunNoticeAck},
  {kDishWithPicture,   kDishWithPictureAnswer, "品项请求(带图片)",   llMessage,  ReceForm::kPos,    true,  kStateNotLive, kModes123, RunsOn::kIoThread,                     "RespondDish",        llError, RunDish},
  {kDish,              kDishAnswer,            "品项请求",           llMessage,  ReceForm::kPos,    true,  kStateNotLive, kModes123, RunsOn::kIoThread,                     "RespondDish",        llError, RunDish},
  {kDishEn,            kDishEnAnswer,          "品项英文请求",       llMessage,  ReceForm::kPos,    true,  kStateFail,    kModes123, RunsOn::kIoThread,                     "RespondDish",        llError, RunDishEn},
  {kTagBind,           kTagBindAnswer,         "RFID 绑定请求",      llFatal,    ReceForm::kPos,    true,  kStateNotLive, kModes123, RunsOn::kIoThreadUnlessJournalSyncs,   "RespondTagBind",     llError, RunTagBind,     HandshakeLink::kAlways},
  {kParm,              kParmAnswer,            "参数请求",           llMessage,  ReceForm::kPos,    false, kStateNotLive, kModes123, RunsOn::kIoThread,                     "RespondParm",        llError, RunParm},
  {kAccountInfo,       kAccountInfoAnswer,     "账户查询",           llFatal,    ReceForm::kPosTag, false, kStateNotLive, kModes23,  RunsOn::kHandlerPool,                  "RespondAccountInfo", llError, RunAccountInfo, HandshakeLink::kInWorkMode3},
  {kTransaction,       kTransactionAnswer,     "消费挂单",           llFatal,    ReceForm::kPosTag, false, kStateNotLive, kModes23,  RunsOn::kHandlerPool,                  "RespondTransaction", llError, RunTransaction, HandshakeLink::kAlways},
  {kAlert,             kAlertAnswer,           "报警记录",           llWarning,  ReceForm::kPos,    false, kStateNotLive, kModes23,  RunsOn::kHandlerPool,                  "RespondAlert",       llError, RunAlert},
  {kEvent,             kEventAnswer,           "动作记录",           llWarning,  ReceForm::kPos,    false, kStateNotLive, kModes23,  RunsOn::kHandlerPool,                  "RespondEvent",       llError, RunEvent},
};
// clang-format on

// Command byte -> row, built once: the lookup on every frame is one index.
const std::array<const CommandRow*, 256>& CommandIndex() {
  static const std::array<const CommandRow*, 256> index = [] {
    std::array<const CommandRow*, 256> a{};
    for (const CommandRow& row : kCommands) a[row.command] = &row;
    return a;
  }();
  return index;
}

}  // namespace

struct TSocketEvent::Frame {
  FrameBuffer buf{};
  int len = 0;
  std::string hex;
};

const CommandRow* FindCommand(uint8_t command) { return CommandIndex()[command]; }

bool CommandEnabled(uint8_t command, int work_mode) {
  const CommandRow* row = FindCommand(command);
  return row != nullptr && work_mode >= 1 && work_mode <= 3 && (row->modes & (1u << work_mode)) != 0;
}

TSocketEvent::TSocketEvent(ContextSource source) : source_(std::move(source)) {}

void TSocketEvent::OnAccept(LinkHandle pvSocket, const std::string& pvAddr, uint16_t pvPort, bool&) {
  Log().AddLog(llDebug, fmt::format("客户端[{}:{}] [SocketHandle:{}]已连接", pvAddr, pvPort, pvSocket));
  GRBuf().add(pvSocket);
  Log().AddLog(llDebug, fmt::format("连接缓冲数量 GRBuf : [{}]", GRBuf().Count()));
  std::lock_guard<std::mutex> lock(mu_);
  connections_[pvSocket] = MakeLinkConnection(pvSocket);
}

void TSocketEvent::OnDisAccept(LinkHandle Context) {
  if (Context == 0) return;
  LogFailure(Log(), llError, "OnDisAccept Err - ", [&] {
    if (const auto ctx = source_()) ctx->lives->DelPos(Context);
  });
  Log().AddLog(llDebug, fmt::format("客户端[SocketHandle:{}]已断开", Context));
  GRBuf().del(Context);
  Log().AddLog(llDebug, fmt::format("连接缓冲数量 GRBuf : [{}]", GRBuf().Count()));
  std::lock_guard<std::mutex> lock(mu_);
  connections_.erase(Context);
}

LinkConnectionPtr TSocketEvent::Connection(LinkHandle handle) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = connections_.find(handle);
  return it == connections_.end() ? nullptr : it->second;
}

void TSocketEvent::RecvBuffer(LinkHandle handle, const uint8_t* buf, size_t len, int) {
  if (len == 0 || handle == 0) return;
  GRBuf().WriteEx(handle, std::span<const uint8_t>(buf, len));
  const LinkConnectionPtr conn = handle == kSerialLinkHandle ? nullptr : Connection(handle);
  std::optional<LinkContext> ctx;
  Frame frame;
  RunFrames(handle, conn, ctx, frame, false);
}

std::function<void()> TSocketEvent::RecvInline(LinkHandle handle, const uint8_t* buf, size_t len) {
  if (len == 0 || handle == 0 || handle == kSerialLinkHandle) return {};
  GRBuf().WriteEx(handle, std::span<const uint8_t>(buf, len));
  LinkConnectionPtr conn = Connection(handle);
  std::optional<LinkContext> ctx;
  auto frame = std::make_shared<Frame>();
  if (RunFrames(handle, conn, ctx, *frame, true) == Drain::kDone) return {};
  return [this, handle, conn = std::move(conn), ctx = std::move(ctx), frame = std::move(frame)]() mutable {
    if (RunFrame(*ctx, handle, conn, *frame) == Next::kStop) return;
    RunFrames(handle, conn, ctx, *frame, false);
  };
}

TSocketEvent::Drain TSocketEvent::RunFrames(LinkHandle handle, const LinkConnectionPtr& conn,
                                            std::optional<LinkContext>& ctx, Frame& frame, bool io_thread) {
  for (;;) {
    frame.buf.fill(0);
    // False also after garbage or a bad transport sum was discarded; what
    // is queued behind waits for the link's next bytes.
    if (!GRBuf().ReadEx(handle, frame.buf, frame.len, true)) return Drain::kDone;
    if (!BufferToStr(frame.buf, frame.len, frame.hex)) {
      Log().AddLog(llEmergency, fmt::format("校验未通过 handle:{} - {}", handle, frame.hex));
      continue;
    }
    if (handle != kSerialLinkHandle) metrics::Metrics().tcp_frames_in.Inc();
    if (!ctx) ctx = source_();
    if (!ctx) return Drain::kDone;
    const uint8_t command = frame.buf[3];
    if (!CommandEnabled(command, ctx->para->iWorkMode)) {
      Log().AddLog(llEmergency, fmt::format("命令号[{}]功能禁用,不回应...", command));
      continue;
    }
    if (io_thread && !OnIoThread(FindCommand(command)->runs, ctx->add_link_waits_for_disk)) return Drain::kHeld;
    if (RunFrame(*ctx, handle, conn, frame) == Next::kStop) return Drain::kDone;
  }
}

TSocketEvent::Next TSocketEvent::RunFrame(const LinkContext& ctx, LinkHandle handle, const LinkConnectionPtr& conn,
                                          const Frame& frame) {
  return LogFailure(
      Log(), llError, "RecvBuffer Err - ", [&] { return Dispatch(ctx, handle, conn, frame); }, Next::kContinue);
}

TSocketEvent::Next TSocketEvent::Dispatch(const LinkContext& ctx, LinkHandle handle, const LinkConnectionPtr& conn,
                                          const Frame& frame) {
  const CommandRow* row = FindCommand(frame.buf[3]);
  if (row == nullptr) return Next::kContinue;
  const CommandCall call{*row, ctx, handle, conn, frame.buf, PosIdText(frame.buf), kStateOk};
  Log().AddLog(row->level, ReceLine(*row, call, frame.hex));
  if (row->sync_gate && GSyncing.load()) return Next::kStop;
  CommandCall live = call;
  if (row->not_live) {
    const bool bound =
        row->bound == HandshakeLink::kAlways || (row->bound == HandshakeLink::kInWorkMode3 && ctx.para->iWorkMode == 3);
    live.state =
        bound ? BoundLiveState(ctx, call.pos, handle, *row->not_live) : LiveState(ctx, call.pos, *row->not_live);
  }
  return row->run(live) ? Next::kStop : Next::kContinue;
}

bool TSocketEvent::SendChangeNotice(uint8_t kind, const std::string& posid) {
  return LogFailure(Log(), llError, "SendChangeNotice:", [&] {
    const auto ctx = source_();
    if (!ctx || !ctx->lives->locateByPosid(posid)) return false;
    const auto device = ctx->machines->LocateItemByPosid(posid);
    if (!device) return false;
    const std::vector<uint8_t> payload = {kind};
    std::string hex;
    std::vector<uint8_t> packet;
    if (const auto conn = device->FIocpContext.lock()) {
      if (MakePacketTCP(kChangeNotice, HeaderPos(posid), payload, hex, packet)) {
        Log().AddLog(llWarning, fmt::format("品项变动通知 TCP: [Pos:{}] Send:[{}]", posid, hex));
        SendData(*ctx, conn->handle, packet);
      }
    }
    if (ctx->para->iComport > 0 && MakePacketCOM(kChangeNotice, HeaderPos(posid), payload, hex, packet) &&
        ctx->SendCom && ctx->SendCom(packet)) {
      Log().AddLog(llWarning, posid + "品项变动通知COM Send:[" + hex + "]");
    }
    return true;
  });
}

bool TSocketEvent::CheckNotifList(int& index) {
  return GNotices().CheckNotifList(
      index, [this](uint8_t kind, const std::string& posid) { return SendChangeNotice(kind, posid); });
}

std::unique_ptr<ITerminalLink> MakeTerminalLink(TAppRunClass& ctx) {
  return std::make_unique<TSocketEvent>([&ctx]() -> std::optional<LinkContext> {
    if (GAppRunClass() == nullptr) return std::nullopt;
    return LinkContextOf(ctx);
  });
}

}  // namespace brivel::link

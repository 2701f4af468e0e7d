#include "link/socket_event.h"

#include <fmt/format.h>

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
#include "link/encoding.h"
#include "link/frame.h"
#include "link/notice_list.h"
#include "link/syncing.h"
#include "link/terminal_commands.h"
#include "link/terminal_requests.h"

namespace brivel::link {
namespace {

THSLog& Log() { return GDeviceLog(); }

uint16_t HeaderPos(const std::string& posid) { return static_cast<uint16_t>(IntOrZero(posid)); }

// SendData: queues a built packet on a TCP connection.
void SendData(const LinkContext& ctx, LinkHandle handle, const std::vector<uint8_t>& packet) {
  if (packet.empty()) return;
  try {
    if (ctx.SendTcp && ctx.SendTcp(handle, packet)) metrics::Metrics().tcp_frames_out.Inc();
  } catch (const std::exception& e) {
    Log().AddLog(llError, std::string("SendData Err - ") + e.what());
  }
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

// Logs a responder's exception the way its name is known in the device log.
template <typename F>
void Responder(const char* name, int level, F f) {
  try {
    f();
  } catch (const std::exception& e) {
    Log().AddLog(level, std::string(name) + ":" + e.what());
  }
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
  if (handle != kSerialLinkHandle && live->FHandshakeHandle != static_cast<uintptr_t>(handle)) {
    Log().AddLog(llWarning, fmt::format("机号[{}]未在此连接握手 [SocketHandle:{}],按未激活回应...", pos, handle));
    return not_live;
  }
  ctx.lives->UpLastTime(pos);
  return kStateOk;
}

}  // namespace

struct TSocketEvent::Frame {
  FrameBuffer buf{};
  int len = 0;
  std::string hex;
};

bool CommandEnabled(uint8_t command, int work_mode) {
  if (work_mode < 1 || work_mode > 3) return false;
  switch (command) {
    case kHeartbeat:
    case kHandshake:
    case kNoticeAck:
    case kDishWithPicture:
    case kDish:
    case kDishEn:
    case kTagBind:
    case kParm:
      return true;
    case kAccountInfo:
    case kTransaction:
    case kAlert:
    case kEvent:
      return work_mode != 1;
    default:
      return false;
  }
}

TSocketEvent::TSocketEvent(ContextSource source) : source_(std::move(source)) {}

void TSocketEvent::OnAccept(LinkHandle pvSocket, const std::string& pvAddr, uint16_t pvPort, bool&) {
  Log().AddLog(llDebug, fmt::format("客户端[{}:{}] [SocketHandle:{}]已连接", pvAddr, pvPort, pvSocket));
  GRBuf().add(pvSocket);
  Log().AddLog(llDebug, fmt::format("连接缓冲数量 GRBuf : [{}]", GRBuf().Count()));
  std::lock_guard<std::mutex> lock(mu_);
  connections_[pvSocket] = std::make_shared<LinkHandle>(pvSocket);
}

void TSocketEvent::OnDisAccept(LinkHandle Context) {
  if (Context == 0) return;
  try {
    if (const auto ctx = source_()) ctx->lives->DelPos(static_cast<uintptr_t>(Context));
  } catch (const std::exception& e) {
    Log().AddLog(llError, std::string("OnDisAccept Err - ") + e.what());
  }
  Log().AddLog(llDebug, fmt::format("客户端[SocketHandle:{}]已断开", Context));
  GRBuf().del(Context);
  Log().AddLog(llDebug, fmt::format("连接缓冲数量 GRBuf : [{}]", GRBuf().Count()));
  std::lock_guard<std::mutex> lock(mu_);
  connections_.erase(Context);
}

std::shared_ptr<void> TSocketEvent::Connection(LinkHandle handle) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = connections_.find(handle);
  return it == connections_.end() ? nullptr : it->second;
}

void TSocketEvent::RecvBuffer(LinkHandle handle, const uint8_t* buf, size_t len, int) {
  if (len == 0 || handle == 0) return;
  GRBuf().WriteEx(handle, std::span<const uint8_t>(buf, len));
  const std::shared_ptr<void> conn = handle == kSerialLinkHandle ? nullptr : Connection(handle);
  std::optional<LinkContext> ctx;
  Frame frame;
  for (;;) {
    frame.buf.fill(0);
    // False also after garbage or a bad transport sum was discarded; what
    // is queued behind waits for the link's next bytes.
    if (!GRBuf().ReadEx(handle, frame.buf, frame.len, true)) return;
    if (!BufferToStr(frame.buf, frame.len, frame.hex)) {
      Log().AddLog(llEmergency, fmt::format("校验未通过 handle:{} - {}", handle, frame.hex));
      continue;
    }
    if (handle != kSerialLinkHandle) metrics::Metrics().tcp_frames_in.Inc();
    if (!ctx) ctx = source_();
    if (!ctx) return;
    const uint8_t command = frame.buf[3];
    if (!CommandEnabled(command, ctx->para->iWorkMode)) {
      Log().AddLog(llEmergency, fmt::format("命令号[{}]功能禁用,不回应...", command));
      continue;
    }
    try {
      if (Dispatch(*ctx, handle, conn, frame) == Next::kStop) return;
    } catch (const std::exception& e) {
      Log().AddLog(llError, std::string("RecvBuffer Err - ") + e.what());
    }
  }
}

TSocketEvent::Next TSocketEvent::Dispatch(const LinkContext& ctx, LinkHandle handle, const std::shared_ptr<void>& conn,
                                          const Frame& frame) {
  const FrameBuffer& f = frame.buf;
  const std::string& hex = frame.hex;
  const std::string pos = PosIdText(f);

  switch (f[3]) {
    case kHeartbeat: {
      Log().AddLog(llDebug, fmt::format("心跳 Rece: [Pos:{}] Send:[{}]", pos, hex));
      const auto device = ctx.machines->LocateItemByPosid(pos);
      if (!device || device->FPosId.empty() || IntOrZero(device->FdeviceCode) <= 0) {
        ctx.lives->DelBingPos(pos);
        Log().AddLog(llWarning, fmt::format("机号[{}]不存在,踢出并丢弃...", pos));
        break;
      }
      if (!ctx.lives->locateByPosid(pos)) {
        Log().AddLog(llWarning, fmt::format("机号[{}]未握手激活,丢弃...", pos));
        break;
      }
      ctx.lives->UpLastTime(pos);
      Responder("RespondHeartbeat", llError, [&] {
        Answer(
            ctx, handle, kHeartbeatAnswer, HeaderPos(pos), RespondHeartbeat(), llDebug,
            [&](const std::string& h) { return fmt::format("心跳响应 TCP: [Pos:{}] Send:[{}]", pos, h); }, llDebug,
            [&](const std::string& h) { return pos + "心跳响应 COM Send:[" + h + "]"; });
      });
      const cache::ConnRef here = conn;
      if (!cache::SameConnection(device->FIocpContext, here)) {
        ctx.machines->SetIocpContext(pos, here);
        // The live entry follows the terminal: closing the link it left must
        // not drop a terminal that goes on talking on this one.
        ctx.lives->MoveLink(pos, static_cast<uintptr_t>(handle));
        Log().AddLog(llWarning, fmt::format("机号[{}]更新连接信息...", pos));
      }
      break;
    }

    case kHandshake: {
      const HandshakeRequest req = ParseHandshake(f);
      Log().AddLog(llDebug, fmt::format("握手 Rece: [SN:{}] Send:[{}]", req.sn_text, hex));
      const HandshakeOutcome out = Handshake(ctx, req, handle, conn);
      if (out.answer) {
        Responder("RespondHandshake", llDebug, [&] {
          Answer(
              ctx, handle, kHandshakeAnswer, 0,
              RespondHandshake(out.state, req.sn, out.posid, out.device_code, Clock().Now()), llWarning,
              [&](const std::string& h) { return fmt::format("握手响应 TCP: [SN:{}] Send:[{}]", req.sn_text, h); },
              llWarning, [&](const std::string& h) { return req.sn_text + "握手响应 COM Send:[" + h + "]"; });
        });
      }
      if (out.stop) return Next::kStop;
      break;
    }

    case kNoticeAck:
      Log().AddLog(llMessage, fmt::format("通知回应 Rece: [Pos:{}] Send:[{}]", pos, hex));
      if (f[6] == kStateOk) GNotices().UpdateNotif(1, pos);
      break;

    case kDishWithPicture:
    case kDish: {
      const bool with_picture = f[3] == kDishWithPicture;
      Log().AddLog(llMessage, fmt::format("{} Rece: [Pos:{}] Send:[{}]", with_picture ? "品项请求(带图片)" : "品项请求",
                                          pos, hex));
      if (GSyncing.load()) return Next::kStop;
      const uint8_t state = LiveState(ctx, pos, kStateNotLive);
      if (state == kStateOk) GNotices().UpdateNotif(2, pos);
      Responder("RespondDish", llError, [&] {
        const auto answer = RespondDish(ctx, ParseDish(f), state, with_picture);
        if (!answer) return;
        Answer(
            ctx, handle, with_picture ? kDishWithPictureAnswer : kDishAnswer, HeaderPos(pos), answer->payload,
            llWarning,
            [&](const std::string& h) {
              return fmt::format("品项响应 TCP: [Pos:{}] [State:{}] [DishName:{}] Send:[{}]", pos, answer->state,
                                 answer->dish_name, h);
            },
            llWarning,
            [&](const std::string& h) { return fmt::format("{}品项响应 COM:{}Send:[{}]", pos, answer->state, h); });
      });
      break;
    }

    case kDishEn: {
      Log().AddLog(llMessage, fmt::format("品项英文请求 Rece: [Pos:{}] Send:[{}]", pos, hex));
      if (GSyncing.load()) return Next::kStop;
      const uint8_t state = LiveState(ctx, pos, kStateFail);
      if (state == kStateOk) GNotices().UpdateNotif(2, pos);
      Responder("RespondDish", llError, [&] {
        Answer(
            ctx, handle, kDishEnAnswer, HeaderPos(pos), RespondDishEn(ctx, ParseDishEn(f), state), llWarning,
            [&](const std::string& h) { return fmt::format("品项英文响应 TCP: [Pos:{}] Send:[{}]", pos, h); },
            llWarning, [&](const std::string& h) { return pos + "品项英文响应 COM:Send:[" + h + "]"; });
      });
      break;
    }

    case kTagBind: {
      Log().AddLog(llFatal, fmt::format("RFID 绑定请求 Rece: [Pos:{}] Send:[{}]", pos, hex));
      if (GSyncing.load()) return Next::kStop;
      const uint8_t state = BoundLiveState(ctx, pos, handle, kStateNotLive);
      Responder("RespondTagBind", llError, [&] {
        AnswerWithState(ctx, handle, kTagBindAnswer, pos, RespondTagBind(ctx, ParseTagBind(f), state), "标签绑定响应",
                        llFatal, llFatal);
      });
      break;
    }

    case kParm: {
      Log().AddLog(llMessage, fmt::format("参数请求 Rece: [Pos:{}] Send:[{}]", pos, hex));
      const uint8_t state = LiveState(ctx, pos, kStateNotLive);
      Responder("RespondParm", llError, [&] {
        AnswerWithState(ctx, handle, kParmAnswer, pos, RespondParm(ctx, ParseParm(f), state), "参数响应", llWarning,
                        llWarning);
      });
      break;
    }

    case kAccountInfo: {
      const AccountRequest req = ParseAccount(f);
      Log().AddLog(llFatal, fmt::format("账户查询 Rece: [Pos:{}] [Tag:{}] Send:[{}]", pos, req.tag, hex));
      // In work mode 3 the query opens an order for the tag.
      const uint8_t state = ctx.para->iWorkMode == 3 ? BoundLiveState(ctx, pos, handle, kStateNotLive)
                                                     : LiveState(ctx, pos, kStateNotLive);
      Responder("RespondAccountInfo", llError, [&] {
        if (const auto payload = RespondAccountInfo(ctx, req, state)) {
          AnswerWithState(ctx, handle, kAccountInfoAnswer, pos, *payload, "账户查询响应", llWarning, llWarning);
        }
      });
      if (state == kStateOk) ctx.records->RecordEvent(pos, "11", req.tag, "0.00");
      break;
    }

    case kTransaction: {
      const AccountRequest req = ParseAccount(f);
      Log().AddLog(llFatal, fmt::format("消费挂单 Rece: [Pos:{}] [Tag:{}] Send:[{}]", pos, req.tag, hex));
      const uint8_t state = BoundLiveState(ctx, pos, handle, kStateNotLive);
      Responder("RespondTransaction", llError, [&] {
        AnswerWithState(ctx, handle, kTransactionAnswer, pos, RespondTransaction(ctx, req, state), "消费挂单响应",
                        llWarning, llFatal);
      });
      if (state == kStateOk) ctx.records->RecordEvent(pos, "12", req.tag, std::to_string(req.weight));
      break;
    }

    case kAlert:
    case kEvent: {
      const bool alert = f[3] == kAlert;
      Log().AddLog(llWarning, fmt::format("{} Rece: [Pos:{}] Send:[{}]", alert ? "报警记录" : "动作记录", pos, hex));
      const AccountRequest req = ParseAccount(f);
      const uint8_t state = LiveState(ctx, pos, kStateNotLive);
      if (alert) {
        Responder("RespondAlert", llError, [&] {
          AnswerWithState(ctx, handle, kAlertAnswer, pos, RespondAlert(ctx, req, state), "报警记录响应", llWarning,
                          llWarning);
        });
      } else {
        Responder("RespondEvent", llError, [&] {
          AnswerWithState(ctx, handle, kEventAnswer, pos, RespondEvent(ctx, req, state), "动作记录响应", llDebug,
                          llDebug);
        });
      }
      break;
    }

    default:
      break;
  }
  return Next::kContinue;
}

bool TSocketEvent::SendChangeNotice(uint8_t kind, const std::string& posid) {
  try {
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
        SendData(*ctx, *static_cast<const LinkHandle*>(conn.get()), packet);
      }
    }
    if (ctx->para->iComport > 0 && MakePacketCOM(kChangeNotice, HeaderPos(posid), payload, hex, packet) &&
        ctx->SendCom && ctx->SendCom(packet)) {
      Log().AddLog(llWarning, posid + "品项变动通知COM Send:[" + hex + "]");
    }
    return true;
  } catch (const std::exception& e) {
    Log().AddLog(llError, std::string("SendChangeNotice:") + e.what());
    return false;
  }
}

bool TSocketEvent::CheckNotifList(int& index) {
  return GNotices().CheckNotifList(
      index, [this](uint8_t kind, const std::string& posid) { return SendChangeNotice(kind, posid); });
}

void InstallTerminalLink() {
  static TSocketEvent* const event = new TSocketEvent([]() -> std::optional<LinkContext> {
    TAppRunClass* ctx = GAppRunClass();
    if (ctx == nullptr) return std::nullopt;
    return LinkContextOf(*ctx);
  });
  SocketHandlers handlers;
  handlers.recv = [](ConnectionHandle h, const uint8_t* buf, size_t len, int err) {
    event->RecvBuffer(h, buf, len, err);
  };
  handlers.accept = [](ConnectionHandle h, const std::string& addr, uint16_t port, bool& allow) {
    event->OnAccept(h, addr, port, allow);
  };
  handlers.disaccept = [](ConnectionHandle h) { event->OnDisAccept(h); };
  handlers.check_notif_list = [](int& index) { return event->CheckNotifList(index); };
  SetSocketHandlers(std::move(handlers));
}

}  // namespace brivel::link

#include "link/socket_event.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>

#include "link/terminal_requests.h"
#include "link/testing/link_test_support.h"
#include "terminal/com_pos.h"
#include "terminal/encoding.h"
#include "terminal/notice_list.h"
#include "terminal/syncing.h"

namespace brivel::link {
namespace {

using testing::Bytes;
using testing::TransportFrame;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The command frame inside a transport frame the service sent.
Bytes Unwrap(const Bytes& transport) {
  if (transport.size() < 11) return {};
  return Bytes(transport.begin() + 10, transport.end() - 1);
}

Bytes Handshake(uint8_t last_sn_byte, uint8_t kind = 0x81) {
  return TransportFrame(kHandshake, 0, {0x0C, 0x1A, 0x2B, 0x3C, 0x00, last_sn_byte, kind});
}
Bytes Heartbeat(uint16_t pos) { return TransportFrame(kHeartbeat, pos, {0x00}); }
Bytes DishRequest(uint16_t pos) { return TransportFrame(kDish, pos, {0x02, 0x00, 0x00, 0x00, 0x5A}); }

class SocketEventTest : public testing::LinkFixture {
 protected:
  SocketEventTest() {
    GNotices().Clear();
    GSyncing = false;
    for (const LinkHandle h : {kA, kB}) {
      bool allow = true;
      event_.OnAccept(h, "127.0.0.1", 40000, allow);
    }
  }
  ~SocketEventTest() override {
    for (const LinkHandle h : {kA, kB}) event_.OnDisAccept(h);
    GNotices().Clear();
    GSyncing = false;
  }

  void Receive(LinkHandle h, const Bytes& bytes) { event_.RecvBuffer(h, bytes.data(), bytes.size(), 0); }
  // Command frames sent on a TCP link since the last call, unwrapped.
  std::vector<Bytes> Sent(LinkHandle h) {
    std::vector<Bytes> out;
    for (const auto& [link, bytes] : tcp_sent_) {
      if (link == h) out.push_back(Unwrap(bytes));
    }
    tcp_sent_.clear();
    return out;
  }
  void Handshaken(LinkHandle h, uint8_t sn = 0x01) {
    Receive(h, Handshake(sn));
    ASSERT_EQ(Sent(h).size(), 1u);
  }

  static constexpr LinkHandle kA = 3001;
  static constexpr LinkHandle kB = 3002;
  TSocketEvent event_{[this] { return std::optional<LinkContext>(Context()); }};
};

TEST_F(SocketEventTest, CommandsDisabledInTheWorkModeAreNotAnswered) {
  Handshaken(kA);
  struct {
    int work_mode;
    uint8_t command;
    const char* log;
  } cases[] = {
      {1, kAccountInfo, "0|命令号[115]功能禁用,不回应..."}, {1, kTransaction, "0|命令号[129]功能禁用,不回应..."},
      {0, kHeartbeat, "0|命令号[29]功能禁用,不回应..."},    {4, kHeartbeat, "0|命令号[29]功能禁用,不回应..."},
      {2, 0x42, "0|命令号[66]功能禁用,不回应..."},
  };
  for (const auto& c : cases) {
    para_.iWorkMode = static_cast<uint8_t>(c.work_mode);
    Receive(kA, TransportFrame(c.command, 1, Cat({{0x00, 0x01}, testing::TagBytes(testing::kBoundTag), {0, 0}})));
    EXPECT_TRUE(Sent(kA).empty()) << c.log;
    EXPECT_EQ(LogLines().back(), c.log);
  }
  para_.iWorkMode = 1;
  Receive(kA, Heartbeat(1));
  EXPECT_EQ(Sent(kA).size(), 1u);
}

TEST_F(SocketEventTest, HeartbeatOfALiveTerminalIsAnsweredExactly) {
  Handshaken(kA);
  Receive(kA, Heartbeat(1));
  const auto sent = tcp_sent_;
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].second, (Bytes{0xAA, 0x00, 0x0C, 0,    0,    0,    0,    0,    0,    0xB6, 0xAA,
                                   0x09, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x83, 0xB9}));
  EXPECT_TRUE(Logged("7|心跳响应 TCP: [Pos:1] Send:[AA000C000000000000B6AA09001C00010011223383B9]"));
}

TEST_F(SocketEventTest, HeartbeatsOfUnknownOrSilentTerminalsAreDropped) {
  MakeLive("3", kA);  // device code -1
  Receive(kA, Heartbeat(3));
  Receive(kA, Heartbeat(77));
  Receive(kA, Heartbeat(2));  // paired but no handshake
  EXPECT_TRUE(Sent(kA).empty());
  EXPECT_FALSE(lives_.locateByPosid("3"));
  EXPECT_TRUE(Logged("4|机号[3]不存在,踢出并丢弃..."));
  EXPECT_TRUE(Logged("4|机号[77]不存在,踢出并丢弃..."));
  EXPECT_TRUE(Logged("4|机号[2]未握手激活,丢弃..."));
}

TEST_F(SocketEventTest, HandshakeMakesTheTerminalLiveOnItsConnection) {
  Receive(kA, Handshake(0x01));
  const auto sent = Sent(kA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][3], kHandshakeAnswer);
  EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].begin() + 6), (Bytes{0, 0}));  // POS id 0 in the header
  EXPECT_EQ(testing::PayloadOf(sent[0]), (Bytes{0x11, 0x0C, 0x1A, 0x2B, 0x3C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x65, 0x24,
                                                0x03, 0x05, 0x14, 0x07, 0x09}));
  EXPECT_EQ(lives_.locateByPosid("1")->FLinkHandle, kA);
  EXPECT_EQ(machines_.LocateItemByPosid("1")->FIocpContext.lock(), event_.Connection(kA));
  EXPECT_TRUE(Logged("7|握手 Rece: [SN:0C1A2B3C0001] Send:["));
  EXPECT_TRUE(
      Logged("4|握手响应 TCP: [SN:0C1A2B3C0001] "
             "Send:[AA0019000000000000C3AA1600600000110C1A2B3C000100010065240305140709B52A]"));
}

// The TCP server closes a connection nobody shook hands on in time; only a
// terminal that went live lifts that limit, not one asking to be registered.
TEST_F(SocketEventTest, OnlyASuccessfulHandshakeMarksItsConnection) {
  Receive(kB, Handshake(0x03));        // known, but its pairing has no device code
  Receive(kB, Handshake(0x01, 0x83));  // a kind the service does not support
  Receive(kB, Handshake(0x77));        // unknown serial
  EXPECT_TRUE(handshaken_.empty());
  Receive(kA, Handshake(0x01));
  EXPECT_EQ(handshaken_, std::vector<LinkHandle>{kA});
  Receive(kSerialLinkHandle, Handshake(0x02));  // the serial port has no time limit
  EXPECT_EQ(handshaken_, std::vector<LinkHandle>{kA});
}

TEST_F(SocketEventTest, ATerminalMovingToAnotherConnectionStaysLive) {
  Handshaken(kA);
  Receive(kB, Heartbeat(1));
  EXPECT_EQ(Sent(kB).size(), 1u);
  EXPECT_TRUE(Logged("4|机号[1]更新连接信息..."));
  EXPECT_EQ(machines_.LocateItemByPosid("1")->FIocpContext.lock(), event_.Connection(kB));
  // The terminal showed who it is on kB: that connection is not closed as one
  // nobody shook hands on.
  EXPECT_EQ(handshaken_.back(), kB);

  // Closing the connection it left does not drop it.
  event_.OnDisAccept(kA);
  ASSERT_TRUE(lives_.locateByPosid("1"));
  const size_t moves = LogLines().size();
  Receive(kB, Heartbeat(1));
  EXPECT_EQ(Sent(kB).size(), 1u);
  for (size_t i = moves; i < LogLines().size(); ++i) EXPECT_EQ(LogLines()[i].find("更新连接信息"), std::string::npos);
  bool allow = true;
  event_.OnAccept(kA, "127.0.0.1", 40001, allow);
}

TEST_F(SocketEventTest, ATerminalNotLiveGetsANotLiveDishAnswer) {
  Receive(kA, DishRequest(2));
  const auto sent = Sent(kA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][3], kDishAnswer);
  const Bytes payload = testing::PayloadOf(sent[0]);
  ASSERT_EQ(payload.size(), 33u);
  EXPECT_EQ(payload[0], 0xFF);
  EXPECT_EQ(payload[1], 0x5A);
  EXPECT_EQ(payload.back(), PayloadCheckByte(std::span<const uint8_t>(payload.data(), 32)));
  EXPECT_TRUE(Logged("4|品项响应 TCP: [Pos:2] [State:255] [DishName:] Send:["));
}

TEST_F(SocketEventTest, AnUnsupportedDeviceKindHoldsBackTheRestOfTheBlock) {
  Handshaken(kA);
  Receive(kA, Cat({Handshake(0x01, 0x83), Heartbeat(1)}));
  auto sent = Sent(kA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(testing::PayloadOf(sent[0])[0], kStateFail);
  EXPECT_TRUE(Logged("3|握手失败，系统不支持设备类型[131][SN:0C1A2B3C0001]"));
  // The heartbeat queued behind goes with the link's next bytes.
  Receive(kA, Heartbeat(1));
  sent = Sent(kA);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][3], kHeartbeatAnswer);
  EXPECT_EQ(sent[1][3], kHeartbeatAnswer);
}

TEST_F(SocketEventTest, WhileSyncingDishAndTagRequestsAreDropped) {
  Handshaken(kA);
  GSyncing = true;
  // The dropped request ends the receive call: the heartbeat behind it waits
  // for the next block.
  Receive(kA, Cat({DishRequest(1), Heartbeat(1)}));
  EXPECT_TRUE(Sent(kA).empty());
  Receive(kA, TransportFrame(kTagBind, 1, Cat({{0x02, 0x01}, testing::TagBytes(testing::kFreeTag), {0, 0, 1}})));
  auto sent = Sent(kA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][3], kHeartbeatAnswer);
  Receive(kA, TransportFrame(kDishEn, 1, {0x01, 0x01}));
  EXPECT_TRUE(Sent(kA).empty());
  // Parameters are still served.
  Receive(kA, TransportFrame(kParm, 1, {0x01, 0x01}));
  EXPECT_EQ(Sent(kA).size(), 1u);
  GSyncing = false;
  Receive(kA, DishRequest(1));
  sent = Sent(kA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][3], kDishAnswer);
  EXPECT_TRUE(link_calls_.empty());
}

TEST_F(SocketEventTest, AFrameFailingItsCheckIsLoggedAndSkipped) {
  Handshaken(kA);
  Bytes bad = Heartbeat(1);
  bad[bad.size() - 2] ^= 0x01;  // the command frame's sum
  bad.back() ^= 0x01;           // keeps the transport sum right
  Receive(kA, Cat({bad, Heartbeat(1)}));
  EXPECT_EQ(Sent(kA).size(), 1u);
  EXPECT_TRUE(Logged("0|校验未通过 handle:3001 - AA06001D0001001F"));
}

TEST_F(SocketEventTest, ChangeNoticesUntilTheTerminalFetchesItsDish) {
  Handshaken(kA);
  int index = 0;
  GNotices().UpdateNotif(0, "1");
  GNotices().UpdateNotif(0, "2");  // not live: dropped at its first due time
  for (int i = 0; i < 2; ++i) event_.CheckNotifList(index);
  EXPECT_TRUE(Sent(kA).empty());  // not due yet
  clock_.Advance(3001);
  for (int i = 0; i < 4; ++i) event_.CheckNotifList(index);
  auto sent = Sent(kA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Bytes{0xAA, 0x06, 0x00, 0x58, 0x00, 0x01, 0x01, 0x5A}));
  ASSERT_EQ(GNotices().Snapshot().size(), 1u);
  EXPECT_TRUE(Logged("4|品项变动通知 TCP: [Pos:1] Send:[AA0009000000000000B3AA0600580001015A64]"));

  // Acknowledged: not again after 3 s, again after 15 s.
  Receive(kA, TransportFrame(kNoticeAck, 1, {0x11}));
  clock_.Advance(3001);
  for (int i = 0; i < 2; ++i) event_.CheckNotifList(index);
  EXPECT_TRUE(Sent(kA).empty());
  clock_.Advance(12000);
  for (int i = 0; i < 2; ++i) event_.CheckNotifList(index);
  EXPECT_EQ(Sent(kA).size(), 1u);

  // Fetching the dish ends it.
  Receive(kA, DishRequest(1));
  EXPECT_TRUE(GNotices().Snapshot().empty());
}

TEST_F(SocketEventTest, NoticesAlsoGoToTheSerialPortWhenItIsConfigured) {
  Handshaken(kA);
  para_.iComport = 1;
  EXPECT_TRUE(event_.SendChangeNotice(1, "1"));
  EXPECT_EQ(Sent(kA).size(), 1u);
  ASSERT_EQ(com_sent_.size(), 1u);
  EXPECT_EQ(com_sent_[0], (Bytes{0xAA, 0x06, 0x00, 0x58, 0x00, 0x01, 0x01, 0x5A}));
  EXPECT_TRUE(Logged("4|1品项变动通知COM Send:[AA0600580001015A]"));
  EXPECT_FALSE(event_.SendChangeNotice(1, "2"));
  EXPECT_FALSE(event_.SendChangeNotice(1, "77"));
}

TEST_F(SocketEventTest, AccountCommandsRecordTheirEvents) {
  Handshaken(kA);
  Receive(kA, TransportFrame(kAccountInfo, 1, Cat({{0x00, 0x01}, testing::TagBytes(testing::kBoundTag)})));
  Receive(kA,
          TransportFrame(kTransaction, 1, Cat({{0x00, 0x02}, testing::TagBytes(testing::kBoundTag), {0x00, 0xFA}})));
  Receive(kA,
          TransportFrame(kTransaction, 2, Cat({{0x00, 0x03}, testing::TagBytes(testing::kBoundTag), {0x00, 0xFA}})));
  const auto sent = Sent(kA);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0][3], kAccountInfoAnswer);
  EXPECT_EQ(testing::PayloadOf(sent[1]), (Bytes{0x11, 0x02, 0x00, 0x00, 0x01, 0x2C, 0x03}));
  EXPECT_EQ(testing::PayloadOf(sent[2]), (Bytes{0x22, 0x03, 0x99, 0x00, 0x00, 0x00, 0x03}));
  EXPECT_EQ(Scalar("select group_concat(fEventID || '/' || fWeight || '/' || fPOSID, ' ') from T_C_Event"),
            "11/0.00/1 12/250/1");
  EXPECT_TRUE(Logged("2|账户查询 Rece: [Pos:1] [Tag:E004015000000001] Send:["));
  EXPECT_TRUE(Logged("4|消费挂单响应 TCP: [Pos:1] [State:17] Send:["));
}

// Booking, binding and (in work mode 3) opening orders act for a terminal
// only on the connection it shook hands on; elsewhere it is not live, even
// after a heartbeat there. Liveness itself stays per POS id.
TEST_F(SocketEventTest, MoneyAndBindingCommandsOnlyFromTheHandshakeConnection) {
  para_.iWorkMode = 3;
  Handshaken(kA);
  const Bytes tag = testing::TagBytes(testing::kBoundTag);
  const Bytes free_tag = testing::TagBytes(testing::kFreeTag);
  struct {
    const char* name;
    Bytes request;
    Bytes refused;  // the not-live answer's payload
  } cases[] = {
      {"consumption 0x81",
       TransportFrame(kTransaction, 1, Cat({{0x00, 0x02}, tag, {0x00, 0xFA}})),
       {0x22, 0x02, 0x99, 0x00, 0x00, 0x00, 0x03}},
      {"tag binding 0x55",
       TransportFrame(kTagBind, 1, Cat({{0x02, 0x05}, tag, {0x00, 0x00, 0xFA}})),
       {0xFF, 0x05, 0x00, 0x00}},
      {"walk-in query 0x73", TransportFrame(kAccountInfo, 1, Cat({{0x00, 0x06}, free_tag})), {}},
  };
  for (const auto& c : cases) {
    for (bool after_heartbeat : {false, true}) {
      if (after_heartbeat) {
        Receive(kB, Heartbeat(1));  // answered: heartbeats keep their behaviour
        ASSERT_EQ(Sent(kB).size(), 1u);
      }
      Receive(kB, c.request);
      const auto sent = Sent(kB);
      ASSERT_EQ(sent.size(), 1u) << c.name;
      const Bytes payload = testing::PayloadOf(sent[0]);
      EXPECT_EQ(payload[0], c.refused.empty() ? kStateNotLive : c.refused[0]) << c.name;
      if (!c.refused.empty()) {
        EXPECT_EQ(payload, c.refused) << c.name;
      }
      Handshaken(kA);  // the terminal comes back to its own connection
    }
  }
  EXPECT_EQ(Scalar("select count(*) from t_s_order_detail"), "0");
  EXPECT_EQ(Scalar("select count(*) from t_s_order_active where cid = 'E004015000000002'"), "0");
  EXPECT_TRUE(link_calls_.empty());
  EXPECT_EQ(Scalar("select count(*) from T_C_Event"), "0");

  // On the handshake connection the same requests are served.
  for (const auto& c : cases) {
    Receive(kA, c.request);
    const auto sent = Sent(kA);
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(testing::PayloadOf(sent[0])[0], kStateOk) << c.name;
  }
  EXPECT_EQ(Scalar("select count(*) from t_s_order_detail"), "1");
  EXPECT_EQ(link_calls_.size(), 1u);

  // In work mode 2 the account query only reads, from any connection.
  para_.iWorkMode = 2;
  Receive(kB, TransportFrame(kAccountInfo, 1, Cat({{0x00, 0x07}, tag})));
  const auto sent = Sent(kB);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(testing::PayloadOf(sent[0])[0], kStateOk);
}

TEST_F(SocketEventTest, TheSerialLinkAnswersWithBareCommandFrames) {
  Receive(kSerialLinkHandle, Cat({Handshake(0x02), Heartbeat(2)}));
  ASSERT_EQ(com_sent_.size(), 2u);
  EXPECT_EQ(com_sent_[0][3], kHandshakeAnswer);
  EXPECT_EQ(com_sent_[1], (Bytes{0xAA, 0x09, 0x00, 0x1C, 0x00, 0x02, 0x00, 0x11, 0x22, 0x33, 0x84}));
  EXPECT_TRUE(Logged("7|2心跳响应 COM Send:[AA09001C00020011223384]"));
  EXPECT_TRUE(tcp_sent_.empty());
  // A port that takes nothing: no answer and no COM line.
  com_open_ = false;
  const size_t lines = LogLines().size();
  Receive(kSerialLinkHandle, Heartbeat(2));
  EXPECT_EQ(com_sent_.size(), 2u);
  EXPECT_EQ(LogLines().size(), lines + 1);  // the request line only
}

TEST_F(SocketEventTest, AGarbageFloodLeavesABoundedBacklog) {
  Handshaken(kA);
  const Bytes block(4096, 0x55);
  for (int i = 0; i < 256; ++i) Receive(kA, block);  // 1 MiB without a start mark
  // What is still queued is at most the link's cap; each receive call
  // discards one cutting window of it, so the terminal's frames get through
  // within cap / window calls, not within flood / window calls.
  const int bound = static_cast<int>(TMRingBuffer::kMaxQueuedBytes / kCutWindow) + 1;
  int calls = 0;
  while (Sent(kA).empty() && calls <= bound) {
    Receive(kA, Heartbeat(1));
    ++calls;
  }
  EXPECT_LE(calls, bound);
}

// The serial port delivers a request in three pieces; it is answered once,
// after the last, on the port, as a bare command frame.
TEST_F(SocketEventTest, ASerialFrameInThreePiecesIsAnsweredOnce) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::mutex mu;
  std::condition_variable cv;
  size_t blocks = 0;
  size_t answers = 0;
  TCOMPos* port = nullptr;
  TSocketEvent serial([&] {
    LinkContext c = Context();
    c.SendCom = [&](std::span<const uint8_t> bytes) {
      ++answers;
      return port->SenData(bytes);
    };
    return std::optional<LinkContext>(c);
  });
  TCOMPos com([&](std::span<const uint8_t> bytes) {
    serial.RecvBuffer(kSerialLinkHandle, bytes.data(), bytes.size(), 0);
    std::lock_guard<std::mutex> lock(mu);
    ++blocks;
    cv.notify_all();
  });
  port = &com;
  ASSERT_TRUE(com.OpenPort(1, "38400", name));
  auto wait_blocks = [&](size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return blocks >= n; });
  };

  const Bytes request = Handshake(0x01);
  const size_t cuts[] = {0, 5, 12, request.size()};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(write(master, request.data() + cuts[i], cuts[i + 1] - cuts[i]),
              static_cast<ssize_t>(cuts[i + 1] - cuts[i]));
    ASSERT_TRUE(wait_blocks(i + 1));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(answers, i == 2 ? 1u : 0u) << "after piece " << i + 1;
  }

  std::string hex;
  Bytes expected;
  ASSERT_TRUE(MakePacketCOM(
      kHandshakeAnswer, 0,
      Bytes{0x11, 0x0C, 0x1A, 0x2B, 0x3C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x65, 0x24, 0x03, 0x05, 0x14, 0x07, 0x09}, hex,
      expected));
  Bytes got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < expected.size() && std::chrono::steady_clock::now() < until) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t buf[64];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(Logged("4|0C1A2B3C0001握手响应 COM Send:[" + hex + "]"));
  com.ClosePort();
  close(master);
  close(slave);
}

}  // namespace
}  // namespace brivel::link

namespace brivel::link {
namespace {

// On the I/O thread only the rows marked for it run; the first frame of any
// other row, and everything queued behind it, is handed back for the handler
// pool and runs there in order.
TEST_F(SocketEventTest, InlineReceiveRunsCacheCommandsAndLeavesTheRestInOrder) {
  Handshaken(kA);
  const Bytes account = TransportFrame(kAccountInfo, 1, Cat({{0x00, 0x01}, testing::TagBytes(testing::kBoundTag)}));
  const Bytes block = Cat({Heartbeat(1), TransportFrame(kParm, 1, {0x01, 0x01}), account, Heartbeat(1)});
  const auto rest = event_.RecvInline(kA, block.data(), block.size());
  auto sent = Sent(kA);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][3], kHeartbeatAnswer);
  EXPECT_EQ(sent[1][3], kParmAnswer);
  ASSERT_TRUE(rest);
  rest();
  sent = Sent(kA);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][3], kAccountInfoAnswer);
  EXPECT_EQ(sent[1][3], kHeartbeatAnswer);
  EXPECT_TRUE(Logged("2|账户查询 Rece: [Pos:1] [Tag:E004015000000001] Send:["));

  // Nothing is left when every frame may run on the I/O thread.
  const Bytes beat = Heartbeat(1);
  EXPECT_FALSE(event_.RecvInline(kA, beat.data(), beat.size()));
  EXPECT_EQ(Sent(kA).size(), 1u);
}

// The tray binding appends its tag link to the journal: on the I/O thread
// while that is one write, on the pool when the journal syncs each append.
TEST_F(SocketEventTest, TagBindingRunsInlineUnlessTheJournalSyncs) {
  Handshaken(kA);
  const Bytes bind =
      TransportFrame(kTagBind, 1, Cat({{0x02, 0x05}, testing::TagBytes(testing::kFreeTag), {0, 0, 0xFA}}));
  for (const bool syncs : {false, true}) {
    TSocketEvent event([this, syncs] {
      LinkContext c = Context();
      c.add_link_waits_for_disk = syncs;
      return std::optional<LinkContext>(c);
    });
    link_calls_.clear();
    const auto rest = event.RecvInline(kA, bind.data(), bind.size());
    EXPECT_EQ(static_cast<bool>(rest), syncs);
    if (rest) {
      EXPECT_TRUE(tcp_sent_.empty());
      EXPECT_TRUE(link_calls_.empty());
      rest();
    }
    const auto sent = Sent(kA);
    ASSERT_EQ(sent.size(), 1u) << syncs;
    EXPECT_EQ(sent[0][3], kTagBindAnswer);
  }
}

}  // namespace
}  // namespace brivel::link

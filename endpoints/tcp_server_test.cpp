/*
 * Exercises TcpServer over real loopback sockets. The fixture's callbacks record every accept,
 * receive and close into containers guarded by one Signal, and tests wait on that state with
 * deadlines instead of sleeping. Each test sets its options before StartServer, which opens a free
 * port on 127.0.0.1. A receive callback can echo its bytes or be held on the first connection,
 * which shows that a stuck connection stalls only itself. InlineRecvTest gives the pool one thread
 * and no queue, to show that inline answers still flow while the pool is saturated.
 */
#include "endpoints/tcp_server.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "base/metrics.h"
#include "endpoints/test_client.h"

namespace brivel {
namespace {

using testing::ClosedCount;
using testing::Signal;
using testing::TestClient;

// Records every event; optionally echoes or holds receive callbacks.
class TcpServerTest : public ::testing::Test {
 protected:
  void StartServer(TcpServerOptions options = {}) {
    server_ = std::make_unique<TcpServer>(options);
    server_->SetCallbacks(
        [this](LinkHandle h, const uint8_t* buf, size_t len, int err) {
          std::string bytes(reinterpret_cast<const char*>(buf), len);
          bool hold = false;
          signal_.Update([&] {
            // A handle still in in_callback_ when its next callback starts means two callbacks for
            // one connection overlapped; DeliversEachClientsBytesInOrderOneCallbackAtATime expects
            // this never to happen.
            if (in_callback_.count(h)) overlapped_ = true;
            in_callback_.insert(h);
            received_[h] += bytes;
            errors_ += err != 0;
            hold = hold_first_ && h == first_handle_;
            if (hold) held_ = true;
          });
          // The wait stays outside Update: WaitFor locks signal_'s non-recursive mutex itself, so
          // calling it inside Update's locked lambda would deadlock.
          if (hold) signal_.WaitFor([&] { return !hold_first_; }, std::chrono::seconds(30));
          if (echo_) server_->Send(h, bytes);
          signal_.Update([&] { in_callback_.erase(h); });
        },
        [this](LinkHandle h, const std::string& addr, uint16_t port, bool& allow) {
          signal_.Update([&] {
            if (first_handle_ == 0) first_handle_ = h;
            accepted_.push_back(h);
            peer_ok_ = peer_ok_ && addr == "127.0.0.1" && port != 0;
            // refuse_next_ refuses exactly one accept and then resets itself.
            allow = !refuse_next_;
            refuse_next_ = false;
          });
        },
        [this](LinkHandle h) { signal_.Update([&] { closed_.push_back(h); }); });
    ASSERT_TRUE(server_->Open(0, "127.0.0.1"));
    port_ = server_->Port();
  }
  void TearDown() override {
    // A held callback is released first; otherwise it would sit in WaitFor for up to 30 seconds
    // while Close waits for its connection's TOnDisAccept.
    signal_.Update([&] { hold_first_ = false; });
    if (server_) server_->Close();
  }
  bool WaitReceived(size_t total) {
    return signal_.WaitFor([&] {
      size_t n = 0;
      // Bytes are summed over all connections, so the wait ends once the total has arrived,
      // however it is split between handles.
      for (auto& [h, s] : received_) n += s.size();
      return n >= total;
    });
  }
  LinkHandle AcceptedAt(size_t i) {
    EXPECT_TRUE(signal_.WaitFor([&] { return accepted_.size() > i; }));
    std::lock_guard lock(signal_.mu());
    return accepted_.at(i);
  }

  std::unique_ptr<TcpServer> server_;
  uint16_t port_ = 0;
  Signal signal_;
  // Guarded by signal_.mu().
  std::map<LinkHandle, std::string> received_;
  std::set<LinkHandle> in_callback_;
  std::vector<LinkHandle> accepted_;
  std::vector<LinkHandle> closed_;
  LinkHandle first_handle_ = 0;
  bool overlapped_ = false;
  bool peer_ok_ = true;
  bool refuse_next_ = false;
  bool hold_first_ = false;
  bool held_ = false;
  bool echo_ = false;
  int errors_ = 0;
};

TEST_F(TcpServerTest, DeliversEachClientsBytesInOrderOneCallbackAtATime) {
  StartServer();
  TestClient a(port_), b(port_);
  std::string sent_a, sent_b;
  // Frames from the two clients interleave, e.g. "A0;A1;…" and "B0;B1;…". The received strings are
  // compared as a set because the order of handles is not known.
  for (int i = 0; i < 200; ++i) {
    const std::string fa = "A" + std::to_string(i) + ";";
    const std::string fb = "B" + std::to_string(i) + ";";
    a.Write(fa);
    b.Write(fb);
    sent_a += fa;
    sent_b += fb;
  }
  ASSERT_TRUE(WaitReceived(sent_a.size() + sent_b.size()));
  std::lock_guard lock(signal_.mu());
  ASSERT_EQ(received_.size(), 2u);
  std::set<std::string> got;
  for (auto& [h, s] : received_) got.insert(s);
  EXPECT_EQ(got, (std::set<std::string>{sent_a, sent_b}));
  EXPECT_FALSE(overlapped_);
  EXPECT_TRUE(peer_ok_);
  EXPECT_EQ(errors_, 0);
}

TEST_F(TcpServerTest, ABlockedCallbackHoldsOnlyItsOwnConnection) {
  TcpServerOptions options;
  options.io_threads = 1;  // callbacks must not run on it, or B would starve
  StartServer(options);
  signal_.Update([&] { hold_first_ = true; });
  TestClient a(port_);
  AcceptedAt(0);
  a.Write("held");
  // B connects only once A's callback is actually blocked, so B's delivery proves the I/O thread
  // is not held.
  ASSERT_TRUE(signal_.WaitFor([&] { return held_; }));
  TestClient b(port_);
  const LinkHandle hb = AcceptedAt(1);
  b.Write("free");
  EXPECT_TRUE(signal_.WaitFor([&] { return received_[hb] == "free"; }));
  signal_.Update([&] { hold_first_ = false; });
}

TEST_F(TcpServerTest, SendAnswersOnTheConnectionAndDisconnectIsReportedOnce) {
  StartServer();
  echo_ = true;
  TestClient client(port_);
  // Seven bytes: two raw bytes and " ping". The echo must come back byte for byte.
  client.Write("\x55\xAA ping");
  EXPECT_EQ(client.ReadExactly(7), "\x55\xAA ping");
  const LinkHandle h = AcceptedAt(0);
  // h + 1000 names no open connection, so Send refuses it.
  EXPECT_FALSE(server_->Send(h + 1000, "nobody"));
  // A half-close ends the server's read, and the closure must be reported exactly once, with the
  // accepted handle.
  client.ShutdownSend();
  ASSERT_TRUE(signal_.WaitFor([&] { return closed_.size() == 1; }));
  std::lock_guard lock(signal_.mu());
  EXPECT_EQ(closed_[0], h);
}

TEST_F(TcpServerTest, ARefusedConnectionIsClosedWithoutFurtherEvents) {
  StartServer();
  signal_.Update([&] { refuse_next_ = true; });
  TestClient refused(port_);
  EXPECT_TRUE(refused.SeesClose());
  TestClient kept(port_);
  kept.Write("x");
  ASSERT_TRUE(WaitReceived(1));
  std::lock_guard lock(signal_.mu());
  EXPECT_TRUE(closed_.empty());
  // accepted_[0] is the refused connection: it got no bytes, and closed_ is empty, so no
  // TOnDisAccept was reported either.
  EXPECT_EQ(received_.count(accepted_[0]), 0u);
}

TEST_F(TcpServerTest, AWriteQueueOverflowClosesThatConnection) {
  TcpServerOptions options;
  options.write_queue_limit = 16;
  StartServer(options);
  TestClient client(port_);
  const LinkHandle h = AcceptedAt(0);
  // 32 bytes against a limit of 16: Send still returns true because the bytes were queued, and the
  // overflow then closes the connection.
  EXPECT_TRUE(server_->Send(h, std::string(32, 'z')));
  EXPECT_TRUE(client.SeesClose());
  EXPECT_TRUE(signal_.WaitFor([&] { return closed_.size() == 1; }));
}

TEST_F(TcpServerTest, AnIdleConnectionIsClosedAfterItsTimeout) {
  TcpServerOptions options;
  options.idle_timeout = std::chrono::milliseconds(50);
  StartServer(options);
  TestClient client(port_);
  EXPECT_TRUE(signal_.WaitFor([&] { return closed_.size() == 1; }));
  EXPECT_TRUE(client.SeesClose());
}

TEST_F(TcpServerTest, DisconnectAllAndCloseReportEveryConnectionAndHandlesStayUnique) {
  StartServer();
  TestClient a(port_), b(port_);
  // Both accepts must be seen before DisconnectAll, or one connection could miss it.
  AcceptedAt(1);
  server_->DisconnectAll();
  ASSERT_TRUE(signal_.WaitFor([&] { return closed_.size() == 2; }));
  EXPECT_TRUE(a.SeesClose());
  EXPECT_TRUE(b.SeesClose());
  EXPECT_EQ(server_->ConnectionCount(), 0u);

  TestClient c(port_);
  AcceptedAt(2);
  server_->Close();
  EXPECT_TRUE(signal_.WaitFor([&] { return closed_.size() == 3; }));
  EXPECT_FALSE(server_->Send(accepted_[2], "late"));

  // The same object is reopened; handles_ survives Close, so the fourth handle must differ from
  // the first three.
  ASSERT_TRUE(server_->Open(0, "127.0.0.1"));
  TestClient d(server_->Port());
  AcceptedAt(3);
  std::lock_guard lock(signal_.mu());
  EXPECT_EQ(std::set<LinkHandle>(accepted_.begin(), accepted_.end()).size(), 4u);
  for (LinkHandle h : accepted_) {
    EXPECT_NE(h, 0u);
    EXPECT_NE(h, kSerialLinkHandle);
  }
}

TEST_F(TcpServerTest, AConnectionWithoutHandshakeIsClosedWhileAHandshakenOneStays) {
  TcpServerOptions options;
  options.handshake_timeout = std::chrono::milliseconds(100);
  StartServer(options);
  TestClient shaken(port_);
  const LinkHandle hs = AcceptedAt(0);  // its time limit runs from here
  EXPECT_TRUE(server_->MarkHandshaken(hs));
  EXPECT_FALSE(server_->MarkHandshaken(hs + 1000));
  TestClient silent(port_);  // accepted later, so its limit ends later
  const LinkHandle hq = AcceptedAt(1);
  // Bytes alone do not mark a handshake; only MarkHandshaken does.
  silent.Write("bytes are no handshake");
  EXPECT_TRUE(silent.SeesClose());
  ASSERT_TRUE(signal_.WaitFor([&] { return closed_.size() == 1; }));
  EXPECT_EQ(closed_[0], hq);
  // hs outlived its own earlier deadline because it was marked, and only it remains open.
  EXPECT_TRUE(server_->Send(hs, "ping"));
  EXPECT_EQ(shaken.ReadExactly(4), "ping");
  EXPECT_EQ(server_->ConnectionCount(), 1u);
}

TEST_F(TcpServerTest, OneAddressCannotTakeEverySlot) {
  TcpServerOptions options;
  options.name = "TcpPerAddrTest";
  options.max_per_address = 2;
  options.max_connections = 8;
  StartServer(options);
  auto a1 = std::make_unique<TestClient>(port_, "127.0.0.1");
  TestClient a2(port_, "127.0.0.1");
  AcceptedAt(1);
  TestClient a3(port_, "127.0.0.1");
  EXPECT_TRUE(a3.SeesClose());  // closed at accept: no events
  TestClient b(port_, "127.0.0.2");
  AcceptedAt(2);
  EXPECT_EQ(server_->RefusedPerAddress(), 1u);
  // The unique server name keeps this metric key separate from other tests' counts.
  EXPECT_EQ(ClosedCount("TcpPerAddrTest", "per_address"), 1u);
  {
    std::lock_guard lock(signal_.mu());
    EXPECT_EQ(accepted_.size(), 3u);
  }
  // A slot given back is a slot for that address again.
  a1.reset();
  ASSERT_TRUE(signal_.WaitFor([&] { return closed_.size() == 1; }));
  TestClient a4(port_, "127.0.0.1");
  AcceptedAt(3);
  EXPECT_EQ(server_->RefusedPerAddress(), 1u);
}

TEST_F(TcpServerTest, APortInUseDoesNotOpen) {
  StartServer();
  TcpServer second;
  // The port is already bound by server_, so this Open fails and leaves the server inactive.
  EXPECT_FALSE(second.Open(port_, "127.0.0.1"));
  EXPECT_FALSE(second.Active());
}

}  // namespace
}  // namespace brivel

namespace brivel {
namespace {

// An inline receive answers 'i' bytes on the I/O thread and leaves a 'p' byte,
// with whatever follows it in the block, to the pool, where it waits until
// released. With one handler thread and no queue the pool is saturated by one
// held 'p'.
class InlineRecvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TcpServerOptions options;
    options.max_handler_threads = 1;
    // With no queue, a second pooled task is refused while one is running, and the connection
    // retries every millisecond.
    options.handler_queue_limit = 0;
    options.pool_retry_delay = std::chrono::milliseconds(1);
    server_ = std::make_unique<TcpServer>(options);
    server_->SetCallbacks(nullptr, nullptr, nullptr);
    server_->SetInlineRecv([this](LinkHandle h, const uint8_t* buf, size_t len) -> TRecvRest {
      std::string bytes(reinterpret_cast<const char*>(buf), len);
      // Bytes before the first 'p' are answered inline. For "iip", pooled is 2: "II" is sent now
      // and "p" is left for the pool.
      const size_t pooled = bytes.find('p');
      server_->Send(h, Answers(bytes.substr(0, pooled)));
      // Without a 'p', nothing is left for the pool.
      if (pooled == std::string::npos) return {};
      return [this, h, rest = bytes.substr(pooled)] {
        signal_.Update([&] { ++held_; });
        // The held task occupies the only handler thread until released_ is set.
        signal_.WaitFor([&] { return released_; }, std::chrono::seconds(30));
        server_->Send(h, Answers(rest));
      };
    });
    ASSERT_TRUE(server_->Open(0, "127.0.0.1"));
  }
  void TearDown() override {
    signal_.Update([&] { released_ = true; });
    server_->Close();
  }
  static std::string Answers(const std::string& bytes) {
    std::string out;
    // 'p' answers 'P' and any other byte answers 'I'.
    for (char c : bytes) out += c == 'p' ? 'P' : 'I';
    return out;
  }

  std::unique_ptr<TcpServer> server_;
  Signal signal_;
  int held_ = 0;
  bool released_ = false;
};

TEST_F(InlineRecvTest, InlineWorkIsAnsweredWhileThePoolIsSaturatedAndOrderHolds) {
  // Both connections are accepted (on the pool) before it fills up.
  TestClient blocker(server_->Port());
  TestClient client(server_->Port());
  blocker.Write("i");
  EXPECT_EQ(blocker.ReadExactly(1), "I");
  client.Write("i");
  EXPECT_EQ(client.ReadExactly(1), "I");
  // Blocker's 'p' takes the only handler thread and holds it.
  blocker.Write("p");
  ASSERT_TRUE(signal_.WaitFor([&] { return held_ == 1; }));

  client.Write("ii");
  EXPECT_EQ(client.ReadExactly(2), "II");  // no handler thread was free
  // A pooled byte waits for the pool, and the connection reads nothing
  // behind it until it has run.
  client.Write("p");
  // Either way the answer is "PI": in one block the rest is "pi", which answers "PI"; in separate
  // blocks the 'i' is read only after the pooled 'p' has run.
  client.Write("i");
  signal_.Update([&] { released_ = true; });
  // Releasing the held task frees the thread, so blocker gets its 'P' and client's waiting 'p' can
  // run.
  EXPECT_EQ(blocker.ReadExactly(1), "P");
  EXPECT_EQ(client.ReadExactly(2), "PI");
}

}  // namespace
}  // namespace brivel

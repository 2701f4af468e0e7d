/*
 * Tests TCOMPos: its path and rate helpers, refusals on a closed or unopenable port, and, over a
 * pseudo-terminal pair, split frames, ordered sending, the bounded output queue, a second open, a
 * refused rate, reopening and a throwing receiver. The PtyLink fixture feeds received bytes
 * through TMemoryRings as the dispatcher does and collects the frames it cuts, waking waiters
 * through a condition variable.
 */
#include "terminal/com_pos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log.h"
#include "terminal/frame.h"
#include "terminal/memory_rings.h"

namespace brivel {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// This is the upper bound on each wait for bytes, so a broken port fails a test instead of hanging
// it.
constexpr auto kDeadline = 10s;

TEST(ComPosTest, DevicePathAndBaudRate) {
  struct {
    uint8_t port;
    std::string device;
    std::string path;
  } paths[] = {
      {1, "", "/dev/ttyS0"},
      {12, "", "/dev/ttyS11"},
      {3, "/dev/ttyUSB0", "/dev/ttyUSB0"},
  };
  for (const auto& c : paths) EXPECT_EQ(TCOMPos::DevicePath(c.port, c.device), c.path);

  struct {
    std::string text;
    unsigned rate;
  } rates[] = {
      {"38400", 38400}, {"115200", 115200}, {" 9600 ", 9600}, {"", 38400},
      {"fast", 38400},  {"0", 38400},       {"-1", 38400},    {"9600x", 38400},
  };
  // Surrounding spaces are accepted, while zero, negative numbers, trailing junk and non-numbers
  // fall back to 38400.
  for (const auto& c : rates) EXPECT_EQ(TCOMPos::BaudRateOf(c.text), c.rate) << c.text;
}

TEST(ComPosTest, AClosedPortTakesNothing) {
  TCOMPos com([](std::span<const uint8_t>) {});
  EXPECT_FALSE(com.IsOpen());
  EXPECT_FALSE(com.SenData(Bytes{0xAA}));
  EXPECT_FALSE(com.OpenPort(0, "38400", "/dev/null"));
  EXPECT_FALSE(com.OpenPort(1, "38400", "/dev/brivel-no-such-port"));
  // /dev/null exists but is not a terminal, so the port setup fails and OpenPort returns false.
  EXPECT_FALSE(com.OpenPort(1, "38400", "/dev/null"));  // not a serial device
  EXPECT_FALSE(com.IsOpen());
  com.ClosePort();
}

// A pseudo-terminal pair: the port under test opens the slave side, the test
// plays the terminal on the master side.
class PtyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slave_path_ = name;
  }
  void TearDown() override {
    com_.ClosePort();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // What the dispatcher will do: queue under the serial handle, cut frames.
  void OnReceive(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mu_);
    received_ += bytes.size();
    rings_.WriteEx(kSerialLinkHandle, bytes);
    FrameBuffer data{};
    int alen = 0;
    while (rings_.ReadEx(kSerialLinkHandle, data, alen, true)) frames_.emplace_back(data.begin(), data.begin() + alen);
    cv_.notify_all();
  }

  bool WaitReceived(size_t n) {
    std::unique_lock lock(mu_);
    // Waits on the total number of bytes delivered, not on the number of calls, because the pty
    // may hand bytes over in any split.
    return cv_.wait_for(lock, kDeadline, [&] { return received_ >= n; });
  }
  std::vector<Bytes> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }

  void TerminalSends(std::span<const uint8_t> bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads n bytes from the master side, or fewer when the deadline passes.
  Bytes TerminalReads(size_t n) {
    Bytes out;
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      uint8_t buf[256];
      // Reading no more than is still wanted leaves any later bytes in the pty.
      const ssize_t got = read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (got > 0) out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::mutex mu_;
  std::condition_variable cv_;
  TMemoryRings rings_;
  size_t received_ = 0;
  std::vector<Bytes> frames_;
  // Declared last so it is destroyed first: its destructor stops the event thread before the
  // rings, mutex and condition variable that the receiver uses go away.
  TCOMPos com_{[this](std::span<const uint8_t> b) { OnReceive(b); }};
};

TEST_F(PtyLink, AFrameInThreePiecesIsCutOnceAfterTheLastPiece) {
  ASSERT_TRUE(com_.OpenPort(1, "38400", slave_path_));
  std::string hex;
  Bytes frame, cmd;
  MakePacketTCP(0x1D, 5, Bytes{0x01}, hex, frame);
  MakePacketCOM(0x1D, 5, Bytes{0x01}, hex, cmd);
  const std::span<const uint8_t> all(frame);

  // The frame arrives as 4 bytes, then 6, then the rest. No frame may be cut before the last
  // piece, and the one cut must equal the command frame built from the same arguments.
  TerminalSends(all.first(4));
  ASSERT_TRUE(WaitReceived(4));
  EXPECT_TRUE(Frames().empty());
  TerminalSends(all.subspan(4, 6));
  ASSERT_TRUE(WaitReceived(10));
  EXPECT_TRUE(Frames().empty());
  TerminalSends(all.subspan(10));
  ASSERT_TRUE(WaitReceived(frame.size()));
  EXPECT_EQ(Frames(), std::vector<Bytes>{cmd});
}

TEST_F(PtyLink, AnswersGoOutAsBareCommandFramesInOrder) {
  ASSERT_TRUE(com_.OpenPort(1, "38400", slave_path_));
  std::string hex;
  Bytes first, second;
  MakePacketCOM(0x1C, 5, Bytes{0x00, 0x11, 0x22, 0x33}, hex, first);
  MakePacketCOM(0x58, 5, Bytes{0x01}, hex, second);
  // Two frames queued back to back must reach the terminal as one run, first then second.
  EXPECT_TRUE(com_.SenData(first));
  EXPECT_TRUE(com_.SenData(second));
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(TerminalReads(expected.size()), expected);
}

TEST_F(PtyLink, TheOutputBufferIsBoundedWhileTheLineIsBusy) {
  ASSERT_TRUE(com_.OpenPort(1, "38400", slave_path_));
  // Fill the line so the port's writes cannot complete until the terminal reads.
  const int flags = fcntl(slave_, F_GETFL);
  ASSERT_EQ(fcntl(slave_, F_SETFL, flags | O_NONBLOCK), 0);
  const Bytes filler(1024, 0x55);
  size_t filled = 0;
  for (;;) {
    const ssize_t n = write(slave_, filler.data(), filler.size());
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  ASSERT_GT(filled, 0u);

  const Bytes first(1000, 0x01), second(1000, 0x02), third(100, 0x03);
  // No byte can leave the full line, and queued_bytes counts a frame until its write finishes, so
  // the second frame is judged against 2000 of 2048 bytes. A 1000-byte frame is cut off only after
  // 100 * 1000 + 3000 ms, far beyond the test's deadline.
  EXPECT_TRUE(com_.SenData(first));
  EXPECT_TRUE(com_.SenData(second));
  EXPECT_FALSE(com_.SenData(third));  // 2100 bytes would wait: more than 2048

  // Once the terminal reads, the frames go out whole and in order.
  const Bytes got = TerminalReads(filled + first.size() + second.size());
  ASSERT_EQ(got.size(), filled + first.size() + second.size());
  EXPECT_EQ(Bytes(got.begin() + filled, got.begin() + filled + 1000), first);
  EXPECT_EQ(Bytes(got.begin() + filled + 1000, got.end()), second);
}

TEST_F(PtyLink, ASecondOpenFailsAndLeavesThePortAsItIs) {
  ASSERT_TRUE(com_.OpenPort(1, "115200", slave_path_));
  EXPECT_FALSE(com_.OpenPort(1, "9600", slave_path_));
  EXPECT_TRUE(com_.IsOpen());
  termios t{};
  // The test's slave descriptor reads the terminal settings that the port set on the device.
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));  // the configured rate, not the second one
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);

  const Bytes ping = {0x42};
  EXPECT_TRUE(com_.SenData(ping));
  EXPECT_EQ(TerminalReads(1), ping);
}

TEST_F(PtyLink, ARateTheDeviceRefusesFailsTheOpen) {
  // The failed open must leave the port closed, which the later open at 19200 confirms.
  EXPECT_FALSE(com_.OpenPort(1, "12345", slave_path_));
  EXPECT_FALSE(com_.IsOpen());
  EXPECT_TRUE(com_.OpenPort(1, "19200", slave_path_));
}

TEST_F(PtyLink, ClosingStopsSendingAndTheSamePortOpensAgain) {
  // Port number 2 only has to be nonzero, because the device path decides what opens.
  ASSERT_TRUE(com_.OpenPort(2, "38400", slave_path_));
  com_.ClosePort();
  EXPECT_FALSE(com_.IsOpen());
  EXPECT_FALSE(com_.SenData(Bytes{0x01}));
  com_.ClosePort();

  ASSERT_TRUE(com_.OpenPort(2, "38400", slave_path_));
  const Bytes bytes = {0xAA, 0x00};
  TerminalSends(bytes);
  EXPECT_TRUE(WaitReceived(2));
}

TEST_F(PtyLink, AReceiverExceptionIsLoggedAndReadingGoesOn) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  int calls = 0;
  GDeviceLog().SetObserver([&](int level, std::string_view msg) {
    std::lock_guard lock(mu);
    if (level == llError) lines.emplace_back(msg);
  });
  {
    // This receiver throws on its first call only, so a second call proves that reading went on
    // after the exception.
    TCOMPos com([&](std::span<const uint8_t>) {
      std::lock_guard lock(mu);
      ++calls;
      cv.notify_all();
      if (calls == 1) throw std::runtime_error("boom");
    });
    ASSERT_TRUE(com.OpenPort(1, "38400", slave_path_));
    const Bytes one = {0x01};
    TerminalSends(one);
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return calls == 1; }));
    }
    // Sent only after the first call has begun, so the two bytes cannot arrive in one block.
    TerminalSends(one);
    // Declared after com, so this lock is released before com's destructor joins the event thread,
    // which may still need mu for the log observer.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kDeadline, [&] { return calls == 2; }));
  }
  GDeviceLog().SetObserver(nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "TCOMPos.RecvData Err - boom");
}

}  // namespace
}  // namespace brivel

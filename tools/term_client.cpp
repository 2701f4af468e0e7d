/*
 * Drives one terminal connection to a hub. Connect opens a blocking TCP socket within a connect
 * deadline, and Send frames a request with MakePacketTCP and writes it in full. Next appends
 * incoming bytes to the rx_ ring buffer, and Cut slices whole frames out of it as HubFrame values.
 * Await and Request build on Next, parking frames with other command numbers in held_ so that
 * later Next or Await calls return them in arrival order. Connect clears rx_ and held_, but Close
 * keeps them, so frames already buffered can still be read after the hub hangs up. The free
 * functions only lay out request payload bytes.
 */
#include "tools/term_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "terminal/encoding.h"
#include "terminal/frame.h"

namespace brivel::tools {
namespace {

using Clock = std::chrono::steady_clock;

// Remaining time to the deadline in whole milliseconds, clamped at zero: a deadline 250 ms past
// gives 0, so poll returns at once, whereas a negative value would make poll wait indefinitely.
int MsLeft(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

Bytes Be24(uint32_t v) {
  Bytes b(3);
  PutBE24(b.data(), v);
  return b;
}

}  // namespace

TermClient::~TermClient() { Close(); }

bool TermClient::Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
  Close();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  // The socket is non-blocking only for the connect, so the attempt can be bounded by the timeout.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      close(fd);
      return false;
    }
    // EINPROGRESS means the handshake is underway; poll waits for writability, then SO_ERROR tells
    // success from refusal.
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
        err != 0) {
      close(fd);
      return false;
    }
  }
  // Back to blocking mode so SendRaw's send calls wait instead of failing with EAGAIN; reads are
  // bounded by poll in Next.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const int one = 1;
  // Disables Nagle batching so each small request frame leaves immediately.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  // A new connection starts with no leftover bytes or parked frames from the previous one.
  rx_.Clear();
  held_.clear();
  return true;
}

void TermClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool TermClient::SendRaw(std::span<const uint8_t> bytes) {
  size_t done = 0;
  // Loops over partial sends and returns true only if every byte went out and the socket is still
  // open, so even an empty span on a closed client gives false.
  while (fd_ >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

bool TermClient::Send(uint8_t command, uint16_t pos, std::span<const uint8_t> payload) {
  std::string hex;
  Bytes packet;
  return MakePacketTCP(command, pos, payload, hex, packet) && SendRaw(packet);
}

std::optional<HubFrame> TermClient::Cut() {
  FrameBuffer buf{};
  int len = 0;
  for (;;) {
    // Comparing the buffered size before and after ReadEx tells a dropped bad frame (size shrank,
    // try again) from an incomplete one (nothing consumed, wait for more bytes).
    const size_t before = rx_.GetDataSize();
    if (before == 0) return std::nullopt;
    if (!rx_.ReadEx(buf, len, true)) {
      // Garbage or a bad frame was dropped: go on; an incomplete frame waits.
      if (rx_.GetDataSize() == before) return std::nullopt;
      continue;
    }
    // Frames under 7 bytes lack room for command, position and the final byte, and are skipped.
    if (len < 7) continue;
    HubFrame f;
    f.frame.assign(buf.begin(), buf.begin() + len);
    // Command is byte 3 and pos is bytes 4-5 read with GetBE16; the payload runs from byte 6 up to
    // but excluding the last byte, so a 10-byte frame gives a 3-byte payload.
    f.command = buf[3];
    f.pos = GetBE16(&buf[4]);
    f.payload.assign(buf.begin() + 6, buf.begin() + len - 1);
    return f;
  }
}

std::optional<HubFrame> TermClient::Next(std::chrono::milliseconds timeout) {
  // Frames parked by Await are handed out before anything new is read.
  if (!held_.empty()) {
    HubFrame f = std::move(held_.front());
    held_.pop_front();
    return f;
  }
  const auto until = Clock::now() + timeout;
  for (;;) {
    // Cut runs before the closed check so frames buffered before a hangup still come out.
    if (auto f = Cut()) return f;
    if (fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, MsLeft(until));
    // A timeout or poll failure ends the wait with nullopt; partial bytes stay in rx_ for the next
    // call.
    if (ready <= 0) return std::nullopt;
    uint8_t chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // End of stream or a read error closes the socket, and one last Cut drains any whole frame
      // still buffered.
      Close();
      return Cut();
    }
    rx_.WriteEx(std::span<const uint8_t>(chunk, static_cast<size_t>(n)));
  }
}

std::optional<HubFrame> TermClient::Await(uint8_t command, std::chrono::milliseconds timeout) {
  // A matching frame parked earlier is taken first, leaving the others in order.
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->command == command) {
      HubFrame f = std::move(*it);
      held_.erase(it);
      return f;
    }
  }
  const auto until = Clock::now() + timeout;
  std::deque<HubFrame> others;
  std::optional<HubFrame> found;
  for (;;) {
    // Each pass gets only what remains of the single deadline, so a stream of unrelated frames
    // cannot stretch the wait.
    const auto left = std::chrono::milliseconds(MsLeft(until));
    // Next() would hand back held frames first; read past them.
    std::deque<HubFrame> keep;
    keep.swap(held_);
    auto f = Next(left);
    keep.swap(held_);
    if (!f) break;
    if (f->command == command) {
      found = std::move(f);
      break;
    }
    // Other frames are parked after those already held: with held_ = [A], awaiting B while C then
    // B arrive leaves held_ = [A, C].
    others.push_back(std::move(*f));
  }
  for (auto& f : others) held_.push_back(std::move(f));
  return found;
}

std::optional<HubFrame> TermClient::Request(uint8_t command, uint16_t pos, std::span<const uint8_t> payload,
                                            uint8_t answer, std::chrono::milliseconds timeout) {
  // No answer is awaited if the request could not be framed or written.
  if (!Send(command, pos, payload)) return std::nullopt;
  return Await(answer, timeout);
}

Bytes HandshakeRequest(const std::array<uint8_t, 6>& sn, uint8_t kind) {
  Bytes b(sn.begin(), sn.end());
  b.push_back(kind);
  return b;
}

Bytes HeartbeatRequest() { return {0x00}; }

// Five bytes: mode, the dish id as three bytes from Be24, then echo.
Bytes DishRequest(uint8_t mode, uint32_t dish_id, uint8_t echo) {
  Bytes b = {mode};
  const Bytes id = Be24(dish_id);
  b.insert(b.end(), id.begin(), id.end());
  b.push_back(echo);
  return b;
}

Bytes DishEnRequest(uint8_t echo, uint8_t part) { return {echo, part}; }

Bytes TagBindRequest(uint8_t echo, std::span<const uint8_t> tag, uint32_t grams) {
  Bytes b = {0x02, echo};
  b.insert(b.end(), tag.begin(), tag.end());
  const Bytes w = Be24(grams);
  b.insert(b.end(), w.begin(), w.end());
  return b;
}

Bytes TagBindRequest(uint8_t echo, uint32_t dish_id, std::span<const uint8_t> tag, uint32_t grams,
                     std::optional<uint32_t> price_fen) {
  // 0x01, echo, three-byte dish id, tag, three-byte grams, then three price bytes only when a
  // price is given.
  Bytes b = {0x01, echo};
  for (const Bytes& part : {Be24(dish_id), Bytes(tag.begin(), tag.end()), Be24(grams)}) {
    b.insert(b.end(), part.begin(), part.end());
  }
  if (price_fen) {
    const Bytes p = Be24(*price_fen);
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

Bytes ParmRequest(uint8_t echo, uint8_t mode) { return {echo, mode}; }

Bytes NoticeAck(bool received) { return {static_cast<uint8_t>(received ? 0x11 : 0x22)}; }

Bytes AccountRequest(uint8_t mode, uint8_t echo, std::span<const uint8_t> tag) {
  Bytes b = {mode, echo};
  b.insert(b.end(), tag.begin(), tag.end());
  return b;
}

Bytes WeighingRequest(uint8_t mode, uint8_t echo, std::span<const uint8_t> tag, uint16_t grams) {
  Bytes b = AccountRequest(mode, echo, tag);
  // Grams are appended high byte first, so 500 g adds 0x01 0xF4.
  b.push_back(static_cast<uint8_t>(grams >> 8));
  b.push_back(static_cast<uint8_t>(grams));
  return b;
}

std::optional<std::array<uint8_t, 6>> SerialBytes(const std::string& hex12) {
  const auto b = ParseHexId(hex12);
  // Input that does not parse, or that is not exactly 6 bytes, gives nullopt.
  if (!b || b->size() != 6) return std::nullopt;
  std::array<uint8_t, 6> out{};
  std::copy(b->begin(), b->end(), out.begin());
  return out;
}

std::optional<Bytes> TagUidBytes(const std::string& hex16) {
  auto b = ParseHexId(hex16);
  if (!b || b->size() != 8) return std::nullopt;
  return b;
}

}  // namespace brivel::tools

// tcp_echo: the baseline for tcp_load -- a minimal Asio server that cuts the
// same transport frames out of each connection and answers every request
// with a frame of the size the hub's answer has (handshake 35 bytes,
// heartbeat 22, dish request 51), without any business logic, logging or
// handler pool. What the hub does beyond this is its own cost.
//
//   tcp_echo --port P [--threads 2]
//
// Runs until killed (SIGTERM/SIGINT end it cleanly).
#include <array>
#include <boost/asio.hpp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using Bytes = std::vector<uint8_t>;

namespace {

// Builds a command frame (AA, LEN = payload + 5, 00, CMD, POS big-endian, payload, sum of bytes
// from the 00 onward) and wraps it in a transport frame: AA, a two-byte length equal to the
// command frame plus one, six zero bytes, a head sum, the command frame and a tail sum over it. A
// 4-byte payload gives an 11-byte command frame, length 12, and 22 bytes in all.
Bytes Transport(uint8_t command, uint16_t pos, const Bytes& payload) {
  Bytes cmd = {0xAA,    static_cast<uint8_t>(payload.size() + 5), 0x00,
               command, static_cast<uint8_t>(pos >> 8),           static_cast<uint8_t>(pos)};
  cmd.insert(cmd.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  for (size_t i = 2; i < cmd.size(); ++i) sum = static_cast<uint8_t>(sum + cmd[i]);
  cmd.push_back(sum);
  // The whole frame is always this length plus 10, which is the same rule Cut uses to find a
  // frame's end.
  const size_t l = cmd.size() + 1;
  Bytes t = {0xAA, static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l), 0, 0, 0, 0, 0, 0};
  uint8_t head = 0;
  for (const uint8_t b : t) head = static_cast<uint8_t>(head + b);
  t.push_back(head);
  t.insert(t.end(), cmd.begin(), cmd.end());
  uint8_t tail = 0;
  for (const uint8_t b : cmd) tail = static_cast<uint8_t>(tail + b);
  t.push_back(tail);
  return t;
}

// The answer a hub gives, by size: payloads of 17, 4 and 33 bytes.
Bytes AnswerFor(uint8_t command, uint16_t pos) {
  switch (command) {
    // Handshake: the answer carries POS 0 in its header, so the terminal's POS travels in payload
    // bytes 7 and 8, after the 0x11 in byte 0.
    case 0x61: {
      Bytes p(17, 0);
      p[0] = 0x11;
      p[7] = static_cast<uint8_t>(pos >> 8);
      p[8] = static_cast<uint8_t>(pos);
      return Transport(0x60, 0, p);
    }
    case 0x1D:
      return Transport(0x1C, pos, {0x00, 0x11, 0x22, 0x33});
    case 0x53:
      return Transport(0x52, pos, Bytes(33, 0x11));
    // Unknown commands get no answer, and Cut then appends nothing.
    default:
      return {};
  }
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket s) : socket_(std::move(s)) {}
  void Start() { Read(); }

 private:
  void Read() {
    socket_.async_read_some(
        asio::buffer(chunk_), [self = shared_from_this()](const boost::system::error_code& ec, size_t n) {
          if (ec) return;
          self->in_.insert(self->in_.end(), self->chunk_.begin(), self->chunk_.begin() + static_cast<long>(n));
          self->Cut();
          self->Read();
        });
  }

  void Cut() {
    size_t at = 0;
    Bytes out;
    // Three bytes are needed to read the mark and the two length bytes.
    while (in_.size() - at >= 3) {
      if (in_[at] != 0xAA) {  // resynchronise on the next mark
        ++at;
        continue;
      }
      // The command byte is at offset 13 and the POS at offsets 14 and 15, so a frame shorter than
      // 16 bytes is skipped without an answer.
      const size_t total = (static_cast<size_t>(in_[at + 1]) << 8 | in_[at + 2]) + 10;
      if (in_.size() - at < total) break;
      if (total >= 16) {
        const uint8_t* f = in_.data() + at;
        const Bytes a = AnswerFor(f[13], static_cast<uint16_t>(f[14] << 8 | f[15]));
        out.insert(out.end(), a.begin(), a.end());
      }
      at += total;
    }
    // Only whole frames and skipped bytes are dropped; a partial frame stays for the next read.
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(at));
    if (out.empty()) return;
    // The answers of one read go out in a single write. The shared buffer is captured so it
    // outlives the write.
    auto buf = std::make_shared<Bytes>(std::move(out));
    asio::async_write(socket_, asio::buffer(*buf),
                      [self = shared_from_this(), buf](const boost::system::error_code&, size_t) {});
  }

  tcp::socket socket_;
  std::array<uint8_t, 4096> chunk_{};
  Bytes in_;
};

void Accept(tcp::acceptor& acceptor, asio::io_context& io) {
  acceptor.async_accept(asio::make_strand(io), [&acceptor, &io](const boost::system::error_code& ec, tcp::socket s) {
    if (!ec) {
      boost::system::error_code ignored;
      s.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(std::move(s))->Start();
    }
    // Accepting stops once the signal handler has closed the acceptor.
    if (acceptor.is_open()) Accept(acceptor, io);
  });
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  int threads = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    if (k == "--port")
      port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    else if (k == "--threads")
      threads = std::atoi(argv[i + 1]);
  }
  if (port == 0 || threads <= 0) {
    std::fprintf(stderr, "usage: tcp_echo --port P [--threads T]\n");
    return 2;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  acceptor.listen(4096);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    io.stop();
  });
  Accept(acceptor, io);
  std::vector<std::thread> pool;
  // The main thread runs the loop too, so T threads means T-1 extra ones.
  for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  return 0;
}

// TermClient: one simulated terminal on a TCP connection to a hub.
//
// It speaks the terminal's side of the framed protocol: requests go out as
// transport frames (what terminals send on TCP), answers and notices are cut
// out of the byte stream with the link's own frame cutter and handed back as
// command frames. Every read has a deadline. Used by the command-line
// simulator and by the end-to-end tests.
//
// Ownership: owns its socket. Thread safety: none; one thread per client.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "terminal/receive_buffer.h"

namespace brivel::tools {

using Bytes = std::vector<uint8_t>;

// A command frame received from the hub.
struct HubFrame {
  uint8_t command = 0;
  uint16_t pos = 0;
  Bytes payload;
  Bytes frame;  // the whole command frame
};

class TermClient {
 public:
  TermClient() = default;
  ~TermClient();
  TermClient(const TermClient&) = delete;
  TermClient& operator=(const TermClient&) = delete;

  // Connects to host:port (an IPv4 address); false when refused or too slow.
  bool Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);
  void Close();
  bool Connected() const { return fd_ >= 0; }

  // Sends bytes as they are / a request framed for TCP.
  bool SendRaw(std::span<const uint8_t> bytes);
  bool Send(uint8_t command, uint16_t pos, std::span<const uint8_t> payload);

  // The next frame from the hub; nullopt when none arrives in time or the
  // hub closed the connection.
  std::optional<HubFrame> Next(std::chrono::milliseconds timeout);
  // The next frame with that command number; frames of other numbers that
  // arrive meanwhile (change notices) are kept and returned by later calls.
  std::optional<HubFrame> Await(uint8_t command, std::chrono::milliseconds timeout);
  // Send, then Await the answer.
  std::optional<HubFrame> Request(uint8_t command, uint16_t pos, std::span<const uint8_t> payload, uint8_t answer,
                                  std::chrono::milliseconds timeout);

 private:
  std::optional<HubFrame> Cut();

  int fd_ = -1;
  TMRingBuffer rx_;
  std::deque<HubFrame> held_;
};

// Request payloads, in the layouts terminals use.
Bytes HandshakeRequest(const std::array<uint8_t, 6>& sn, uint8_t kind);
Bytes HeartbeatRequest();
Bytes DishRequest(uint8_t mode, uint32_t dish_id, uint8_t echo);
Bytes DishEnRequest(uint8_t echo, uint8_t part);
// Mode 2: the terminal's current dish.
Bytes TagBindRequest(uint8_t echo, std::span<const uint8_t> tag, uint32_t grams);
// Mode 1: a dish the terminal names, optionally with its own price in fen.
Bytes TagBindRequest(uint8_t echo, uint32_t dish_id, std::span<const uint8_t> tag, uint32_t grams,
                     std::optional<uint32_t> price_fen = std::nullopt);
Bytes ParmRequest(uint8_t echo, uint8_t mode);
Bytes NoticeAck(bool received = true);
// 0x73 (no weight) and 0x81 / 0x91 / 0x93.
Bytes AccountRequest(uint8_t mode, uint8_t echo, std::span<const uint8_t> tag);
Bytes WeighingRequest(uint8_t mode, uint8_t echo, std::span<const uint8_t> tag, uint16_t grams);

// The 6 bytes of a 12-digit serial number / 8 bytes of a 16-digit tag UID;
// nullopt for anything else.
std::optional<std::array<uint8_t, 6>> SerialBytes(const std::string& hex12);
std::optional<Bytes> TagUidBytes(const std::string& hex16);

}  // namespace brivel::tools

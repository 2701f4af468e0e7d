/*
 * Builds command frames, wraps them in transport frames and checks both, with Sum8 as the only
 * checksum. MakePacketTCP and MakePacketCOM share CommandFrame and differ only in whether
 * PackTransport wraps the result; both render through HexId. CheckTransport and BufferToStr are
 * the receive-side checks, on a whole transport frame and on a cut command frame.
 */
#include "terminal/frame.h"

#include <algorithm>
#include <exception>
#include <string>

#include "base/log.h"
#include "terminal/encoding.h"

namespace brivel {
namespace {

// With k = 4 the frame is 11 bytes, LEN is 9 and the sum covers the 8 bytes at offsets 2..9.
std::vector<uint8_t> CommandFrame(uint8_t command, uint16_t pos_id, std::span<const uint8_t> payload) {
  const size_t k = payload.size();
  std::vector<uint8_t> f(k + 7);
  f[0] = kStartMark;
  f[1] = static_cast<uint8_t>(k + 5);
  f[2] = 0;
  f[3] = command;
  PutBE16(&f[4], pos_id);
  std::copy(payload.begin(), payload.end(), f.begin() + 6);
  f[6 + k] = Sum8(std::span<const uint8_t>(f).subspan(2, k + 4));
  return f;
}

}  // namespace

// Summed in an unsigned int and cut to the low byte: 0xAA + 0x60 gives 0x0A.
uint8_t Sum8(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(sum);
}

bool MakePacketTCP(uint8_t command, uint16_t pos_id, std::span<const uint8_t> payload, std::string& hex,
                   std::vector<uint8_t>& packet) {
  hex.clear();
  packet.clear();
  // The outputs are cleared before the refusal, so a caller never keeps a stale packet.
  if (payload.empty()) return false;
  PackTransport(CommandFrame(command, pos_id, payload), packet);
  hex = HexId(packet);
  return true;
}

bool MakePacketCOM(uint8_t command, uint16_t pos_id, std::span<const uint8_t> payload, std::string& hex,
                   std::vector<uint8_t>& packet) {
  hex.clear();
  packet.clear();
  if (payload.empty()) return false;
  packet = CommandFrame(command, pos_id, payload);
  hex = HexId(packet);
  return true;
}

int PackTransport(std::span<const uint8_t> command_frame, std::vector<uint8_t>& packet) {
  packet.clear();
  const size_t n = command_frame.size();
  if (n == 0) return 0;
  packet.assign(n + 11, 0);
  // Offsets 3..8 stay zero from assign; the trailing sum covers the command frame only.
  std::copy(command_frame.begin(), command_frame.end(), packet.begin() + kTransportHeader);
  packet[kTransportHeader + n] = Sum8(command_frame);
  packet[0] = kStartMark;
  PutBE16(&packet[1], static_cast<int64_t>(n + 1));
  packet[9] = Sum8(std::span<const uint8_t>(packet).first(9));
  return static_cast<int>(packet.size());
}

bool CheckTransport(std::span<const uint8_t> frame) {
  const size_t t = frame.size();
  if (t < kTransportHeader || frame[0] != kStartMark) return false;
  // L counts the command frame plus its trailing sum, so a 22-byte frame needs L = 12.
  if (t != GetBE16(&frame[1]) + kTransportHeader) return false;
  // With L = 0 nothing follows the header: the summed run is empty and the
  // byte compared is the header sum itself.
  const size_t body = t - kTransportHeader;
  // Sums bytes 10..t-2; with L = 1 the run is empty and the last byte must be 0.
  const uint8_t sum = body == 0 ? 0 : Sum8(frame.subspan(kTransportHeader, body - 1));
  return sum == frame[t - 1];
}

bool BufferToStr(const FrameBuffer& buf, int ALen, std::string& hex) {
  try {
    // Clamping keeps renderings inside the buffer: 9999 renders 257 bytes, -1 none.
    const size_t alen = static_cast<size_t>(std::clamp(ALen, 0, static_cast<int>(kFrameBufferSize)));
    const std::span<const uint8_t> all(buf);
    if (buf[0] != kStartMark) {
      hex = HexId(all.first(alen));
      return false;
    }
    const size_t len = buf[1];
    if (len == 0) {
      hex = HexId(all.first(alen));
      return true;
    }
    // LEN at most 255 keeps len + 2 within the 257 bytes; bytes past ALen are rendered too.
    hex = HexId(all.first(len + 2));
    return buf[len + 1] == Sum8(all.subspan(2, len - 1));
  } catch (const std::exception& e) {
    hex.clear();
    GDeviceLog().AddLog(llError, std::string("BufferToStr Err - ") + e.what());
    return false;
  }
}

}  // namespace brivel

// Terminal link frames: building, wrapping and checking.
//
// Two layers, every integer big-endian, every sum the low byte of the
// arithmetic sum of the bytes named:
//
//   command frame   AA | LEN | 00 | command | POS id (2) | payload (k) | sum
//                   LEN = k + 5; sum over offsets 2 .. 5+k
//   transport frame AA | L (2) | 00 x 6 | header sum | command frame (n) | sum
//                   L = n + 1; header sum over offsets 0 .. 8 (sent, never
//                   checked); trailing sum over the n command-frame bytes
//
// Transport frames travel on TCP; the serial link sends bare command frames
// and receives transport frames. Frames are cut out of a link's byte stream
// by TMRingBuffer::ReadEx (receive_buffer.h).
//
// Plain functions, reentrant, safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brivel {

inline constexpr uint8_t kStartMark = 0xAA;
// Bytes in front of the command frame in a transport frame (mark, L, reserved, header sum).
inline constexpr size_t kTransportHeader = 10;
// The cutter never looks at more than this many queued bytes at once, which
// bounds the largest transport frame a link can receive (L <= 246).
inline constexpr size_t kCutWindow = 256;
// A cut frame lands in a buffer of this size, zero beyond the frame, so the
// command-frame check may read up to offset LEN + 1 <= 256 for any LEN byte.
inline constexpr size_t kFrameBufferSize = 257;
using FrameBuffer = std::array<uint8_t, kFrameBufferSize>;

// Low byte of the sum of the bytes.
uint8_t Sum8(std::span<const uint8_t> bytes);

// Builds the command frame for `command`, `pos_id` and `payload`, wraps it in a
// transport frame and returns that in `packet` with its hex rendering (HexId)
// in `hex`. False, with both outputs empty, when the payload is empty.
// A payload above 250 bytes wraps the LEN byte, and one above 238 bytes makes
// a transport frame longer than a 256-byte cutting window: callers keep their
// payloads within 238 bytes.
bool MakePacketTCP(uint8_t command, uint16_t pos_id, std::span<const uint8_t> payload, std::string& hex,
                   std::vector<uint8_t>& packet);
// As MakePacketTCP, but `packet` is the bare command frame (the serial link).
bool MakePacketCOM(uint8_t command, uint16_t pos_id, std::span<const uint8_t> payload, std::string& hex,
                   std::vector<uint8_t>& packet);
// Wraps a command frame of n bytes into a transport frame of n + 11 bytes and
// returns that length; an empty input builds nothing (packet cleared) and gives 0.
int PackTransport(std::span<const uint8_t> command_frame, std::vector<uint8_t>& packet);

// A transport frame is valid when it has at least 10 bytes, starts with 0xAA,
// its size equals L + 10, and its last byte is the sum of the bytes from
// offset 10 up to the one before it. The header sum is not examined.
bool CheckTransport(std::span<const uint8_t> frame);

// The command-frame check on a cut frame of `ALen` bytes (zero beyond it):
//  - byte 0 is not 0xAA: false; `hex` renders the first ALen bytes;
//  - LEN (byte 1) is 0: true; `hex` renders the first ALen bytes;
//  - otherwise `hex` renders bytes 0 .. LEN + 1 and the result is whether byte
//    LEN + 1 equals the sum of bytes 2 .. LEN.
// ALen outside 0 .. 257 renders as if clamped to that range. Should rendering
// fail, `hex` is empty, "BufferToStr Err - <message>" goes to the device log
// at llError and the result is false.
bool BufferToStr(const FrameBuffer& buf, int ALen, std::string& hex);

}  // namespace brivel

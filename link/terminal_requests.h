// The requests terminals send, read out of a checked command frame.
//
// Every field sits at a fixed offset of the command frame; the frame buffer
// is zero beyond the frame, so a request shorter than its layout reads zeros
// in the missing fields, never past the buffer. Numbers that the commands use
// as text (POS ids, dish ids, weights) are rendered in decimal here, once.
//
// Plain functions and value types; reentrant.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "terminal/frame.h"

namespace brivel::link {

// Command numbers of requests, answers and the change notice.
enum Command : uint8_t {
  kHeartbeat = 0x1D,
  kHeartbeatAnswer = 0x1C,
  kHandshake = 0x61,
  kHandshakeAnswer = 0x60,
  kNoticeAck = 0x59,
  kChangeNotice = 0x58,
  kDishWithPicture = 0x51,
  kDishWithPictureAnswer = 0x50,
  kDish = 0x53,
  kDishAnswer = 0x52,
  kDishEn = 0x63,
  kDishEnAnswer = 0x62,
  kTagBind = 0x55,
  kTagBindAnswer = 0x54,
  kParm = 0x65,
  kParmAnswer = 0x64,
  kAccountInfo = 0x73,
  kAccountInfoAnswer = 0x72,
  kTransaction = 0x81,
  kTransactionAnswer = 0x80,
  kAlert = 0x91,
  kAlertAnswer = 0x90,
  kEvent = 0x93,
  kEventAnswer = 0x92,
};

// State bytes of the answers.
inline constexpr uint8_t kStateOk = 0x11;
inline constexpr uint8_t kStateFail = 0x22;
inline constexpr uint8_t kStateNotFound = 0x33;
inline constexpr uint8_t kStateNotLive = 0xFF;

// Decimal text of a frame's POS id (bytes 4-5).
std::string PosIdText(const FrameBuffer& f);

// 0x61: bytes 6-11 serial number, byte 12 device kind.
struct HandshakeRequest {
  std::string posid;
  std::array<uint8_t, 6> sn{};
  std::string sn_text;  // the 12-character hex id
  uint8_t kind = 0;
};
HandshakeRequest ParseHandshake(const FrameBuffer& f);

// 0x51 / 0x53: byte 6 mode, bytes 7-9 dish id, byte 10 echo byte.
struct DishRequest {
  std::string posid;
  uint8_t mode = 0;
  std::string dish_id;  // decimal
  uint8_t echo = 0;
};
DishRequest ParseDish(const FrameBuffer& f);

// 0x63: byte 6 echo byte, byte 7 part number.
struct DishEnRequest {
  std::string posid;
  uint8_t echo = 0;
  uint8_t part = 0;
};
DishEnRequest ParseDishEn(const FrameBuffer& f);

// 0x55, by mode: 1 -- bytes 8-10 dish id, 11-18 tag UID, 19-21 weight and,
// when the frame is long enough, 22-24 a price in fen; 2 -- bytes 8-15 tag
// UID, 16-18 weight. Other modes carry neither tag nor weight.
struct TagBindRequest {
  std::string posid;
  uint8_t mode = 0;
  uint8_t echo = 0;
  std::string dish_id;                // decimal; mode 1 only
  std::string tag;                    // hex id
  std::string weight;                 // decimal grams
  std::optional<uint32_t> price_fen;  // mode 1 frames that carry bytes 22-24
};
TagBindRequest ParseTagBind(const FrameBuffer& f);

// 0x65: byte 6 echo byte, byte 7 mode.
struct ParmRequest {
  std::string posid;
  uint8_t echo = 0;
  uint8_t mode = 0;
};
ParmRequest ParseParm(const FrameBuffer& f);

// 0x73, 0x81, 0x91, 0x93: byte 6 mode, byte 7 echo byte, bytes 8-15 tag UID,
// bytes 16-17 weight in grams (not sent with 0x73).
struct AccountRequest {
  std::string posid;
  uint8_t mode = 0;
  uint8_t echo = 0;
  std::string tag;
  uint16_t weight = 0;
};
AccountRequest ParseAccount(const FrameBuffer& f);

// A text read as an integer the way the stored codes are compared: an
// optional sign and decimal digits, surrounding blanks ignored; 0 otherwise.
int64_t IntOrZero(const std::string& text);

}  // namespace brivel::link

// TCOMPos: the serial terminal link.
//
// Owns one serial port (8 data bits, no parity, 1 stop bit, no flow control,
// raw), closed after construction. While it is open every block of received
// bytes (at most kInputBufferBytes at a time) is handed to the receiver given
// at construction -- the link's dispatcher, which queues them under
// kSerialLinkHandle and cuts transport frames out of them. Answers go back as
// bare command frames through SenData.
//
// Threads: the port has its own event thread, started by the first OpenPort
// and kept until destruction. The receiver runs on it, one block at a time in
// arrival order; it may block (only this port's reading waits meanwhile) and
// may call SenData, ClosePort or OpenPort. Exceptions out of the receiver are
// caught and logged ("TCOMPos.RecvData Err - <message>", device log).
//
// Sending: SenData may be called from any thread. It queues the bytes for the
// event thread, which writes frames whole and in order, each within the write
// time-out (kWriteTimeoutPerByteMs per byte + kWriteTimeoutConstantMs); a
// frame that times out is cut off and the next one is written. At most
// kOutputBufferBytes wait at a time (a lone larger frame is still taken).
//
// OpenPort, ClosePort, SenData and IsOpen are thread-safe.
// REQUIRES: the object is not destroyed on its own event thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brivel {

class TCOMPos {
 public:
  using Receiver = std::function<void(std::span<const uint8_t> bytes)>;

  static constexpr unsigned kDefaultBaudRate = 38400;
  static constexpr size_t kInputBufferBytes = 4096;
  static constexpr size_t kOutputBufferBytes = 2048;
  static constexpr int kWriteTimeoutPerByteMs = 100;
  static constexpr int kWriteTimeoutConstantMs = 3000;

  explicit TCOMPos(Receiver receiver);
  ~TCOMPos();
  TCOMPos(const TCOMPos&) = delete;
  TCOMPos& operator=(const TCOMPos&) = delete;

  // Opens port number AComPort: the device sDevice when that is set, else
  // /dev/ttyS<AComPort - 1>; at the rate sBaudRate (kDefaultBaudRate when it
  // is empty or not a positive number). False, with nothing changed, when the
  // port is already open, AComPort is 0, or the device cannot be opened or
  // does not take the rate.
  bool OpenPort(uint8_t AComPort, std::string_view sBaudRate, std::string_view sDevice = {});
  // Closes the port; queued frames are dropped. Nothing when it is closed.
  void ClosePort();
  // Queues the bytes for writing. False when the port is not open, the bytes
  // are empty, or the output buffer cannot take them.
  bool SenData(std::span<const uint8_t> ABuffer);
  bool IsOpen() const;

  // The device a port number opens (see OpenPort).
  static std::string DevicePath(uint8_t AComPort, std::string_view sDevice);
  // The rate sBaudRate asks for (see OpenPort).
  static unsigned BaudRateOf(std::string_view sBaudRate);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brivel

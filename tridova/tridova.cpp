#include "tridova/tridova.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "tridova/codepage.h"
#include "tridova/tdes.h"

namespace {

using tridova::Direction;

bool present(const char* text) { return text != nullptr && *text != '\0'; }

// Only the first 24 bytes are key material; strnlen keeps us from reading a long key whole.
bool takeKey(const char* key, std::string_view& out) {
  if (key == nullptr || ::strnlen(key, tridova::kKeySize) < tridova::kKeySize) return false;
  out = std::string_view(key, tridova::kKeySize);
  return true;
}

bool enCode(const char* data, const char* key, std::string& out) {
  std::string_view k;
  if (!present(data) || !takeKey(key, k)) return false;
  std::string plain;
  if (!tridova::ansiToUtf8(data, plain)) return false;
  tridova::padPkcs7(plain);
  std::string cipher;
  if (!tridova::tdesEcb(k, plain, Direction::kEncipher, cipher)) return false;
  out = tridova::base64Encode(cipher);
  return true;
}

bool deCode(const char* text, const char* key, std::string& out) {
  std::string_view k;
  if (!present(text) || !takeKey(key, k)) return false;
  const std::string cipher = tridova::base64Decode(text);
  if (cipher.empty() || cipher.size() % tridova::kBlockSize != 0) return false;
  std::string plain;
  if (!tridova::tdesEcb(k, cipher, Direction::kDecipher, plain)) return false;
  if (!tridova::unpadPkcs7(plain)) return false;
  return tridova::utf8ToAnsi(plain, out);
}

// The result is built aside and only then moved into the buffer, because callers commonly
// pass the previous result straight back in (DeCode3DES(EnCode3DES(t, k), k)).
template <typename Operation>
const char* publish(Operation operation, const char* text, const char* key) {
  try {
    thread_local std::string buffer;
    std::string result;
    if (!operation(text, key, result)) result.clear();
    buffer = std::move(result);
    return buffer.c_str();
  } catch (...) {
    return "";  // allocation failure; nothing may cross into a C caller
  }
}

// Runs at load, before the host's main(): it must never throw or end the process.
std::filesystem::path hostFolder() {
  if (const char* home = std::getenv("BRIVEL_HOME"); present(home)) return home;
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

void writeStartLine() {
  const std::filesystem::path folder = hostFolder();
  if (folder.empty()) return;
  const std::filesystem::path logDir = folder / "log";
  std::error_code ec;
  std::filesystem::create_directories(logDir, ec);
  if (ec) return;

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long>(now.tv_nsec / 1000000));
  const std::string line = std::string(stamp) + " [MESSAGE] Tridova.dll - 启动\n";

  const int fd = ::open((logDir / "Tridova.Log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write with O_APPEND keeps the line whole when several hosts start together.
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

__attribute__((constructor)) void onLoad() {
  try {
    writeStartLine();
  } catch (...) {
    // Logging is a courtesy; a host must load the library even when it cannot be written.
  }
}

}  // namespace

extern "C" const char* EnCode3DES(const char* data, const char* key) { return publish(enCode, data, key); }

extern "C" const char* DeCode3DES(const char* cipher, const char* key) { return publish(deCode, cipher, key); }

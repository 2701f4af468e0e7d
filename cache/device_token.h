// Device tokens: what a terminal's handshake receives and every later request
// carries. 32 lower-case hexadecimal characters of a random (version 4) UUID
// drawn from OpenSSL's CSPRNG, so a token cannot be guessed from earlier ones.
// Thread-safe.
#pragma once

#include <string>

namespace brivel::cache {

// Empty text when the random generator fails (callers answer "no token").
std::string NewDeviceToken();

}  // namespace brivel::cache

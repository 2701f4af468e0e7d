/*
 * Each call draws a new random UUID in lower-case hex form for the token.
 */
#include "cache/device_token.h"

#include "base/helpers.h"

namespace brivel::cache {

std::string NewDeviceToken() { return RandomUuid(UuidForm::kHexLower); }

}  // namespace brivel::cache

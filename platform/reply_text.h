// Turning the bytes of an upstream reply into the program's UTF-8 text.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace brivel {

// The charset parameter of a Content-Type value, lower-cased and unquoted; "" when absent.
std::string CharsetOf(std::string_view content_type);

// The reply body as UTF-8: a body in a declared charset other than UTF-8 is converted
// from it; a body without a charset (JSON's default is UTF-8), in UTF-8, or in a
// charset this system cannot convert, is returned unchanged.
std::string ReplyTextToUtf8(std::string body, std::string_view content_type);

}  // namespace brivel

// The request form and the reply checks of the upstream servers.
//
// The catalogue platform takes a form whose request text is enciphered with
// triple DES (the Tridova library, key `deskey`) and signed with SHA-1 over
// the cipher text and `signkey`; it answers with a signed, Base64-coded
// content. The prepose server (and the stand-alone platform's inside API)
// wraps its data in {"code":"200","data":...}.
//
// Texts are UTF-8 inside the program; the cipher library and the signature
// see CP936 ("ANSI") bytes, as the platform expects. Reentrant: the cipher's
// result is copied before anything else calls the library on this thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/run_para.h"

namespace brivel::cache {

// The page size every paged catalogue fetch asks for.
inline constexpr int kPlatformPageSize = 300;

// Fills `AList` with the three form lines "applyId=..", "cipInfo=..",
// "sign=.." (URL-encoded values) for the request of page `APage` (below 1:
// no paging) of size `APageSize`. Returns true.
bool BuildPlatformParams(const TRunPara& para, std::vector<std::string>& AList, int APageSize, int APage);

// Checks a catalogue-platform reply: JSON with "status" 200 (number or text)
// and "sign" equal, exactly, to the lower-case SHA-1 hex of "encryptContent"
// followed by `signkey`. `AContent` gets the Base64 decoding of
// "encryptContent" (UTF-8 text). False when any check fails or the decoded
// bytes are not UTF-8 text.
bool DecodePlatformReply(std::string_view AReply, std::string_view signkey, std::string& AContent);

// Unwraps a prepose reply: true when it is JSON with "code" whose text is
// "200"; `AData` is then the text of "data" (the JSON text of an array or
// object, the value of a string, "" when absent or null).
bool UnwrapPreposeReply(std::string_view AReply, std::string& AData);

}  // namespace brivel::cache

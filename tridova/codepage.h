// Conversion between the interface's ANSI code page (CP936) and UTF-8 with iconv. Internal
// to the library.
//
// Thread safety: each thread uses its own converters, opened on first use and closed when
// the thread ends; calls never share state.
// Unconvertible input never fails a conversion: an invalid byte or a character with no
// counterpart in the target becomes '?', as the host system's own conversions do.
#ifndef TRIDOVA_CODEPAGE_H_
#define TRIDOVA_CODEPAGE_H_

#include <string>
#include <string_view>

namespace tridova {

// Both return false only when iconv has no converter for the pair.
bool ansiToUtf8(std::string_view ansi, std::string& utf8);
bool utf8ToAnsi(std::string_view utf8, std::string& ansi);

}  // namespace tridova

#endif  // TRIDOVA_CODEPAGE_H_

// Tridova: triple-DES encipherment of text for the catalogue-platform exchange.
//
// Contract of the two exports (C linkage, the only symbols the library exports):
//   - Texts crossing the interface are zero-terminated CP936 ("ANSI") byte strings.
//   - The key supplies three DES keys: bytes 1-8, 9-16 and 17-24; bytes after the 24th are
//     ignored. A key shorter than 24 bytes, or a null or empty argument, gives "".
//   - EnCode3DES returns the Base64 text (one line, '=' padded) of the triple-DES (EDE, ECB,
//     PKCS #7 block 8) encipherment of the data's UTF-8 form.
//   - DeCode3DES is its inverse; characters outside the Base64 alphabet (line breaks) are
//     skipped. A wrong key gives unreadable text or "", never a crash.
//   - Characters that cannot be converted become '?'.
//
// Ownership: the result is never null and is owned by the library. It stays valid until the
// calling thread calls either export again (one buffer per thread); copy it before that.
// Thread safety: both exports may be called from any number of threads at once. They write
// no log lines and raise nothing.
#ifndef TRIDOVA_TRIDOVA_H_
#define TRIDOVA_TRIDOVA_H_

#if defined(__GNUC__)
#define TRIDOVA_EXPORT __attribute__((visibility("default")))
#else
#define TRIDOVA_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

TRIDOVA_EXPORT const char* EnCode3DES(const char* data, const char* key);
TRIDOVA_EXPORT const char* DeCode3DES(const char* cipher, const char* key);

#ifdef __cplusplus
}
#endif

#endif  // TRIDOVA_TRIDOVA_H_

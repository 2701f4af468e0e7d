// Throw-away TLS identities for tests: a self-signed certificate for 127.0.0.1 and
// localhost, made at test time so no key material lives in the tree.
//
// Reentrant; each call makes a new key.
#pragma once

#include <filesystem>
#include <string>

#include "tests/fakes/fake_http_server.h"

namespace brivel::fakes {

// An EC P-256 key and a self-signed certificate (valid from an hour ago for a day) whose
// subject alternative names are IP 127.0.0.1 and DNS localhost, usable as its own CA.
// Throws std::runtime_error when OpenSSL fails.
TlsIdentity MakeSelfSignedIdentity(const std::string& common_name = "brivel test upstream");

// Writes `text` to `file` (created or replaced). Throws std::runtime_error on failure.
void WriteTextFile(const std::filesystem::path& file, const std::string& text);

}  // namespace brivel::fakes

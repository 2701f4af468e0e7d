/*
 * Exercises the two triple-DES exports against reference results computed here, and checks the
 * start-up log the library writes when loaded. The helpers convert UTF-8 to CP936 with iconv, code
 * Base64 with OpenSSL's block coder, add PKCS #7 padding and run raw ECB blocks, so each expected
 * cipher is built without the library. Most tests compare EnCode3DES output with such a reference,
 * or pass a hand-built cipher through DeCode3DES. The load-log fixture spawns this same program as
 * a fresh host and reads the log the library left behind.
 */
#include "tridova/tridova.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The program declares environ itself; runHost copies it to build each child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Exactly 24 bytes, so it supplies all three 8-byte DES keys and no byte is ignored.
constexpr const char* kKey = "0123456789abcdefghijklmn";

// Turns UTF-8 test text into the CP936 bytes a caller passes in; the EXPECTs fail the calling test
// on a conversion error.
std::string gbk(std::string_view utf8) {
  iconv_t cd = iconv_open("CP936", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(utf8.size() * 2 + 8, '\0');
  char* src = const_cast<char*>(utf8.data());
  size_t srcLeft = utf8.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<size_t>(-1)) << utf8;
  iconv_close(cd);
  // dstLeft is the unused tail of the buffer, so this keeps only the bytes iconv wrote.
  out.resize(out.size() - dstLeft);
  return out;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started 3-byte group, plus one for the terminating zero that
  // EVP_EncodeBlock writes. For example, 16 bytes need 4*6+1 = 25 characters, and n comes back as
  // 24.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string unbase64(std::string_view text) {
  std::string bytes(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  size_t len = n < 0 ? 0 : static_cast<size_t>(n);
  // EVP_DecodeBlock counts the zero bytes that each '=' stands for, so each trailing '=' removes
  // one byte. A 12-character text ending in '==' decodes to 9 bytes, trimmed to 7.
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len;
  bytes.resize(len);
  return bytes;
}

std::string pkcs7(std::string bytes) {
  // Always adds 1 to 8 bytes, each equal to the count: 5 bytes get three 0x03, and 8 bytes get a
  // whole block of 0x08.
  const size_t n = 8 - bytes.size() % 8;
  bytes.append(n, static_cast<char>(n));
  return bytes;
}

// Whole blocks through an EVP cipher, without padding.
std::string ecb(const EVP_CIPHER* cipher, std::string_view key, std::string_view in, bool encipher) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // Leaves room for one extra block. With padding off, the final step writes nothing, and input
  // that is not whole blocks makes it fail, which fails the test.
  std::string out(in.size() + 8, '\0');
  int n = 0;
  int tail = 0;
  const bool ok =
      cipher != nullptr &&
      EVP_CipherInit_ex2(ctx.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                         encipher ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
  EXPECT_TRUE(ok);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

std::string tdes(std::string_view key24, std::string_view in, bool encipher) {
  // Only the first 24 bytes form the three keys, the same way the library uses its key.
  return ecb(EVP_des_ede3_ecb(), key24.substr(0, 24), in, encipher);
}

// Single DES from the legacy provider, in a private library context so the library under
// test keeps the default provider set. Without the legacy provider, E(K) D(X) E(X) with an
// unrelated X is single DES under K as well.
std::string des(std::string_view key8, std::string_view in, bool encipher) {
  struct Legacy {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* provider = OSSL_PROVIDER_load(ctx, "legacy");
    EVP_CIPHER* cipher = provider ? EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr) : nullptr;
  };
  // Loaded once per process on first use. If the provider is missing, cipher stays null and every
  // call takes the triple-DES fallback below.
  static const Legacy legacy;
  if (legacy.cipher != nullptr) return ecb(legacy.cipher, key8, in, encipher);
  return tdes(std::string(key8) + "XXXXXXXXXXXXXXXX", in, encipher);
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    // Uppercase digits, two per byte, high nibble first.
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

std::string unhex(std::string_view text) {
  std::string bytes;
  // Reads the text in pairs; a trailing odd character is dropped, and a pair that is not hex
  // throws from std::stoi.
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// Each case must still return a non-null pointer to an empty string. The same pairs go through
// both exports, so a null or empty cipher is covered too.
TEST(Tridova, MissingArgumentsGiveEmptyResult) {
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {nullptr, kKey}, {"", kKey}, {"data", nullptr}, {"data", ""}, {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const char* encoded = EnCode3DES(c.text, c.key);
    ASSERT_NE(encoded, nullptr);
    EXPECT_STREQ(encoded, "");
    const char* decoded = DeCode3DES(c.text, c.key);
    ASSERT_NE(decoded, nullptr);
    EXPECT_STREQ(decoded, "");
  }
}

TEST(Tridova, KeyOf23CharactersGivesEmptyResult) {
  // kKey without its last byte, which leaves the third DES key one byte short.
  const std::string key23(kKey, 23);
  // Made with the full key, so the decoding check below starts from a valid cipher.
  const std::string cipher = EnCode3DES("hello", kKey);
  ASSERT_FALSE(cipher.empty());
  for (const std::string& data : {std::string("a"), std::string("hello world, 12345678"), gbk("中文测试")}) {
    EXPECT_STREQ(EnCode3DES(data.c_str(), key23.c_str()), "") << data;
  }
  EXPECT_STREQ(DeCode3DES(cipher.c_str(), key23.c_str()), "");
}

TEST(Tridova, KeyBytesAfterThe24thAreIgnored) {
  // Six extra bytes after the 24th; the results must match kKey's exactly in both directions.
  const std::string key30 = std::string(kKey) + "Z9y8X7";
  const std::string data = gbk("价格 12.50 元");
  const std::string expected = EnCode3DES(data.c_str(), kKey);
  EXPECT_EQ(EnCode3DES(data.c_str(), key30.c_str()), expected);
  EXPECT_EQ(DeCode3DES(expected.c_str(), key30.c_str()), data);
}

TEST(EnCode3DES, EightByteTextGetsAWholePaddingBlock) {
  const std::string cipher = EnCode3DES("ABCDEFGH", kKey);
  // 8 bytes plus a full padding block make 16 cipher bytes, which Base64 writes as 24 characters
  // ending in '=='.
  ASSERT_EQ(cipher.size(), 24u);
  const std::string bytes = unbase64(cipher);
  ASSERT_EQ(bytes.size(), 16u);
  // In ECB each block is enciphered on its own, so the second block must equal the encipherment of
  // a bare padding block.
  EXPECT_EQ(bytes.substr(8), tdes(kKey, std::string(8, '\x08'), true));
}

TEST(EnCode3DES, MatchesTheTripleDesKnownAnswer) {
  const std::string key = unhex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
  ASSERT_EQ(key.size(), 24u);
  // A zero byte would cut the key short when it is passed as a C string.
  ASSERT_EQ(key.find('\0'), std::string::npos);
  // 24 bytes of text are three blocks. The fourth cipher block is padding and is left out of the
  // comparison.
  const std::string bytes = unbase64(EnCode3DES("The qufck brown fox jump", key.c_str()));
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(hex(bytes.substr(0, 24)), "A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900");
}

TEST(EnCode3DES, EqualKeysGiveSingleDes) {
  const struct {
    const char* key8;
    const char* text;
  } cases[] = {
      {"k3yK3yk3", "a"},
      {"ABCDEFGH", "exactly8"},
      {"Brivel01", "a text of more than one block, 33"},
  };
  for (const auto& c : cases) {
    // With K1 = K2 = K3, the inner decipher undoes the first encipher, so EDE equals single DES
    // under that key.
    const std::string key = std::string(c.key8) + c.key8 + c.key8;
    // Texts of 1, 8 and 33 bytes give 8, 16 and 40 padded bytes.
    const std::string expected = base64(des(c.key8, pkcs7(c.text), true));
    EXPECT_EQ(EnCode3DES(c.text, key.c_str()), expected) << c.text;
  }
}

TEST(Tridova, DecodeReturnsTheEncodedText) {
  // Lengths 1, 7, 8 and 9 sit around the block size. The CP936 texts test the conversion both
  // ways, and the 1000-byte text spans many blocks.
  const std::string texts[] = {
      "x",
      "seven77",
      "eight888",
      "nine99999",
      gbk("中文测试"),
      gbk("菜品：红烧肉 ×2，合计 ￥36.00"),
      gbk("€"),  // the one single-byte character of the code page above ASCII
      gbk(std::string(1000, 'a') + "食堂"),
  };
  for (const std::string& text : texts) {
    const std::string cipher = EnCode3DES(text.c_str(), kKey);
    ASSERT_FALSE(cipher.empty()) << text;
    // The Base64 output must be a single line, with no CR or LF in it.
    EXPECT_EQ(cipher.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(DeCode3DES(cipher.c_str(), kKey), text);
    // The previous result handed straight back in must still be read whole.
    EXPECT_EQ(DeCode3DES(EnCode3DES(text.c_str(), kKey), kKey), text);
  }
}

TEST(EnCode3DES, EnciphersTheUtf8FormOfTheText) {
  const std::string utf8 = "中文测试";
  // The reference enciphers the UTF-8 bytes while the library is given CP936 bytes, so equal
  // results show that the library converts before it enciphers.
  const std::string expected = base64(tdes(kKey, pkcs7(utf8), true));
  EXPECT_EQ(EnCode3DES(gbk(utf8).c_str(), kKey), expected);
}

TEST(DeCode3DES, IgnoresCharactersOutsideTheAlphabet) {
  const std::string text = "a text long enough for several lines of Base64 once enciphered!!!!";
  const std::string cipher = EnCode3DES(text.c_str(), kKey);
  ASSERT_EQ(cipher.size(), 96u);  // 72 bytes of cipher: no '=' of its own
  // Splits the cipher into pieces of n characters, each followed by brk, the last piece included.
  auto breakEvery = [&](size_t n, const std::string& brk) {
    std::string out;
    for (size_t i = 0; i < cipher.size(); i += n) out += cipher.substr(i, n) + brk;
    return out;
  };
  // Line lengths of 4, 76 and 16, CR LF or LF alone, and spaces and tabs before, inside and after
  // the text must all be skipped.
  const std::string variants[] = {
      breakEvery(4, "\r\n"),    breakEvery(76, "\r\n"), breakEvery(16, "\n"), " \t" + breakEvery(7, " ") + "\r\n",
      cipher + "=QUJDREVGR0g=",  // '=' ends the data
  };
  for (const std::string& v : variants) EXPECT_EQ(DeCode3DES(v.c_str(), kKey), text) << v;
}

TEST(DeCode3DES, PaddingCountIsCheckedOnlyAgainstTheLength) {
  const struct {
    std::string plain;
    const char* expected;
  } cases[] = {
      {std::string("ABCDEFGHIJKLMNO\x03", 16), "ABCDEFGHIJKLM"},  // filler values not checked
      {std::string("ABCDEFGHIJKLMNO\x10", 16), ""},               // drops everything
      {std::string("ABCDEFG\x09", 8), ""},                        // beyond the text
      {std::string("ABCDEFG\xFF", 8), ""},
      {std::string("ABCDEFG\x00", 8), ""},
  };
  // Each plain text is whole blocks enciphered without padding, so the last byte read as the count
  // is exactly the one chosen here. A count from 1 up to the text's length is removed without
  // checking the filler bytes; 0 or a count past the length gives an empty result.
  for (const auto& c : cases) {
    const std::string cipher = base64(tdes(kKey, c.plain, true));
    EXPECT_STREQ(DeCode3DES(cipher.c_str(), kKey), c.expected) << hex(c.plain);
  }
}

TEST(DeCode3DES, MalformedCipherTextGivesEmptyResult) {
  // The decoded lengths of 3, 7 and 9 bytes are not a whole number of 8-byte blocks. The last case
  // holds only bytes outside the Base64 alphabet, as the first does.
  const char* cases[] = {
      "!!!!",           // nothing of the alphabet
      "QUJD",           // 3 bytes
      "QUJDREVGRw==",   // 7 bytes
      "QUJDREVGR0hJ",   // 9 bytes
      "=QUJDREVGR0g=",  // '=' first: no data
      "\xD6\xD0\xCE\xC4",
  };
  for (const char* c : cases) {
    const char* result = DeCode3DES(c, kKey);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "") << c;
  }
}

TEST(DeCode3DES, WrongKeyNeverFails) {
  // The key reversed, all 0x7F, and kKey with only its last byte's case changed. 'n' (0x6E) and
  // 'N' (0x4E) differ in bit 0x20, not in the parity bit that DES ignores, so the third key really
  // is different.
  const std::string wrongKeys[] = {"nmlkjihgfedcba9876543210", std::string(24, '\x7F'), "0123456789abcdefghijklmN"};
  for (const char* text : {"short", "a longer text that spans several blocks of cipher"}) {
    const std::string cipher = EnCode3DES(text, kKey);
    for (const std::string& key : wrongKeys) {
      const char* result = DeCode3DES(cipher.c_str(), key.c_str());
      ASSERT_NE(result, nullptr);
      // Only a non-null, different result is required; a wrong key may give unreadable text or an
      // empty result.
      EXPECT_STRNE(result, text);
    }
  }
}

// A block whose result after the first or second deciphering pass is all zero bytes
// deciphers whole, wherever it stands: no pass may trim zero bytes from an intermediate
// result. The keys were searched for to give such blocks.
TEST(DeCode3DES, KeepsBlocksWhoseIntermediateResultIsZero) {
  const struct {
    const char* key;
    std::string plain;  // whole blocks, padding included
    size_t zeroBlock;
    int zeroAfterPass;
    const char* expected;
  } cases[] = {
      {"Mn060600ZeroPassTridova3", pkcs7("+.)XOCFk"), 0, 1, "+.)XOCFk"},
      {"Mn428244ZeroPassTridova3", pkcs7("(3<FAS#*"), 0, 2, "(3<FAS#*"},
      {"LastYuaAZeroPassTridova3", std::string("ABCDEFGHI[]<l\"L\x02", 16), 1, 1, "ABCDEFGHI[]<l\""},
      {"LastmusCZeroPassTridova3", std::string("ABCDEFGH;$nh]vg\x03", 16), 1, 2, "ABCDEFGH;$nh]"},
  };
  const std::string zero(8, '\0');
  for (const auto& c : cases) {
    const std::string key = c.key;
    const std::string cipher = tdes(key, c.plain, true);
    // Deciphering EDE first deciphers under key bytes 17-24, then enciphers under bytes 9-16.
    // pass1 and pass2 repeat those two steps on the chosen block.
    const std::string pass1 = des(key.substr(16, 8), cipher.substr(8 * c.zeroBlock, 8), false);
    const std::string pass2 = des(key.substr(8, 8), pass1, true);
    // Confirms that the key still gives the zero block before the library is tested with it.
    ASSERT_EQ(c.zeroAfterPass == 1 ? pass1 : pass2, zero) << c.key;
    EXPECT_STREQ(DeCode3DES(base64(cipher).c_str(), key.c_str()), c.expected) << c.key;
    // The round trip runs only where the blocks are correct PKCS #7 padding of the text. In the
    // last two cases the filler bytes differ from the count, so enciphering the expected text
    // would give other blocks.
    if (c.plain == pkcs7(c.expected)) {
      EXPECT_STREQ(DeCode3DES(EnCode3DES(c.expected, key.c_str()), key.c_str()), c.expected);
    }
  }
}

TEST(Tridova, UnconvertibleCharactersBecomeQuestionMarks) {
  // From the caller's code page: bytes that are no CP936 character.
  const struct {
    std::string ansi;
    const char* expected;
  } fromAnsi[] = {
      {"A\xFF"
       "B",
       "A?B"},
      {"ab\x81", "ab?"},  // lead byte cut off by the end of the text
  };
  // The input is a caller's CP936 text. 0xFF is not a character there, and a lone lead byte at the
  // end is incomplete, so each becomes one '?'.
  for (const auto& c : fromAnsi) {
    EXPECT_STREQ(DeCode3DES(EnCode3DES(c.ansi.c_str(), kKey), kKey), c.expected) << hex(c.ansi);
  }
  // From a peer's UTF-8: malformed bytes and characters the code page lacks.
  const struct {
    std::string utf8;
    const char* expected;
  } fromUtf8[] = {
      {"smile \xF0\x9F\x98\x80!", "smile ?!"},
      {"x\xFFy", "x?y"},
      {"end\xE4\xB8", "end?"},
  };
  for (const auto& c : fromUtf8) {
    // Built by hand, because EnCode3DES cannot produce these UTF-8 texts. A four-byte character, a
    // stray 0xFF and a three-byte sequence cut after two bytes each become a single '?'.
    const std::string cipher = base64(tdes(kKey, pkcs7(c.utf8), true));
    EXPECT_STREQ(DeCode3DES(cipher.c_str(), kKey), c.expected) << hex(c.utf8);
  }
}

TEST(Tridova, ResultStaysValidWhileOtherThreadsCall) {
  // The pointer itself is kept, so the test checks the buffer it points to.
  const char* mine = EnCode3DES("mine", kKey);
  const std::string expected = mine;
  std::thread([] {
    EnCode3DES("another thread's much longer text, to force a new allocation", kKey);
    DeCode3DES("QUJDREVGR0g=", kKey);
  }).join();
  // Compares the characters behind the old pointer with the copy; another thread's longer text
  // must not have touched them.
  EXPECT_EQ(mine, expected);
}

TEST(Tridova, ConcurrentCallersGetTheirOwnResults) {
  constexpr int kThreads = 4;
  // One counter per thread, so no two threads write the same element.
  std::array<int, kThreads> failures{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        // Each text is unique to its thread and iteration, so a result read from another thread's
        // buffer would not match.
        const std::string text = gbk("线程 ") + std::to_string(t) + "/" + std::to_string(i);
        const std::string cipher = EnCode3DES(text.c_str(), kKey);
        if (DeCode3DES(cipher.c_str(), kKey) != text) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Start-up log: each check loads the library into a fresh host (this test program listing
// its tests) and reads what it left behind.
class TridovaLoadLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, which gives each test its own folder to use as
    // BRIVEL_HOME.
    std::string pattern = (fs::path(::testing::TempDir()) / "tridova-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // Passing an error code keeps a failed removal from throwing during teardown.
    fs::remove_all(dir_, ec);
  }

  // Runs the host with BRIVEL_HOME set to `home`, or unset; returns its wait status.
  static int runHost(const std::optional<std::string>& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // 12 is the length of "BRIVEL_HOME=". Any inherited value is dropped, so only the one given
      // applies.
      if (std::strncmp(*e, "BRIVEL_HOME=", 12) != 0) env.emplace_back(*e);
    }
    if (home) env.push_back("BRIVEL_HOME=" + *home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Spawns this same test program again; listing its tests loads the library without running any
    // test, and stdout goes to /dev/null.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string listFlag = "--gtest_list_tests";
    char* argv[] = {exe.data(), listFlag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    int status = -1;
    // status stays -1 when the spawn failed.
    if (rc == 0) waitpid(pid, &status, 0);
    return status;
  }

  static std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  static void expectStartLine(const std::string& line) {
    // The line must hold a timestamp with milliseconds, the MESSAGE level, the library name and
    // the fixed start word, and nothing else.
    static const std::regex kLayout(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[MESSAGE\] Tridova\.dll - 启动$)");
    EXPECT_TRUE(std::regex_match(line, kLayout)) << line;
  }

  fs::path dir_;
};

TEST_F(TridovaLoadLog, EachLoadAppendsTheStartLineUnderBrivelHome) {
  // Two loads must leave two lines, which shows the log is appended to, not rewritten.
  for (int run = 1; run <= 2; ++run) {
    const int status = runHost(dir_.string());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto written = lines(dir_ / "log" / "Tridova.Log");
    ASSERT_EQ(written.size(), static_cast<size_t>(run));
    expectStartLine(written.back());
  }
}

TEST_F(TridovaLoadLog, WithoutBrivelHomeWritesBesideTheHostProgram) {
  const fs::path file = fs::read_symlink("/proc/self/exe").parent_path() / "log" / "Tridova.Log";
  // The file beside the program may hold lines from earlier runs, so the test only checks that it
  // grew by one line.
  const size_t before = lines(file).size();
  const int status = runHost(std::nullopt);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto after = lines(file);
  ASSERT_EQ(after.size(), before + 1);
  expectStartLine(after.back());
}

TEST_F(TridovaLoadLog, UnwritableFolderDoesNotStopTheHost) {
  std::ofstream(dir_ / "plain-file") << "x";
  fs::create_directory(dir_ / "home");
  std::ofstream(dir_ / "home" / "log") << "x";  // a file where the folder should be
  // One home is a plain file, and the other has a file named log, so neither can hold the log
  // folder. The host must still exit with status 0.
  for (const fs::path& home : {dir_ / "plain-file", dir_ / "home"}) {
    const int status = runHost(home.string());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << home << " " << status;
  }
}

}  // namespace

// IniFile: SYSTEM.INI reading with the rules of a Windows INI reader.
//
// Sections and keys match without regard to case; for a key given twice the
// first value counts; values are trimmed, then one pair of matching quotes
// around the whole value is dropped ("abc" and 'abc' read abc). Numbers are decimal or hexadecimal
// with "$" or "0x" (never octal); a value that is not a number in range gives
// the caller's default. Values that are not UTF-8 are read as CP936.
// Immutable after construction; safe to share between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brivel {

class IniFile {
 public:
  // An unreadable or missing file gives an empty IniFile with Exists() false.
  explicit IniFile(const std::filesystem::path& file);
  static IniFile FromText(std::string_view text);

  bool Exists() const { return exists_; }
  bool HasKey(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // A value that is not a number gives `def`, and a warning in GSysLog names
  // the key (a typo such as "42o14" must not go unnoticed).
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  double ReadFloat(std::string_view section, std::string_view key, double def) const;

 private:
  IniFile() = default;
  void Parse(std::string_view text);
  const std::string* Find(std::string_view section, std::string_view key) const;

  bool exists_ = false;
  std::unordered_map<std::string, std::string> values_;  // "section\x1fkey" in lower case
};

// Integer text as a Windows INI reader reads it: optional sign, decimal,
// "$hex" or "0xhex"; nullopt for anything else or a value outside int32.
std::optional<int32_t> ParseIniInteger(std::string_view text);
// Decimal floating-point text ("." as the separator, optional exponent).
std::optional<double> ParseIniFloat(std::string_view text);

}  // namespace brivel

// Text helpers: number parsing without exceptions, digests through Poco's engines.
#include "orvex/runtime/StringHelper.h"

#include <Poco/DigestEngine.h>
#include <Poco/HMACEngine.h>
#include <Poco/MD5Engine.h>
#include <Poco/SHA2Engine.h>

#include <charconv>
#include <string_view>

namespace orvex {
namespace {

// Poco 1.11's SHA2Engine lacks the block and digest sizes that HMACEngine needs.
class Sha256Engine : public Poco::SHA2Engine {
 public:
  // SHA-256 works on 64-byte blocks and yields a 32-byte digest; these are the constants the HMAC
  // template reads from its engine type.
  enum { BLOCK_SIZE = 64, DIGEST_SIZE = 32 };
  Sha256Engine() : Poco::SHA2Engine(Poco::SHA2Engine::SHA_256) {}
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The whole trimmed text as a decimal integer of type T; false when it is not one or does not fit.
template <typename T>
bool parseInteger(const std::string& text, T& out) {
  std::string_view view = trim(text);
  // std::from_chars rejects a leading '+', so one is stripped here; "+-5" is refused so that two
  // signs cannot pass.
  if (!view.empty() && view.front() == '+') {
    view.remove_prefix(1);
    if (!view.empty() && view.front() == '-') return false;
  }
  // Empty or blank-only text, and a lone "+", fail here.
  if (view.empty()) return false;
  const char* end = view.data() + view.size();
  auto result = std::from_chars(view.data(), end, out);
  // The error code rejects values out of range, e.g. "3000000000" for int32_t; the end check
  // rejects trailing text such as "12abc".
  return result.ec == std::errc() && result.ptr == end;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int32_t StringHelper::ToInt(const std::string& text) {
  int32_t value = 0;
  // Every failure yields 0, so "0" and "abc" give the same result.
  return parseInteger(text, value) ? value : 0;
}

int64_t StringHelper::ToInt64(const std::string& text) {
  int64_t value = 0;
  return parseInteger(text, value) ? value : 0;
}

bool StringHelper::ToBool(const std::string& text) {
  std::string_view view = trim(text);
  // Only the word "true" in any letter case counts as true; "yes" or "on" does not.
  if (view.size() == 4 && lower(view[0]) == 't' && lower(view[1]) == 'r' && lower(view[2]) == 'u' &&
      lower(view[3]) == 'e') {
    return true;
  }
  int64_t value = 0;
  // Otherwise any integer other than zero is true: " -3 " gives true, while "0" and "1.5" give
  // false.
  return parseInteger(text, value) && value != 0;
}

std::string StringHelper::ToLowerCase(const std::string& text) {
  std::string out(text);
  // Only ASCII 'A'..'Z' change; every other byte, including non-ASCII ones, is kept.
  for (char& c : out) c = lower(c);
  return out;
}

std::string StringHelper::ToCsvString(const std::vector<std::string>& items, char separator) {
  // The reserve is exact: one separator between each pair plus the item lengths, e.g. {"a","bc"}
  // gives 1+3=4 for "a,bc".
  size_t size = items.empty() ? 0 : items.size() - 1;
  for (const std::string& item : items) size += item.size();
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out.push_back(separator);
    out += items[i];
  }
  return out;
}

std::string StringHelper::md5(const std::string& data) {
  Poco::MD5Engine engine;
  engine.update(data);
  return Poco::DigestEngine::digestToHex(engine.digest());
}

std::string StringHelper::sha256(const std::string& data, const std::string& key) {
  // The result is an HMAC keyed by `key`, not a bare SHA-256 of `data`, returned as hex text of
  // the 32-byte tag.
  Poco::HMACEngine<Sha256Engine> engine(key);
  engine.update(data);
  return Poco::DigestEngine::digestToHex(engine.digest());
}

}  // namespace orvex

/*
 * Turns command-line fault settings into FaultRule values and back, and keeps the live list of
 * rules that requests are checked against. Both FaultRule::parse overloads read from the kKinds
 * table, as do kindName and kindList, so names and kinds cannot drift apart. FaultInjector holds
 * each added rule with its own count of matching requests, all under one mutex, so rules may be
 * added, cleared or consulted while requests are served; next() is called once per request to pick
 * the fault, if any, for that request.
 */
#include "hqserver/FaultInjector.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <charconv>
#include <cstdint>

namespace orvex {
namespace hqserver {

namespace {

// Every kind with its name on the command line: the one list that parsing and printing share.
struct KindName {
  FaultRule::Kind kind;
  const char* name;
};
// kindName answers "?" for a kind that has no entry here.
constexpr KindName kKinds[] = {
    {FaultRule::Kind::Status, "status"},      {FaultRule::Kind::Delay, "delay"},
    {FaultRule::Kind::Close, "close"},        {FaultRule::Kind::Garbage, "garbage"},
    {FaultRule::Kind::Answer, "answer"},      {FaultRule::Kind::ChunkedCut, "chunked-cut"},
    {FaultRule::Kind::BadChunk, "bad-chunk"}, {FaultRule::Kind::Drip, "drip"},
    {FaultRule::Kind::Endless, "endless"},    {FaultRule::Kind::CapsHeaders, "caps-headers"}};

std::string kindList() {
  std::string list;
  for (const KindName& k : kKinds) list += (list.empty() ? "" : "|") + std::string(k.name);
  return list;
}

// Accepts only a whole decimal integer within [low, high]: "12x", "" and out-of-range values all
// fail.
bool parseNumber(const std::string& text, int64_t low, int64_t high, int64_t& out) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size() && out >= low &&
         out <= high;
}

bool parseKind(const std::string& text, FaultRule::Kind& kind) {
  for (const KindName& k : kKinds) {
    if (text == k.name) {
      kind = k.kind;
      return true;
    }
  }
  return false;
}

// A value as the command line takes it back: commas and percent signs encoded.
std::string encoded(const std::string& value) {
  std::string text;
  for (char c : value) text += c == ',' ? "%2C" : c == '%' ? "%25" : std::string(1, c);
  return text;
}

}  // namespace

const char* FaultRule::kindName(Kind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.name;
  }
  return "?";
}

// Settings are applied in order, so a repeated kind, code, ms or path keeps its last value, while
// each header= adds another header.
std::optional<FaultRule> FaultRule::parse(
    const std::vector<std::pair<std::string, std::string>>& args, std::string& error) {
  FaultRule rule;
  bool haveKind = false, haveTrigger = false, haveCode = false;
  for (const auto& [name, value] : args) {
    int64_t number = 0;
    if (name == "kind") {
      if (!parseKind(value, rule.kind)) {
        error = "fault kind must be one of " + kindList() + ": '" + value + "'";
        return std::nullopt;
      }
      haveKind = true;
    } else if (name == "code") {
      if (!parseNumber(value, 100, 599, number)) {
        error = "fault code must be an HTTP status 100..599: '" + value + "'";
        return std::nullopt;
      }
      rule.code = static_cast<int>(number);
      haveCode = true;
    } else if (name == "body") {
      rule.body = value;
    } else if (name == "header") {
      // A colon at position 0 would leave an empty header name; the value after the colon may be
      // empty.
      const size_t colon = value.find(':');
      if (colon == 0 || colon == std::string::npos) {
        error = "fault header must be NAME:VALUE: '" + value + "'";
        return std::nullopt;
      }
      rule.headers.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    } else if (name == "ms") {
      if (!parseNumber(value, 0, 600000, number)) {
        error = "fault ms must be 0..600000: '" + value + "'";
        return std::nullopt;
      }
      rule.delayMs = static_cast<int>(number);
    } else if (name == "path") {
      if (value.empty()) {
        error = "fault path must not be empty";
        return std::nullopt;
      }
      rule.path = value;
    } else if (name == "first" || name == "every") {
      // first= and every= set the same trigger, so only one of them may be given.
      if (haveTrigger) {
        error = "a fault takes only one of first= and every=";
        return std::nullopt;
      }
      if (!parseNumber(value, 1, INT64_MAX, number)) {
        error = "fault " + name + " must be a positive integer: '" + value + "'";
        return std::nullopt;
      }
      rule.trigger = name == "first" ? Trigger::First : Trigger::Every;
      rule.n = number;
      haveTrigger = true;
    } else {
      error = "unknown fault setting '" + name + "'";
      return std::nullopt;
    }
  }
  if (!haveKind) {
    error = "a fault needs kind=" + kindList();
    return std::nullopt;
  }
  // An answer fault without code= answers 200; other kinds keep the rule's default code.
  if (rule.kind == Kind::Answer && !haveCode) rule.code = 200;
  return rule;
}

std::optional<FaultRule> FaultRule::parse(const std::string& settings, std::string& error) {
  std::vector<std::pair<std::string, std::string>> args;
  size_t start = 0;
  // The <= makes an empty text, or one ending in a comma, yield an empty item, which fails for
  // lacking '='. "kind=delay,ms=50" gives the items kind/delay and ms/50.
  while (start <= settings.size()) {
    size_t comma = settings.find(',', start);
    if (comma == std::string::npos) comma = settings.size();
    std::string item = settings.substr(start, comma - start);
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      error = "fault setting without '=': '" + item + "'";
      return std::nullopt;
    }
    std::string value;
    try {
      // Values are percent-decoded after the split on commas, so "%2C" carries a comma inside a
      // body or header.
      Poco::URI::decode(item.substr(eq + 1), value);
    } catch (const Poco::SyntaxException&) {
      error = "fault setting with a broken percent-encoding: '" + item + "'";
      return std::nullopt;
    }
    args.emplace_back(item.substr(0, eq), value);
    start = comma + 1;
  }
  return parse(args, error);
}

// Writes only the settings that apply to the kind, encoding the values so that parse() reads back
// the same rule; a body "a,b" is written as "body=a%2Cb".
std::string FaultRule::toString() const {
  std::string text = std::string("kind=") + kindName(kind);
  if (kind == Kind::Status || kind == Kind::Answer) text += ",code=" + std::to_string(code);
  if ((kind == Kind::Delay || kind == Kind::Drip) && delayMs >= 0)
    text += ",ms=" + std::to_string(delayMs);
  if (kind == Kind::Answer) {
    text += ",body=" + encoded(body);
    for (const auto& [name, value] : headers) text += ",header=" + encoded(name + ":" + value);
  }
  text += ",path=" + encoded(path);
  text += (trigger == Trigger::First ? ",first=" : ",every=") + std::to_string(n);
  return text;
}

void FaultInjector::add(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  active_.push_back(Active{rule, 0});
}

void FaultInjector::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  active_.clear();
}

std::optional<FaultRule> FaultInjector::next(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<FaultRule> chosen;
  // Every rule whose path matches counts the request, even after an earlier rule has fired, so
  // each rule's first= or every= counts all its matching requests. The first firing rule in the
  // order of add() wins: with every=3 and first=2 on one path, requests 1 and 2 get the second
  // rule and request 3 the first.
  for (auto& a : active_) {
    if (a.rule.path != "*" && a.rule.path != path) continue;
    const int64_t seen = ++a.seen;
    const bool fires =
        a.rule.trigger == FaultRule::Trigger::First ? seen <= a.rule.n : seen % a.rule.n == 0;
    if (fires && !chosen) chosen = a.rule;
  }
  // fired_ counts requests given a fault, not rules that fired.
  if (chosen) ++fired_;
  return chosen;
}

// Only delay faults count here; HqServer passes this to the listener, which then makes replies on
// a request thread.
bool FaultInjector::mayDelay() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& a : active_) {
    if (a.rule.kind == FaultRule::Kind::Delay) return true;
  }
  return false;
}

uint64_t FaultInjector::fired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

std::vector<FaultRule> FaultInjector::rules() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FaultRule> out;
  for (const auto& a : active_) out.push_back(a.rule);
  return out;
}

}  // namespace hqserver
}  // namespace orvex

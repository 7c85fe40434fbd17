// Properties of the client's answer reader on arbitrary byte streams split at arbitrary points.
// Input: one byte choosing the body limit, one seeding the split points, then the stream.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

#include "FuzzChecks.h"
#include "HttpAnswer.h"
#include "orvex/host/ResultCode.h"

namespace orvex {
namespace fuzz {
namespace {

struct Read {
  bool ok = false;
  int32_t code = OK;
  HttpAnswer answer;
};

// Reads `stream` in pieces of 1 to 64 bytes drawn from `seed`, or whole when `seed` is 0.
Read readSplit(const std::string& stream, uint64_t limit, uint32_t seed) {
  Read read;
  try {
    AnswerReader reader(limit);
    bool done = false;
    for (size_t at = 0; at < stream.size() && !done;) {
      seed = seed * 1103515245u + 12345u;
      size_t piece = seed == 0 ? stream.size() : 1 + (seed >> 16) % 64;
      piece = std::min(piece, stream.size() - at);
      done = reader.put(stream.data() + at, piece);
      at += piece;
    }
    if (!done) reader.putEof();
    read.answer = reader.take();
    read.ok = true;
  } catch (const AnswerFailure& failure) {
    read.code = failure.code();
  }
  return read;
}

std::string checkAnswer(const HttpAnswer& answer, uint64_t limit) {
  if (answer.status < 200 || answer.status > 999) return "final status out of range";
  if (answer.body.size() > limit) return "body larger than the limit";
  bool failed = answer.status >= 300;
  if (failed && answer.body.size() > kFailedBodyKept) return "failed answer's body not cut";
  if (!failed && answer.bodyCut) return "successful answer's body cut";
  for (const auto& [name, value] : answer.headers) {
    if (std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isupper(c); })) {
      return "header name not lower case: " + name;
    }
  }
  // A body that no coding changed is exactly as long as it was declared.
  auto length = answer.headers.find("content-length");
  uint64_t declared = 0;
  if (!failed && length != answer.headers.end() && !answer.headers.count("content-encoding") &&
      !answer.headers.count("transfer-encoding") && answer.status != 204 && answer.status != 304 &&
      std::from_chars(length->second.data(), length->second.data() + length->second.size(),
                      declared)
              .ec == std::errc() &&
      answer.body.size() != declared) {
    return "body of " + std::to_string(answer.body.size()) + " bytes, declared " + length->second;
  }
  return "";
}

}  // namespace

std::string checkAnswerReader(const uint8_t* data, size_t size) {
  if (size < 2) return "";
  const uint64_t limit = uint64_t{1} << (data[0] % 24);
  const std::string stream(reinterpret_cast<const char*>(data) + 2, size - 2);
  Read whole = readSplit(stream, limit, 0);
  Read split = readSplit(stream, limit, data[1] | 1u);
  if (whole.ok != split.ok) {
    return std::string("read ") +
           (whole.ok ? "whole but refused split" : "split but refused whole");
  }
  if (!whole.ok) {
    bool known = whole.code == EN_MAIN_SERVICE_ERROR || whole.code == EN_FAIL_CONNECT ||
                 whole.code == ON_MEMORYSHORT;
    return known ? "" : "refused with code " + std::to_string(whole.code);
  }
  if (whole.answer.status != split.answer.status || whole.answer.body != split.answer.body ||
      whole.answer.headers != split.answer.headers) {
    return "the split changed the answer";
  }
  return checkAnswer(whole.answer, limit);
}

}  // namespace fuzz
}  // namespace orvex

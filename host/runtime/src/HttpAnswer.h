// The reading of one HTTP/1.1 answer from a byte stream, by Boost.Beast's response parser, with
// the codings undone: the stream may arrive split at any point; the answer is either read exactly
// or refused with an AnswerFailure that names its cause. No socket here: the caller feeds bytes.
//
// Rules beyond Beast's own framing (which KvHttp.h's outcome table sums up):
//   - interim (1xx) answers before the final one are skipped;
//   - a transfer or content coding other than gzip and identity is refused, as is "chunked"
//     anywhere but last among the transfer codings; gzip layers are inflated;
//   - the body, also inflated, may not exceed the body limit, nor the header the body limit
//     within [8 KiB, 64 KiB];
//   - a failed (non-2xx) answer keeps only the first kFailedBodyKept bytes of its body (inflated),
//     so that a hostile service cannot make a caller log megabytes; `bodyCut` says so.
//
// Not thread-safe; one reader per answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "orvex/host/Records.h"

namespace orvex {

// The part of a failed answer's body that is delivered.
constexpr size_t kFailedBodyKept = 4096;

// A fault of the answer, not of the transport: `code` is the ResultStatus code it stands for.
class AnswerFailure : public std::runtime_error {
 public:
  AnswerFailure(int32_t code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  int32_t code() const { return code_; }

 private:
  int32_t code_;
};

struct HttpAnswer {
  int status = 0;
  std::string reason;
  HeaderMap headers;       // names in lower case; a repeated header's values joined by ", "
  std::string body;        // codings undone
  bool bodyCut = false;    // a failed answer's body was cut to kFailedBodyKept bytes
  bool keepAlive = false;  // the connection may carry another exchange
};

class AnswerReader {
 public:
  explicit AnswerReader(uint64_t bodyLimit);
  ~AnswerReader();
  AnswerReader(const AnswerReader&) = delete;
  AnswerReader& operator=(const AnswerReader&) = delete;

  // The next bytes of the stream; true once the answer is complete (later bytes are not read).
  bool put(const char* data, size_t size);
  // The stream ended; fails unless that completes the answer.
  void putEof();
  // The complete answer with its codings undone.
  HttpAnswer take();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex

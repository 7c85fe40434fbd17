// Reads the requests of one connection out of its bytes as they arrive, with Beast's request
// parser. A head must end within kMaxHead bytes; a body of up to kMaxDroppedBody bytes with a
// Content-Length is read (the service reads none, but an unread one would be taken for the next
// request); a chunked or larger one is not waited for (it may never come), so the connection must
// end after the answer. A request to /_control/ may bring a body of up to `maxControlBody` bytes
// (a data set). Bytes after a request (pipelined ones) stay in the buffer for the next.
//
// Not thread-safe: one per connection, used by one thread at a time.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "RequestHandler.h"

namespace orvex {
namespace hqserver {

class RequestReader {
 public:
  static constexpr size_t kMaxHead = 16 * 1024;
  static constexpr uint64_t kMaxDroppedBody = 64 * 1024;

  explicit RequestReader(uint64_t maxControlBody = 0) : maxControlBody_(maxControlBody) {}

  enum class Step {
    NeedHead,  // more bytes of the head are needed
    NeedBody,  // the head is complete; more bytes of its body are needed
    Request,   // request() is complete; the next call starts the next request
    Refused    // not a request this service reads: answer 400 and end the connection
  };

  // Takes what it can from `buffer`, consuming the bytes it used.
  Step next(boost::beast::flat_buffer& buffer);
  // The request read, valid after Step::Request until the next call.
  const HttpRequest& request() const { return parser_->get(); }
  // Whether the request's body was left unread.
  bool bodyUnread() const { return bodyUnread_; }

 private:
  Step readHead(boost::beast::flat_buffer& buffer);

  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  const uint64_t maxControlBody_;
  bool inBody_ = false;
  bool bodyUnread_ = false;
};

}  // namespace hqserver
}  // namespace orvex

#include "RequestReader.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <limits>
#include <string_view>

namespace orvex {
namespace hqserver {

namespace http = boost::beast::http;

RequestReader::Step RequestReader::readHead(boost::beast::flat_buffer& buffer) {
  const std::string_view bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos && bytes.size() < kMaxHead) return Step::NeedHead;
  if (end == std::string_view::npos || end + 4 > kMaxHead) return Step::Refused;
  const size_t headSize = end + 4;
  // A body past its limit is not read (the connection ends after the answer), so the parser, which
  // would refuse its Content-Length as the head ends, is given no limit of its own.
  const size_t space = bytes.find(' ');
  const bool control = space < headSize && bytes.compare(space + 1, 10, "/_control/") == 0;
  const uint64_t limit = control ? std::max(maxControlBody_, kMaxDroppedBody) : kMaxDroppedBody;
  parser_.emplace();
  parser_->header_limit(kMaxHead);
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  boost::system::error_code ec;
  parser_->put(boost::asio::buffer(escapeControls(bytes.substr(0, headSize))), ec);
  buffer.consume(headSize);
  if (ec || !parser_->is_header_done()) return Step::Refused;
  const auto length = parser_->content_length();
  bodyUnread_ = parser_->chunked() || (length && *length > limit);
  if (bodyUnread_ || parser_->is_done()) return Step::Request;
  inBody_ = true;
  return next(buffer);
}

RequestReader::Step RequestReader::next(boost::beast::flat_buffer& buffer) {
  if (!inBody_) return readHead(buffer);
  boost::system::error_code ec;
  buffer.consume(parser_->put(buffer.data(), ec));
  if (ec && ec != http::error::need_more) return Step::Refused;
  if (!parser_->is_done()) return Step::NeedBody;
  inBody_ = false;
  return Step::Request;
}

}  // namespace hqserver
}  // namespace orvex

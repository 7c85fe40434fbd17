// Properties of the local service's request reading on an arbitrary byte stream from a client,
// split into pieces as a network might deliver it. The first input byte chooses the piece size;
// the rest is the stream.
#include <boost/asio/buffer.hpp>
#include <memory>
#include <string>
#include <vector>

#include "FuzzChecks.h"
#include "RequestHandler.h"
#include "RequestReader.h"
#include "hqserver/DataStore.h"
#include "hqserver/HqServer.h"

namespace orvex {
namespace fuzz {

namespace {

using hqserver::RequestReader;

hqserver::HqServer& server() {
  static hqserver::HqServer* instance = [] {
    auto store = std::make_shared<hqserver::DataStore>();
    store->add("A", "k", 10, 10, 1.5, "x");
    store->seal();
    return new hqserver::HqServer(hqserver::ServerOptions{},
                                  store);  // never started; lives for the process
  }();
  return *instance;
}

// What a connection would do with `stream` delivered in pieces of `piece` bytes: one line per
// request read (with what its handler answered), then how the connection ended.
struct Reading {
  std::vector<std::string> events;
  std::string broken;  // the first broken property
};

std::string describe(const hqserver::HttpRequest& request, bool bodyUnread) {
  std::string text = std::string(request.method_string()) + " " + std::string(request.target()) +
                     " " + std::to_string(request.version());
  for (const auto& field : request) {
    text += "|" + std::string(field.name_string()) + ":" + std::string(field.value());
  }
  return text + "|body " + request.body() + (bodyUnread ? "|unread" : "");
}

// The handler's reply to a request read: an answer that ends the connection when it must.
std::string checkReply(const hqserver::HttpRequest& request, bool bodyUnread) {
  hqserver::Reply reply = hqserver::RequestHandler(server()).handle(request, bodyUnread);
  if (reply.kind != hqserver::Reply::Kind::Answer) return "no fault rule, yet not an answer";
  const unsigned status = reply.answer.result_int();
  if (status != 200 && status != 400 && status != 404 && status != 405) {
    return "an answer other than 200, 400, 404 and 405: " + std::to_string(status);
  }
  if (reply.answer.keep_alive() && (bodyUnread || !request.keep_alive())) {
    return "kept alive after an unread body or a request to close";
  }
  return "";
}

Reading read(const std::string& stream, size_t piece) {
  Reading out;
  RequestReader reader;
  boost::beast::flat_buffer buffer;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const std::string part = stream.substr(at, piece);
    buffer.commit(boost::asio::buffer_copy(buffer.prepare(part.size()), boost::asio::buffer(part)));
    for (;;) {
      const RequestReader::Step step = reader.next(buffer);
      if (step == RequestReader::Step::Refused) {
        out.events.push_back("refused");
        return out;
      }
      if (step == RequestReader::Step::NeedHead && buffer.size() >= RequestReader::kMaxHead) {
        out.broken = "a head past the limit is not refused";
      }
      if (step != RequestReader::Step::Request) break;
      const hqserver::HttpRequest& request = reader.request();
      out.events.push_back(describe(request, reader.bodyUnread()));
      if (out.broken.empty()) out.broken = checkReply(request, reader.bodyUnread());
      if (reader.bodyUnread() || !request.keep_alive()) {
        out.events.push_back("closed after the answer");
        return out;
      }
    }
  }
  out.events.push_back(buffer.size() > 0 ? "waiting" : "idle");
  return out;
}

// Control characters of header values pass the parser escaped and come back unchanged.
std::string checkEscapes(const std::string& text) {
  std::string value;
  for (char c : text) {
    if (c != '\r' && c != '\n') value += c;
  }
  const std::string escaped = hqserver::escapeControls("GET / HTTP/1.1\r\nv: " + value);
  const size_t start = escaped.find("\nv: ") + 4;
  if (hqserver::restoreControls(std::string_view(escaped).substr(start)) != value) {
    return "a header value does not come back from its escaped form";
  }
  return "";
}

}  // namespace

std::string checkServiceWire(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const size_t piece = 1 + data[0] % 64;
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Reading whole = read(stream, stream.size() + 1);
  if (!whole.broken.empty()) return whole.broken;
  const Reading pieces = read(stream, piece);
  if (!pieces.broken.empty()) return pieces.broken;
  if (pieces.events != whole.events) {
    return "read in pieces of " + std::to_string(piece) + " bytes, the stream gives other requests";
  }
  return checkEscapes(stream);
}

}  // namespace fuzz
}  // namespace orvex

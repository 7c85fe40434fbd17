// One HTTP request of the service: routing, fault injection, access checks, the answer, pacing
// header and the request log line. Apart from the connection: it gets a request whose head (and
// body, when read) has arrived and returns the reply for the connection to write. Made per
// request; internal to the library.
#pragma once

#include <Poco/Net/NameValueCollection.h>
#include <Poco/URI.h>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "hqserver/FaultInjector.h"
#include "hqserver/HqServer.h"
#include "hqserver/QueryService.h"

namespace orvex {
namespace hqserver {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// What the connection writes back. A hostile framing is bytes written as they stand, after which
// the connection ends; so does it after a dropped request and an answer that is not kept alive.
struct Reply {
  enum class Kind {
    Answer,  // `answer`
    Raw,     // `raw`, one byte every `gap` when a gap is set, then `endless` blocks if asked
    Drop     // nothing: the connection is shut down unanswered
  };
  Kind kind = Kind::Answer;
  HttpResponse answer;
  std::string raw;
  std::chrono::milliseconds gap{0};
  bool endless = false;  // 64 KiB blocks after `raw`, until the client or the service gives up
};

class RequestHandler {
 public:
  explicit RequestHandler(HqServer& server) : server_(server) {}
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  // `bodyUnread`: the request's body was not waited for, so the connection cannot carry another
  // request. Never throws: an unexpected failure is a 500.
  Reply handle(const HttpRequest& request, bool bodyUnread);

 private:
  Reply serve(const HttpRequest& request);
  // Applies a fault; a reply when the request is finished with it (answered or dropped).
  bool inject(const FaultRule& rule, const std::string& path,
              const Poco::URI::QueryParameters& params, const HttpRequest& request, Reply& reply);
  // `answer` with a hostile framing, written straight to the socket before the connection ends.
  Reply hostile(const FaultRule& rule, const Answer& answer, const HttpRequest& request);
  Answer control(const std::string& path, const Poco::URI::QueryParameters& params,
                 const std::string& body);
  // /_control/reset: the settings as command-line options, the data as CSV text (none: the data
  // the service started with).
  Answer reset(const Poco::URI::QueryParameters& params, const std::string& csv);
  Reply send(Answer answer, const HttpRequest& request);
  Reply drop(const HttpRequest& request);
  // Whether the request gets a line in the request log.
  bool logs() const;

  HqServer& server_;
  std::shared_ptr<HqServer::Served> served_;  // what this request is answered from
  Poco::Net::NameValueCollection headers_;    // of the request, for the checks and the log
  std::string fault_;                         // name of the fault injected, for the log
  bool bodyUnread_ = false;
  bool capsHeaders_ = false;
};

// Clients do send control characters in header values, which Beast's parser refuses: they pass
// through it escaped as two bytes of obs-text (0xFF and the byte plus 0x80; 0xFF itself as
// 0xFF 0xFE), escaped in a request head's header lines and restored in each value.
std::string escapeControls(std::string_view head);
std::string restoreControls(std::string_view value);

// Whether an Accept-Encoding value asks for gzip: named (or "*") with a quality above 0.
bool acceptsGzip(const std::string& acceptEncoding);

}  // namespace hqserver
}  // namespace orvex

/*
 * Turns one parsed HTTP request into a Reply for the connection. It unescapes header values,
 * counts the request, and routes it to the control endpoints, to fault injection, to
 * authentication, and finally to the QueryService of the current served state. send() builds every
 * normal response (Date, pacing and answer headers, optional gzip, framing) and logs it first.
 * drop() and hostile() make replies that close the connection or carry deliberately broken raw
 * bytes. A RequestHandler keeps per-request state (headers_, served_, fault_, capsHeaders_,
 * bodyUnread_), so handle() is its entry point.
 */
#include "RequestHandler.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>
#include <rapidjson/stringbuffer.h>
#include <libdeflate.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <charconv>
#include <cstdio>
#include <memory>
#include <new>
#include <sstream>

#include "hqserver/CsvLoader.h"
#include "hqserver/HqServer.h"

namespace orvex {
namespace hqserver {

namespace http = boost::beast::http;

namespace {

const char kControlPrefix[] = "/_control/";
// Not a record line (no commas, no number) and not JSON: every reader refuses it.
const char kGarbage[] = "\x01\x7f<garbage>\xff\xfe not a record\n";

Answer plain(int status, const std::string& message) {
  Answer a;
  a.status = status;
  a.body = message + "\n";
  return a;
}

// How long a delay fault waits: its own time, or just past what the client said it would wait.
int delayOf(const FaultRule& rule, const Poco::Net::NameValueCollection& headers) {
  // Example: with no delay of its own, "Request-Timeout: 2000" waits 2500 ms. A missing, malformed
  // or out-of-range value (outside 0 to 600000) counts as 1000, so the wait is 1500 ms.
  if (rule.delayMs >= 0) return rule.delayMs;
  const std::string text = headers.get("Request-Timeout", "");
  int timeout = 1000;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), timeout);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || timeout < 0 ||
      timeout > 600000) {
    timeout = 1000;
  }
  return timeout + 500;
}

// Answers at least this large are compressed for clients that accept gzip.
constexpr size_t kGzipFrom = 1024;

std::string gzip(const std::string& body) {
  // Level 1: answers are records on a fast link, where speed matters more than the last bytes.
  // libdeflate compresses several times faster than zlib's stream; one compressor per thread.
  using Compressor = std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)>;
  // Each thread allocates its compressor once and reuses it for every later answer on that thread.
  thread_local const Compressor compressor(libdeflate_alloc_compressor(1),
                                           libdeflate_free_compressor);
  if (!compressor) throw std::bad_alloc();
  // The buffer starts at libdeflate's worst-case bound and is then shrunk to the bytes actually
  // written.
  std::string out(libdeflate_gzip_compress_bound(compressor.get(), body.size()), '\0');
  out.resize(libdeflate_gzip_compress(compressor.get(), body.data(), body.size(), out.data(),
                                      out.size()));
  return out;
}

// The paging headers as a server that capitalises names would send them.
std::string capitalised(const std::string& name) {
  static const std::pair<const char*, const char*> names[] = {
      {"page", "Page"},
      {"islast", "IsLast"},
      {"relationmtm", "RelationMtm"},
      {"namemaxmtm", "NameMaxMtm"},
      {"kv_reqwait_msec", "Kv_ReqWait_Msec"}};
  for (const auto& [lower, caps] : names) {
    if (name == lower) return caps;
  }
  return name;
}

std::string reason(int status) {
  return std::string(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status))));
}

// The status line and headers of `answer`, with `framing` as its length header.
std::string rawHead(const Answer& answer, const std::string& framing) {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                     "\r\nContent-Type: " + answer.contentType + "\r\n";
  for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
  // Every raw head ends with "Connection: close", so the connection ends after these bytes.
  return head + framing + "\r\nConnection: close\r\n\r\n";
}

std::string hex(size_t n) {
  char text[32];
  // Lowercase hex without a prefix, as a chunk size line expects: 255 gives "ff".
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

}  // namespace

// Leaves the first line (the request or status line) as it is and escapes the rest; with no
// newline the text is returned unchanged. 0xff becomes 0xff 0xfe, and a control byte other than
// tab, CR or LF (or 0x7f) becomes 0xff followed by the byte plus 0x80, so 0x01 becomes 0xff 0x81.
std::string escapeControls(std::string_view head) {
  std::string out;
  out.reserve(head.size());
  const size_t fields = std::min(head.find('\n'), head.size());
  out.append(head.substr(0, fields));
  for (char c : head.substr(fields)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0xff) {
      out += "\xff\xfe";
    } else if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7f) {
      out += '\xff';
      out += static_cast<char>(byte + 0x80);
    } else {
      out += c;
    }
  }
  return out;
}

std::string restoreControls(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // A lone 0xff at the very end is kept as it is. Otherwise the pair is undone: 0xff 0xfe gives
    // back 0xff, and 0xff 0x81 gives back 0x01.
    if (value[i] != '\xff' || i + 1 == value.size()) {
      out += value[i];
    } else {
      const auto next = static_cast<unsigned char>(value[++i]);
      out += static_cast<char>(next == 0xfe ? 0xff : next - 0x80);
    }
  }
  return out;
}

bool acceptsGzip(const std::string& acceptEncoding) {
  // gzip named explicitly wins over "*". Example: "gzip;q=0, *" refuses gzip, while "br, *;q=1"
  // accepts it.
  int gzip = -1, any = -1;  // -1: not named; 0: refused; 1: accepted
  for (const auto& [coding, params] : http::ext_list(acceptEncoding)) {
    int accepted = 1;
    for (const auto& [name, q] : params) {
      // qvalue: "0", "0.", "0.0"... is zero; anything else a client sends is taken as above.
      if (boost::beast::iequals(name, "q") && !q.empty() && q[0] == '0' &&
          q.find_first_not_of("0.", 1) == q.npos && q.find('.', q.find('.') + 1) == q.npos) {
        accepted = 0;
      }
    }
    if (boost::beast::iequals(coding, "gzip") || boost::beast::iequals(coding, "x-gzip")) {
      gzip = accepted;
    } else if (coding == "*") {
      any = accepted;
    }
  }
  return gzip >= 0 ? gzip == 1 : any == 1;
}

Reply RequestHandler::handle(const HttpRequest& request, bool bodyUnread) {
  // served_ is taken at the start, so the whole request uses one served state even if a reset
  // happens during it. logs() compares against it later.
  bodyUnread_ = bodyUnread;
  served_ = server_.served();
  // Nothing may escape into the connection: a client must always get an answer.
  try {
    for (const auto& field : request) {
      headers_.add(std::string(field.name_string()),
                   restoreControls({field.value().data(), field.value().size()}));
    }
    return serve(request);
  } catch (const Poco::Exception& e) {
    return send(plain(500, "internal error: " + e.displayText()), request);
  } catch (const std::exception& e) {
    return send(plain(500, std::string("internal error: ") + e.what()), request);
  }
}

Reply RequestHandler::serve(const HttpRequest& request) {
  const std::string target(request.target());
  Poco::URI uri;
  Poco::URI::QueryParameters params;
  try {
    uri = Poco::URI(target);
    params = uri.getQueryParameters();
  } catch (const Poco::Exception& e) {
    // An unparsable target is still counted, under the empty path.
    server_.countRequest("");
    return send(plain(400, "malformed request URI: " + e.message()), request);
  }
  const std::string path = uri.getPath();
  server_.countRequest(path);

  // Control paths are served only when the control option is set; otherwise they fall through and
  // get 404 as unknown endpoints.
  if (path.rfind(kControlPrefix, 0) == 0 && server_.options_.control) {
    return send(control(path, params, request.body()), request);
  }
  // Unknown paths get 404 before the method is checked, so a POST to an unknown path gets 404, not
  // 405.
  if (!QueryService::knows(path)) return send(plain(404, "no such endpoint: " + path), request);
  if (request.method() != http::verb::get) {
    Answer a = plain(405, "only GET is served");
    a.headers.emplace_back("Allow", "GET");
    return send(a, request);
  }
  // Faults are drawn before authentication, so a rule fires even for a request that would fail
  // authentication.
  if (auto rule = server_.faults_.next(path)) {
    Reply reply;
    if (inject(*rule, path, params, request, reply)) return reply;
  }
  const std::string method(request.method_string());
  // An empty body is passed in because only GET gets this far.
  AuthResult auth = served_->auth.check(method, uri, headers_, "");
  if (!auth.ok()) return send(plain(auth.status, auth.message), request);
  return send(served_->query.handle(path, params), request);
}

bool RequestHandler::inject(const FaultRule& rule, const std::string& path,
                            const Poco::URI::QueryParameters& params, const HttpRequest& request,
                            Reply& reply) {
  // Returns true once `reply` is final. Delay (when the pause completes) and CapsHeaders return
  // false, so the request goes on to the normal path with that effect applied.
  fault_ = FaultRule::kindName(rule.kind);
  switch (rule.kind) {
    case FaultRule::Kind::Status:
      reply =
          send(plain(rule.code, "injected fault: status " + std::to_string(rule.code)), request);
      return true;
    case FaultRule::Kind::Garbage: {
      Answer a;
      a.contentType = "application/octet-stream";
      a.body.assign(kGarbage, sizeof kGarbage - 1);
      reply = send(a, request);
      return true;
    }
    case FaultRule::Kind::Close:
      reply = drop(request);
      return true;
    case FaultRule::Kind::Answer: {
      Answer a;
      a.status = rule.code;
      a.body = rule.body;
      a.headers = rule.headers;
      reply = send(a, request);
      return true;
    }
    case FaultRule::Kind::Delay:
      // When pause returns false, the connection is dropped instead of answered.
      if (!server_.pause(delayOf(rule, headers_))) {
        reply = drop(request);
        return true;
      }
      return false;  // late, but answered normally
    case FaultRule::Kind::CapsHeaders:
      capsHeaders_ = true;
      return false;
    case FaultRule::Kind::ChunkedCut:
    case FaultRule::Kind::BadChunk:
    case FaultRule::Kind::Drip:
    case FaultRule::Kind::Endless:
      reply = hostile(rule, served_->query.handle(path, params), request);
      return true;
  }
  return false;
}

Reply RequestHandler::hostile(const FaultRule& rule, const Answer& answer,
                              const HttpRequest& request) {
  const std::string& body = answer.body;
  // Starting from drop() writes the log line with status 0; the kind is then changed to Raw so the
  // bytes below are sent.
  Reply reply = drop(request);
  reply.kind = Reply::Kind::Raw;
  switch (rule.kind) {
    case FaultRule::Kind::ChunkedCut: {
      // An empty first chunk would be the final one: then the cut comes before any chunk.
      const size_t half = body.size() / 2;
      reply.raw = rawHead(answer, "Transfer-Encoding: chunked");
      // Example: a 10-byte body sends one chunk "5\r\n" with its first 5 bytes, and no terminating
      // zero chunk. An empty or one-byte body sends only the head.
      if (half > 0) reply.raw += hex(half) + "\r\n" + body.substr(0, half) + "\r\n";
      break;
    }
    case FaultRule::Kind::BadChunk:
      // "zz" is not a hex chunk size, so the chunk framing cannot be parsed from its first line.
      reply.raw = rawHead(answer, "Transfer-Encoding: chunked") + "zz\r\n" + body + "\r\n0\r\n\r\n";
      break;
    case FaultRule::Kind::Drip:
      reply.raw = rawHead(answer, "Content-Length: " + std::to_string(body.size())) + body;
      // A complete, correctly framed answer whose gap is the rule's delay, or 1000 ms when it has
      // none.
      reply.gap = std::chrono::milliseconds(rule.delayMs >= 0 ? rule.delayMs : 1000);
      break;
    default:  // Endless: until the client goes away or the service stops
      // The announced length is never reached; the endless flag marks the reply to keep going.
      reply.raw = rawHead(answer, "Content-Length: 1000000000000");
      reply.endless = true;
  }
  return reply;
}

Answer RequestHandler::control(const std::string& path, const Poco::URI::QueryParameters& params,
                               const std::string& body) {
  // The part after "/_control/", so "/_control/reset" gives "reset".
  const std::string what = path.substr(sizeof kControlPrefix - 1);
  if (what == "reset") return reset(params, body);
  if (what == "log") {
    if (!server_.log_) return plain(409, "no request log: start with --request-log");
    Answer a;
    a.body = server_.log_->text();
    return a;
  }
  if (what == "fault") {
    std::string error;
    auto rule = FaultRule::parse(params, error);
    if (!rule) return plain(400, error);
    server_.faults_.add(*rule);
    return plain(200, rule->toString());
  }
  if (what == "clear") {
    server_.faults_.clear();
    return plain(200, "cleared");
  }
  if (what == "wait") {
    // The first "msec" parameter that parses fully as an int wins. Other names and malformed
    // values are skipped, and if none parse the answer is 400.
    for (const auto& [name, value] : params) {
      int msec = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), msec);
      if (name == "msec" && !value.empty() && ec == std::errc() &&
          ptr == value.data() + value.size()) {
        server_.setWaitMsec(msec);
        return plain(200, "wait " + std::to_string(msec));
      }
    }
    return plain(400, "wait needs msec=<integer>");
  }
  if (what == "stats") {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("total");
    w.Uint64(server_.totalRequests());
    w.Key("faultsFired");
    w.Uint64(server_.faults_.fired());
    w.Key("requests");
    w.StartObject();
    {
      // countMutex_ is held only while the per-path counts are copied into the JSON.
      std::lock_guard<std::mutex> lock(server_.countMutex_);
      for (const auto& [p, n] : server_.counts_) {
        w.Key(p.c_str(), static_cast<rapidjson::SizeType>(p.size()));
        w.Uint64(n);
      }
    }
    w.EndObject();
    w.EndObject();
    Answer a;
    a.contentType = "application/json";
    a.body.assign(buffer.GetString(), buffer.GetSize());
    return a;
  }
  return plain(404, "no such control: " + path);
}

Answer RequestHandler::reset(const Poco::URI::QueryParameters& params, const std::string& csv) {
  // Read as the command line, so that each setting is checked as there.
  std::vector<std::string> args{"reset"};
  // Each allowed parameter becomes "--name=value" for parseCommandLine, so "page-size=50" is
  // checked as "--page-size=50". Any other name refuses the whole reset.
  for (const auto& [name, value] : params) {
    if (name != "token" && name != "key" && name != "secret" && name != "page-size" &&
        name != "name" && name != "wait-msec" && name != "fault") {
      return plain(
          400, "reset takes token, key, secret, page-size, name, wait-msec and fault, not " + name);
    }
    args.push_back("--" + name + "=" + value);
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  if (line.action != CommandLine::Action::Run) return plain(400, line.text);
  std::shared_ptr<DataStore> store;
  // An empty body passes a null store to server_.reset. A non-empty one must load fully as CSV and
  // is sealed before use.
  if (!csv.empty()) {
    store = std::make_shared<DataStore>();
    std::istringstream in(csv);
    std::string error;
    if (!CsvLoader::load(in, "data", *store, error)) return plain(400, error);
    store->seal();
  }
  server_.reset(line.options, std::move(store));
  return plain(200, "reset");
}

Reply RequestHandler::send(Answer answer, const HttpRequest& request) {
  Reply reply;
  HttpResponse& response = reply.answer;
  response.version(request.version());
  response.result(static_cast<unsigned>(answer.status));
  response.set(http::field::date, Poco::DateTimeFormatter::format(
                                      Poco::Timestamp(), Poco::DateTimeFormat::HTTP_FORMAT));
  response.set(http::field::content_type, answer.contentType);
  // Keep-alive is turned off when the body was left unread, so those unread bytes are not taken as
  // the start of the next request.
  response.keep_alive(request.keep_alive() && !bodyUnread_);
  // The answer's own headers go last: an injected answer may override the pacing header.
  const int wait = server_.waitMsec();
  // A negative wait leaves the pacing header out.
  if (wait >= 0) {
    response.set(capsHeaders_ ? capitalised("kv_reqwait_msec") : "kv_reqwait_msec",
                 std::to_string(wait));
  }
  for (const auto& [name, value] : answer.headers) {
    response.set(capsHeaders_ ? capitalised(name) : name, value);
  }
  // Logged before sending, so the line is there by the time the client has the answer.
  if (logs()) {
    server_.log_->write(std::string(request.method_string()), std::string(request.target()),
                        headers_, answer.status, answer.body.size(), fault_);
  }
  // Only answers of at least 1 KiB are compressed, and only when Accept-Encoding allows gzip.
  if (answer.body.size() >= kGzipFrom &&
      acceptsGzip(std::string(request[http::field::accept_encoding]))) {
    response.set(http::field::content_encoding, "gzip");
    response.body() = gzip(answer.body);
  } else {
    response.body() = std::move(answer.body);
  }
  const unsigned status = response.result_int();
  // For 1xx, 204 and 304 the length is set by hand, because prepare_payload would refuse a body
  // that a fault rule gave these statuses.
  if (status / 100 == 1 || status == 204 || status == 304) {
    // A fault rule may give these a body; Beast would refuse to frame one.
    response.content_length(response.body().size());
  } else {
    response.prepare_payload();
  }
  return reply;
}

bool RequestHandler::logs() const {
  // A reset empties the log: a request from before it (a delayed one) stays out of the new one.
  return server_.log_ && served_ == server_.served();
}

Reply RequestHandler::drop(const HttpRequest& request) {
  if (logs()) {
    server_.log_->write(std::string(request.method_string()), std::string(request.target()),
                        headers_, 0, 0, fault_);
  }
  Reply reply;
  reply.kind = Reply::Kind::Drop;
  return reply;
}

}  // namespace hqserver
}  // namespace orvex

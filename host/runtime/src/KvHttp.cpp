// KvHttp: one keep-alive HTTP/1.1 session (http or https) over one plain or TLS socket, whose
// answers an AnswerReader reads.
//
// The session owns one connection and reuses it for every request; it reconnects after a failure,
// after the server closed it, and after the "Keep-Alive" idle time. The time left of the exchange
// is set on the socket before each connect, read and write, so a server that answers slowly or
// drips bytes cannot stretch it past its deadline; this needs no watchdog thread per session,
// which matters in the host's 32-bit process. TLS contexts are shared by every session with the
// same settings (made once, under a mutex); the certificate error of a failed handshake is
// recorded per thread, so that the failure can name its cause. Not thread-safe: the pool hands a
// session to one caller at a time.
#include "orvex/runtime/KvHttp.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/X509Certificate.h>
#include <Poco/URI.h>
#include <log4cxx/logger.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/beast/core/string.hpp>
#include <charconv>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "HttpAnswer.h"
#include "orvex/runtime/Environment.h"
#include "orvex/runtime/RetryPolicy.h"

namespace orvex {
namespace {

using boost::beast::iequals;
using Clock = std::chrono::steady_clock;

constexpr const char* kRequestTimeoutHeader = "Request-Timeout";
constexpr int64_t kDefaultTimeoutMs = 60000;
// Socket time-outs end up as 32-bit millisecond counts on some platforms.
constexpr int64_t kMaxTimeoutMs = std::numeric_limits<int32_t>::max();
constexpr int64_t kDefaultMaxBody = 64 << 20;

const log4cxx::LoggerPtr& sessionLogger() {
  static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("HttpSession");
  return logger;
}

// How far an attempt got, which decides whether it may be resent.
struct AttemptTrace {
  bool answerStarted = false;
  bool timedOut = false;
};

constexpr size_t kBufferSize = 16 * 1024;

// A server that closed the connection must give an error, not a SIGPIPE that ends the process.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// How a TLS connection checks the server: against the system's CAs plus `caFile` (a PEM file,
// may be empty), with the host name checked, unless `verify` is false.
struct Tls {
  std::string caFile;
  bool verify = true;
};

thread_local std::string tlsVerifyError;

int recordVerifyError(int ok, X509_STORE_CTX* store) {
  if (!ok) tlsVerifyError = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
  return ok;
}

// One context per (CA file, verify) pair, shared by all connections of the process.
Poco::Net::Context::Ptr tlsContext(const Tls& tls) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, bool>, Poco::Net::Context::Ptr> contexts;
  std::lock_guard<std::mutex> lock(mutex);
  Poco::Net::Context::Ptr& context = contexts[{tls.caFile, tls.verify}];
  if (context.isNull()) {
    auto mode = tls.verify ? Poco::Net::Context::VERIFY_RELAXED : Poco::Net::Context::VERIFY_NONE;
    context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", tls.caFile, mode,
                                     9, /*loadDefaultCAs=*/true);
    // The host name is checked after the handshake, without DNS look-ups (see certificateNames).
    context->enableExtendedCertificateVerification(false);
    if (tls.verify) SSL_CTX_set_verify(context->sslContext(), SSL_VERIFY_PEER, recordVerifyError);
  }
  return context;
}

bool certificateNames(const Poco::Net::X509Certificate& certificate, const std::string& host) {
  X509* x509 = const_cast<X509*>(certificate.certificate());
  Poco::Net::IPAddress ip;
  if (Poco::Net::IPAddress::tryParse(host, ip))
    return X509_check_ip_asc(x509, host.c_str(), 0) == 1;
  return X509_check_host(x509, host.data(), host.size(), 0, nullptr) == 1;
}

[[noreturn]] void tlsStalled() {
  throw AnswerFailure(TIMEOUT,
                      "TLS handshake stalled: the server did not complete it within the time-out");
}

Poco::Timespan timeLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  // Some platforms read a zero socket time-out as "wait for ever".
  if (left.count() <= 0) throw Poco::TimeoutException("exchange deadline passed");
  return Poco::Timespan(left.count());
}

bool hasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

// Reads option `name` into `out` when it is there; false when it holds another type.
template <class T>
bool readOption(const SessionOptions& options, const char* name, T& out) {
  auto it = options.find(name);
  if (it == options.end()) return true;
  const T* value = boost::any_cast<T>(&it->second);
  if (value != nullptr) out = *value;
  return value != nullptr;
}

// The millisecond value of "Request-Timeout", clamped to [1, kMaxTimeoutMs]; 0 when absent,
// unreadable or not positive.
int64_t requestTimeoutMs(const HeaderMap& headers) {
  auto it = headers.find(kRequestTimeoutHeader);
  if (it == headers.end()) return 0;
  std::string_view text = it->second;
  int64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec == std::errc::result_out_of_range && !text.empty() && text[0] != '-') return kMaxTimeoutMs;
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return 0;
  return std::min(ms, kMaxTimeoutMs);
}

ResultStatus statusOf(int status, const std::string& reason, bool bodyCut) {
  if (status >= 200 && status < 300) return ResultStatus();
  int32_t code = EN_MAIN_SERVICE_ERROR;
  if (status == 401) code = EN_TokenErr;
  if (status == 403) code = EN_FORBIDDEN;
  std::string message = "HTTP " + std::to_string(status) + " " + reason;
  if (bodyCut) message += " (body cut to its first " + std::to_string(kFailedBodyKept) + " bytes)";
  return ResultStatus(code, message);
}

bool configFlag(const std::string& key) {
  std::string value = vantor::Environment::instance().getValue(key, "true");
  return !(value == "false" || value == "0" || value == "no" || value == "off");
}

}  // namespace

struct KvHttp::Impl {
  explicit Impl(const SessionOptions& options) : buffer_(kBufferSize) {
    config_ = readOptions(options);
  }

  ResultStatus exchange(const std::string& method, const std::string& pathAndQuery,
                        const HeaderMap& headers, const std::string* body, std::string& rsp,
                        HeaderMap* rspHeaders);

 private:
  ResultStatus readOptions(const SessionOptions& options);
  ResultStatus readAddress(const std::string& host);
  ResultStatus buildRequest(const std::string& method, const std::string& pathAndQuery,
                            const HeaderMap& headers, const std::string* body);
  ResultStatus attempt(Clock::time_point deadline, std::string& rsp, HeaderMap* rspHeaders,
                       AttemptTrace& trace);
  void record(const std::string& method, const std::string& pathAndQuery,
              const ResultStatus& status, size_t bodyBytes) const;
  // The connection. Failures are thrown: AnswerFailure for framing, size and certificate faults,
  // Poco exceptions for the transport (Poco::TimeoutException once the deadline has passed).
  void open(Clock::time_point deadline);
  void openTls(Clock::time_point deadline);
  void close();
  void send(Clock::time_point deadline);
  size_t receive(Clock::time_point deadline);
  HttpAnswer readAnswer(Clock::time_point deadline);

  ResultStatus config_;  // not OK when the options cannot make a session
  std::string host_;
  uint16_t port_ = 0;
  std::string address_;  // host:port, for messages
  std::string hostHeader_;
  std::string basePath_;  // the address's path without a trailing "/", put before every path
  std::optional<Tls> tls_;
  std::chrono::milliseconds keepAlive_{0};
  bool recordLog_ = false;
  bool gzip_ = true;
  uint64_t maxBody_ = kDefaultMaxBody;
  int64_t timeoutMs_ = kDefaultTimeoutMs;
  Poco::Net::StreamSocket socket_;
  bool open_ = false;
  bool answerStarted_ = false;  // a byte of an answer arrived since the last send()
  std::vector<char> buffer_;
  Clock::time_point lastUsed_;
  std::string request_;
  int lastHttpStatus_ = 0;
};

ResultStatus KvHttp::Impl::readOptions(const SessionOptions& options) {
  std::string host;
  if (!options.count("Host") || !readOption(options, "Host", host)) {
    return ResultStatus(INVALID_FRONTADDRESS, "session option \"Host\" is missing or not a string");
  }
  ResultStatus status = readAddress(host);
  if (!status.ok()) return status;
  OptKeepAlive keepAlive;
  if (!readOption(options, "Keep-Alive", keepAlive)) {
    return ResultStatus(INVALID_PARAM, "session option \"Keep-Alive\" is not an OptKeepAlive");
  }
  if (keepAlive.value > 0) keepAlive_ = std::chrono::milliseconds(keepAlive.value);
  if (!readOption(options, "Record-Log", recordLog_)) {
    return ResultStatus(INVALID_PARAM, "session option \"Record-Log\" is not a bool");
  }
  int64_t maxBody = kDefaultMaxBody;
  if (!readOption(options, "Max-Body-Size", maxBody) || maxBody <= 0) {
    return ResultStatus(INVALID_PARAM,
                        "session option \"Max-Body-Size\" is not a positive int64_t");
  }
  maxBody_ = static_cast<uint64_t>(maxBody);
  gzip_ = configFlag("http_gzip");
  return ResultStatus();
}

ResultStatus KvHttp::Impl::readAddress(const std::string& host) {
  if (host.find("://") == std::string::npos) {
    return ResultStatus(INVALID_FRONTADDRESS,
                        "service address \"" + host + "\" is not a URL like http://host:port");
  }
  Poco::URI uri;
  try {
    uri = Poco::URI(host);
  } catch (const Poco::Exception& e) {
    return ResultStatus(INVALID_FRONTADDRESS,
                        "service address \"" + host + "\" cannot be parsed: " + e.displayText());
  }
  if (uri.getScheme() != "http" && uri.getScheme() != "https") {
    return ResultStatus(NOT_SUPPORT, "scheme \"" + uri.getScheme() + "\" of \"" + host +
                                         "\" is not supported; only http and https are");
  }
  if (uri.getHost().empty()) {
    return ResultStatus(INVALID_FRONTADDRESS, "service address \"" + host + "\" has no host");
  }
  if (uri.getScheme() == "https") {
    const vantor::Environment& config = vantor::Environment::instance();
    tls_ = Tls{config.getValue("tls_ca_file", ""), configFlag("tls_verify")};
  }
  host_ = uri.getHost();
  port_ = uri.getPort();
  address_ = host_ + ":" + std::to_string(port_);
  hostHeader_ = uri.getAuthority();
  basePath_ = uri.getPath();
  while (!basePath_.empty() && basePath_.back() == '/') basePath_.pop_back();
  return ResultStatus();
}

ResultStatus KvHttp::Impl::exchange(const std::string& method, const std::string& pathAndQuery,
                                    const HeaderMap& headers, const std::string* body,
                                    std::string& rsp, HeaderMap* rspHeaders) {
  rsp.clear();
  if (rspHeaders != nullptr) rspHeaders->clear();
  if (!config_.ok()) return config_;
  ResultStatus status = buildRequest(method, pathAndQuery, headers, body);
  if (!status.ok()) return status;

  int64_t ms = requestTimeoutMs(headers);
  timeoutMs_ = ms > 0 ? ms : kDefaultTimeoutMs;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
  if (open_ && keepAlive_.count() > 0 && Clock::now() - lastUsed_ > keepAlive_) close();
  const bool reused = open_;
  AttemptTrace trace;
  status = attempt(deadline, rsp, rspHeaders, trace);
  // The server may have closed an idle kept-alive connection: resend once on a new one, at once,
  // but only if nothing came back, and never after a time-out (the server may be working on it).
  static const RetryPolicy resend(1, RetryPolicy::Backoff{});
  const bool lostIdle = reused && !trace.answerStarted && !trace.timedOut;
  if (!status.ok() &&
      resend.shouldRetry(lostIdle ? FailureKind::kRetryable : FailureKind::kFinal, 1)) {
    status = attempt(deadline, rsp, rspHeaders, trace);
  }
  record(method, pathAndQuery, status, rsp.size());
  return status;
}

ResultStatus KvHttp::Impl::buildRequest(const std::string& method, const std::string& pathAndQuery,
                                        const HeaderMap& headers, const std::string* body) {
  if (hasLineBreak(pathAndQuery) || pathAndQuery.find(' ') != std::string::npos) {
    return ResultStatus(INVALID_PARAM, "request path contains a blank or a line break");
  }
  for (const auto& header : headers) {
    if (header.first.empty() || hasLineBreak(header.first) || hasLineBreak(header.second)) {
      // Only the name is shown: the value may be a credential.
      std::string name = header.first.substr(0, header.first.find_first_of("\r\n"));
      return ResultStatus(INVALID_PARAM,
                          "request header \"" + name + "\" is empty or contains a line break");
    }
  }
  request_ = method + " " + basePath_;
  if (pathAndQuery.empty() || pathAndQuery[0] != '/') request_ += '/';
  request_ += pathAndQuery + " HTTP/1.1\r\nHost: " + hostHeader_ + "\r\n";
  bool acceptSet = false;
  for (const auto& [name, value] : headers) {
    if (iequals(name, "Host") || iequals(name, "Content-Length")) continue;
    acceptSet = acceptSet || iequals(name, "Accept-Encoding");
    request_ += name + ": " + value + "\r\n";
  }
  if (gzip_ && !acceptSet) request_ += "Accept-Encoding: gzip\r\n";
  if (body != nullptr) request_ += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  request_ += "\r\n";
  if (body != nullptr) request_ += *body;
  return ResultStatus();
}

void KvHttp::Impl::open(Clock::time_point deadline) {
  if (open_) return;
  Poco::Net::StreamSocket plain;
  plain.connect(Poco::Net::SocketAddress(host_, port_), timeLeft(deadline));
  plain.setNoDelay(true);
  socket_ = plain;
  if (tls_) openTls(deadline);
  open_ = true;
  if (tls_ && !tls_->verify) {
    LOG4CXX_WARN(sessionLogger(),
                 "TLS certificate of " << address_ << " not verified (tls_verify=false)");
  }
}

void KvHttp::Impl::openTls(Clock::time_point deadline) {
  Poco::Timespan left = timeLeft(deadline);
  socket_.setReceiveTimeout(left);
  socket_.setSendTimeout(left);
  tlsVerifyError.clear();
  Poco::Net::SecureStreamSocket secure;
  try {
    // Sends the host name (SNI) and shakes hands; a handshake read that timed out leaves the
    // handshake unfinished without an exception.
    secure = Poco::Net::SecureStreamSocket::attach(socket_, host_, tlsContext(*tls_));
  } catch (const Poco::TimeoutException&) {
    tlsStalled();
  } catch (const Poco::Exception& e) {
    std::string cause = tlsVerifyError.empty() ? e.displayText() : "certificate: " + tlsVerifyError;
    throw AnswerFailure(EN_FAIL_CONNECT, "TLS handshake failed: " + cause);
  }
  if (!secure.havePeerCertificate()) tlsStalled();
  if (tls_->verify && !certificateNames(secure.peerCertificate(), host_)) {
    throw AnswerFailure(EN_FAIL_CONNECT,
                        "TLS certificate is not valid for '" + host_ + "' (host name mismatch)");
  }
  socket_ = secure;
}

// Never throws; the next open() makes a new connection.
void KvHttp::Impl::close() {
  if (!open_) return;
  open_ = false;
  try {
    socket_.close();
  } catch (const Poco::Exception&) {
    // Closing a broken socket may fail; it is gone either way.
  }
  socket_ = Poco::Net::StreamSocket();
}

void KvHttp::Impl::send(Clock::time_point deadline) {
  answerStarted_ = false;
  for (size_t sent = 0; sent < request_.size();) {
    socket_.setSendTimeout(timeLeft(deadline));
    int n = socket_.sendBytes(request_.data() + sent, static_cast<int>(request_.size() - sent),
                              kSendFlags);
    if (n <= 0) throw Poco::Net::ConnectionResetException("send failed");
    sent += static_cast<size_t>(n);
  }
}

size_t KvHttp::Impl::receive(Clock::time_point deadline) {
  socket_.setReceiveTimeout(timeLeft(deadline));
  int n = 0;
  try {
    n = socket_.receiveBytes(buffer_.data(), static_cast<int>(buffer_.size()));
  } catch (const Poco::Net::SSLConnectionUnexpectedlyClosedException&) {
    n = 0;  // a TLS peer that closes without close_notify: the same as a plain close
  }
  if (n > 0) answerStarted_ = true;
  timeLeft(deadline);  // a read that returned just in time still ends an expired exchange
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// The next answer, interim (1xx) ones skipped. A failure leaves the connection unusable.
HttpAnswer KvHttp::Impl::readAnswer(Clock::time_point deadline) {
  AnswerReader reader(maxBody_);
  for (size_t n = receive(deadline); n > 0; n = receive(deadline)) {
    if (reader.put(buffer_.data(), n)) return reader.take();
  }
  reader.putEof();
  return reader.take();
}

ResultStatus KvHttp::Impl::attempt(Clock::time_point deadline, std::string& rsp,
                                   HeaderMap* rspHeaders, AttemptTrace& trace) {
  ResultStatus failure;
  try {
    open(deadline);
    send(deadline);
    HttpAnswer answer = readAnswer(deadline);
    if (!answer.keepAlive) close();
    if (rspHeaders != nullptr) rspHeaders->swap(answer.headers);
    rsp.swap(answer.body);
    trace.answerStarted = true;
    lastHttpStatus_ = answer.status;
    lastUsed_ = Clock::now();
    return statusOf(answer.status, answer.reason, answer.bodyCut);
  } catch (const AnswerFailure& e) {
    trace.timedOut = e.code() == TIMEOUT;
    failure = ResultStatus(e.code(), std::string(e.what()) + " (" + address_ + ")");
  } catch (const Poco::TimeoutException&) {
    trace.timedOut = true;
    failure = ResultStatus(TIMEOUT, "no complete answer from " + address_ + " within " +
                                        std::to_string(timeoutMs_) + " ms");
  } catch (const Poco::Net::ConnectionRefusedException&) {
    failure = ResultStatus(EN_FAIL_CONNECT, "connection refused by " + address_);
  } catch (const Poco::Net::ConnectionResetException&) {
    failure = ResultStatus(EN_FAIL_CONNECT, "connection reset by " + address_);
  } catch (const Poco::Net::ConnectionAbortedException&) {
    failure = ResultStatus(EN_FAIL_CONNECT, "connection to " + address_ + " aborted");
  } catch (const Poco::Exception& e) {  // its text names its kind: "I/O error: ...", ...
    failure = ResultStatus(NATIVE_ERR, "failure with " + address_ + ": " + e.displayText());
  } catch (const std::exception& e) {
    failure = ResultStatus(NATIVE_ERR, "failure with " + address_ + ": " + e.what());
  }
  trace.answerStarted = trace.answerStarted || answerStarted_;
  // A session that failed is never reused as it stands: no late answer can be taken for the next.
  close();
  lastHttpStatus_ = 0;
  return failure;
}

// One DEBUG line per exchange; header values never appear (they carry the token and signature).
void KvHttp::Impl::record(const std::string& method, const std::string& pathAndQuery,
                          const ResultStatus& status, size_t bodyBytes) const {
  if (!recordLog_ || !sessionLogger()->isDebugEnabled()) return;
  const std::string outcome = lastHttpStatus_ == 0 ? status.toString()
                                                   : std::to_string(lastHttpStatus_) + ", " +
                                                         std::to_string(bodyBytes) + " bytes";
  LOG4CXX_DEBUG(sessionLogger(), method << " " << pathAndQuery << " -> " << outcome);
}

KvHttp::KvHttp(const SessionOptions& options) : impl_(std::make_unique<Impl>(options)) {}

KvHttp::KvHttp() = default;

KvHttp::~KvHttp() = default;

ResultStatus KvHttp::get(std::string& rsp, const std::string& pathAndQuery,
                         const HeaderMap& headers) {
  if (!impl_) return ResultStatus(NOT_SUPPORT, "session has no connection");
  return impl_->exchange("GET", pathAndQuery, headers, nullptr, rsp, nullptr);
}

ResultStatus KvHttp::getRspHeader(std::string& rsp, HeaderMap& rspHeaders,
                                  const std::string& pathAndQuery, const HeaderMap& headers) {
  if (!impl_) return ResultStatus(NOT_SUPPORT, "session has no connection");
  return impl_->exchange("GET", pathAndQuery, headers, nullptr, rsp, &rspHeaders);
}

ResultStatus KvHttp::post(std::string& rsp, const std::string& pathAndQuery,
                          const std::string& body, const HeaderMap& headers) {
  if (!impl_) return ResultStatus(NOT_SUPPORT, "session has no connection");
  return impl_->exchange("POST", pathAndQuery, headers, &body, rsp, nullptr);
}

}  // namespace orvex

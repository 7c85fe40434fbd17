// WireConnection: HTTP/1.1 answers read from a plain or TLS socket under an exchange deadline.
//
// TLS contexts are shared by every connection with the same settings (made once, under a mutex);
// the certificate error of a failed handshake is recorded per thread, so that the failure can
// name its cause.
#include "WireConnection.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/X509Certificate.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "orvex/host/ResultCode.h"

namespace orvex {
namespace {

constexpr size_t kBufferSize = 16 * 1024;

// A server that closed the connection must give an error, not a SIGPIPE that ends the process.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

thread_local std::string tlsVerifyError;

int recordVerifyError(int ok, X509_STORE_CTX* store) {
  if (!ok) tlsVerifyError = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
  return ok;
}

// One context per (CA file, verify) pair, shared by all connections of the process.
Poco::Net::Context::Ptr tlsContext(const WireConnection::Tls& tls) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, bool>, Poco::Net::Context::Ptr> contexts;
  std::lock_guard<std::mutex> lock(mutex);
  Poco::Net::Context::Ptr& context = contexts[{tls.caFile, tls.verify}];
  if (context.isNull()) {
    auto mode = tls.verify ? Poco::Net::Context::VERIFY_RELAXED : Poco::Net::Context::VERIFY_NONE;
    context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", tls.caFile, mode,
                                     9, /*loadDefaultCAs=*/true);
    // The host name is checked after the handshake, without DNS look-ups (see checkHostName).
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
  throw WireConnection::Failure(
      TIMEOUT, "TLS handshake stalled: the server did not complete it within the time-out");
}

Poco::Timespan timeLeft(WireConnection::Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                    WireConnection::Clock::now());
  // Some platforms read a zero socket time-out as "wait for ever".
  if (left.count() <= 0) throw Poco::TimeoutException("exchange deadline passed");
  return Poco::Timespan(left.count());
}

}  // namespace

WireConnection::WireConnection(std::string host, uint16_t port, std::optional<Tls> tls)
    : host_(std::move(host)), port_(port), tls_(std::move(tls)), buffer_(kBufferSize) {}

WireConnection::~WireConnection() { close(); }

void WireConnection::open(Clock::time_point deadline) {
  if (open_) return;
  Poco::Net::StreamSocket plain;
  plain.connect(Poco::Net::SocketAddress(host_, port_), timeLeft(deadline));
  plain.setNoDelay(true);
  socket_ = plain;
  if (tls_) openTls(deadline);
  open_ = true;
}

void WireConnection::openTls(Clock::time_point deadline) {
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
    throw Failure(EN_FAIL_CONNECT, "TLS handshake failed: " + cause);
  }
  if (!secure.havePeerCertificate()) tlsStalled();
  if (tls_->verify && !certificateNames(secure.peerCertificate(), host_)) {
    throw Failure(EN_FAIL_CONNECT,
                  "TLS certificate is not valid for '" + host_ + "' (host name mismatch)");
  }
  socket_ = secure;
}

void WireConnection::close() {
  if (!open_) return;
  open_ = false;
  try {
    socket_.close();
  } catch (const Poco::Exception&) {
    // Closing a broken socket may fail; it is gone either way.
  }
  socket_ = Poco::Net::StreamSocket();
}

void WireConnection::send(const std::string& bytes, Clock::time_point deadline) {
  answerStarted_ = false;
  size_t sent = 0;
  while (sent < bytes.size()) {
    socket_.setSendTimeout(timeLeft(deadline));
    int n =
        socket_.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent), kSendFlags);
    if (n <= 0) throw Poco::Net::ConnectionResetException("send failed");
    sent += static_cast<size_t>(n);
  }
}

size_t WireConnection::receive(Clock::time_point deadline) {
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

HttpAnswer WireConnection::readAnswer(uint64_t limit, Clock::time_point deadline) {
  AnswerReader reader(limit);
  for (bool done = false; !done;) {
    size_t n = receive(deadline);
    if (n == 0) {
      reader.putEof();
      break;
    }
    done = reader.put(buffer_.data(), n);
  }
  return reader.take();
}

}  // namespace orvex

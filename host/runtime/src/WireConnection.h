// One client connection of KvHttp, plain TCP or TLS, that reads HTTP/1.1 answers through an
// AnswerReader and bounds every step by the deadline of the exchange it serves.
//
// The time left is set on the socket before each connect, read and write, so a server that
// answers slowly or drips bytes cannot stretch an exchange past its deadline; this needs no
// watchdog thread per session, which matters in the host's 32-bit process. Failures are thrown:
// WireConnection::Failure (an AnswerFailure) for framing, size and certificate faults, Poco
// exceptions for the transport (Poco::TimeoutException once the deadline has passed). Not
// thread-safe: one exchange at a time, as the session pool hands it out.
#pragma once

#include <Poco/Net/StreamSocket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HttpAnswer.h"

namespace orvex {

class WireConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // How a TLS connection checks the server: against the system's CAs plus `caFile` (a PEM file,
  // may be empty), with the host name checked, unless `verify` is false.
  struct Tls {
    std::string caFile;
    bool verify = true;
  };

  using Failure = AnswerFailure;

  // A connection to `host`:`port`, TLS when `tls` is set; it connects on open().
  WireConnection(std::string host, uint16_t port, std::optional<Tls> tls);
  ~WireConnection();
  WireConnection(const WireConnection&) = delete;
  WireConnection& operator=(const WireConnection&) = delete;

  // Connects, and for TLS shakes hands and checks the certificate, unless already open.
  void open(Clock::time_point deadline);
  bool isOpen() const { return open_; }
  // Closes the connection; the next open() makes a new one. Never throws.
  void close();

  // Sends all of `bytes`.
  void send(const std::string& bytes, Clock::time_point deadline);
  // Reads the next answer, skipping interim (1xx) answers, with a body of at most `limit` bytes
  // (also after inflating). A failure leaves the connection unusable: the caller closes it.
  HttpAnswer readAnswer(uint64_t limit, Clock::time_point deadline);
  // Whether any byte of an answer arrived since the last send().
  bool answerStarted() const { return answerStarted_; }

 private:
  void openTls(Clock::time_point deadline);
  size_t receive(Clock::time_point deadline);

  const std::string host_;
  const uint16_t port_;
  const std::optional<Tls> tls_;
  Poco::Net::StreamSocket socket_;
  bool open_ = false;
  bool answerStarted_ = false;
  std::vector<char> buffer_;
};

}  // namespace orvex

// The service's connections: slow or idle clients cannot starve the others.
//
// Connections are read and written asynchronously (Boost.Beast on Boost.Asio) by a few I/O
// threads; only a request whose head (and small body) has arrived goes to one of the request
// threads, which makes its reply, and the connection writes it. So idle kept-alive connections,
// clients that drip their header bytes and TLS handshakes that stall hold no thread. A connection
// ends when it stays idle longer than the idle time-out, when a request head (TLS handshake
// included) is not complete within the header deadline after its first byte, or when a write does
// not end within the I/O time-out. Pipelined requests are answered in order, one at a time.
//
// Thread-safe: start() and stop() from one owner thread; everything else runs on its own threads.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RequestHandler.h"

namespace orvex {
namespace hqserver {

class HttpListener {
 public:
  struct Limits {
    int threads = 32;                                // request threads
    std::chrono::milliseconds headerDeadline{5000};  // first byte to end of request head
    std::chrono::milliseconds idleTimeout{10000};    // between requests
    std::chrono::milliseconds ioTimeout{60000};      // a request body, or one answer's write
    uint64_t controlBody = 0;  // body bytes read for a /_control/ request (a data set)
  };
  struct Tls {
    std::string certFile;  // PEM certificate (chain); empty: plain http
    std::string keyFile;   // its PEM private key
  };
  // Makes the reply to one request; `bodyUnread` as RequestHandler::handle. It runs on the I/O
  // thread that read the request, or on a request thread while `mayWait` says it could wait.
  using Handler = std::function<Reply(const HttpRequest& request, bool bodyUnread)>;
  using MayWait = std::function<bool()>;

  // The first address of `host`:`port`; throws boost::system::system_error when there is none.
  static boost::asio::ip::tcp::endpoint resolve(const std::string& host, uint16_t port);

  // Binds `endpoint` (port 0: an ephemeral one). Throws std::exception
  // (boost::system::system_error) when it cannot be bound, or the certificate or key cannot be
  // used.
  HttpListener(const boost::asio::ip::tcp::endpoint& endpoint, const Tls& tls, Handler handler,
               MayWait mayWait, Limits limits);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  boost::asio::ip::tcp::endpoint local() const { return acceptor_.local_endpoint(); }
  // Starts the I/O threads and the request threads.
  void start();
  // Stops accepting, ends every connection and joins all threads. Idempotent.
  void stop();

 private:
  template <class Stream>
  class Connection;

  void accept();

  const Handler handler_;
  const MayWait mayWait_;
  const Limits limits_;
  std::unique_ptr<boost::asio::ssl::context> tls_;  // null: plain http
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::thread_pool requests_;
  std::vector<std::thread> ioThreads_;
  bool stopped_ = false;
};

}  // namespace hqserver
}  // namespace orvex

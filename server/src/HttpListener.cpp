#include "HttpListener.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <type_traits>

#include "RequestReader.h"

namespace orvex {
namespace hqserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kReadSize = 16 * 1024;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

const std::string& endlessBlock() {
  static const std::string block(64 * 1024, 'x');
  return block;
}

}  // namespace

// One client connection: reads a request, has a request thread make its reply, writes it, and
// reads the next (bytes a client pipelined wait in the buffer). Runs on its own strand.
template <class Stream>
class HttpListener::Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  template <class... StreamArgs>
  explicit Connection(HttpListener& owner, StreamArgs&&... args)
      : owner_(owner),
        stream_(std::forward<StreamArgs>(args)...),
        timer_(stream_.get_executor()),
        reader_(owner.limits_.controlBody) {}

  void start() {
    if constexpr (kTls) {
      transport().expires_after(owner_.limits_.headerDeadline);
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](error_code ec) {
                                if (!ec) self->awaitRequest();
                              });
    } else {
      awaitRequest();
    }
  }

 private:
  beast::tcp_stream& transport() { return beast::get_lowest_layer(stream_); }

  // Idle until a request's first byte; bytes already read (pipelined) start its head at once.
  void awaitRequest() {
    if (buffer_.size() > 0) {
      transport().expires_after(owner_.limits_.headerDeadline);
      return step();
    }
    transport().expires_after(owner_.limits_.idleTimeout);
    read([](Connection& self) {
      self.transport().expires_after(self.owner_.limits_.headerDeadline);
      self.step();
    });
  }

  void read(void (*then)(Connection&)) {
    stream_.async_read_some(buffer_.prepare(kReadSize),
                            [self = this->shared_from_this(), then](error_code ec, size_t n) {
                              if (ec) return;  // closed, broken or late: the connection ends
                              self->buffer_.commit(n);
                              then(*self);
                            });
  }

  void step() {
    switch (reader_.next(buffer_)) {
      case RequestReader::Step::NeedHead:
        return read([](Connection& self) { self.step(); });
      case RequestReader::Step::NeedBody:
        transport().expires_after(owner_.limits_.ioTimeout);
        return read([](Connection& self) { self.step(); });
      case RequestReader::Step::Request:
        return serve();
      case RequestReader::Step::Refused:
        return refuse();
    }
  }

  void refuse() {
    Reply reply;
    reply.answer = HttpResponse(http::status::bad_request, 11, "malformed request\n");
    reply.answer.set(http::field::content_type, "text/plain");
    reply.answer.keep_alive(false);
    reply.answer.prepare_payload();
    write(std::move(reply));
  }

  // A reply that may wait is made on a request thread (nothing else touches the connection
  // meanwhile); any other at once, sparing two thread switches per request.
  void serve() {
    transport().expires_never();
    if (!owner_.mayWait_()) {
      return write(owner_.handler_(reader_.request(), reader_.bodyUnread()));
    }
    net::post(owner_.requests_, [self = this->shared_from_this()]() mutable {
      Reply reply = self->owner_.handler_(self->reader_.request(), self->reader_.bodyUnread());
      auto executor = self->stream_.get_executor();
      net::post(executor, [self = std::move(self), reply = std::move(reply)]() mutable {
        self->write(std::move(reply));
      });
    });
  }

  void write(Reply reply) {
    reply_ = std::move(reply);
    if (reply_.kind == Reply::Kind::Drop) return shutdown();
    transport().expires_after(owner_.limits_.ioTimeout);
    if (reply_.kind == Reply::Kind::Raw) return writeRaw(0);
    http::async_write(stream_, reply_.answer,
                      [self = this->shared_from_this()](error_code ec, size_t) {
                        if (ec) return;
                        if (self->reply_.answer.need_eof()) return self->shutdown();
                        self->awaitRequest();
                      });
  }

  // The hostile framings: the bytes, one every `gap` when a gap is set.
  void writeRaw(size_t sent) {
    if (sent == reply_.raw.size()) return reply_.endless ? writeEndless() : shutdown();
    if (reply_.gap.count() == 0) return writeBytes(sent, reply_.raw.size() - sent);
    if (sent == 0) return writeBytes(0, 1);
    timer_.expires_after(reply_.gap);
    timer_.async_wait([self = this->shared_from_this(), sent](error_code ec) {
      if (!ec) self->writeBytes(sent, 1);
    });
  }

  void writeBytes(size_t sent, size_t n) {
    transport().expires_after(owner_.limits_.ioTimeout);
    net::async_write(stream_, net::buffer(reply_.raw.data() + sent, n),
                     [self = this->shared_from_this(), sent, n](error_code ec, size_t) {
                       if (!ec) self->writeRaw(sent + n);
                     });
  }

  void writeEndless() {
    transport().expires_after(owner_.limits_.ioTimeout);
    net::async_write(stream_, net::buffer(endlessBlock()),
                     [self = this->shared_from_this()](error_code ec, size_t) {
                       if (!ec) self->writeEndless();
                     });
  }

  // Ends the connection after what was written; the socket closes with the last reference.
  void shutdown() {
    if constexpr (kTls) {
      transport().expires_after(owner_.limits_.headerDeadline);
      stream_.async_shutdown([self = this->shared_from_this()](error_code) {});
    } else {
      error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  HttpListener& owner_;
  Stream stream_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  RequestReader reader_;
  Reply reply_;
};

tcp::endpoint HttpListener::resolve(const std::string& host, uint16_t port) {
  net::io_context io;
  return tcp::resolver(io).resolve(host, std::to_string(port))->endpoint();
}

HttpListener::HttpListener(const tcp::endpoint& endpoint, const Tls& tls, Handler handler,
                           MayWait mayWait, Limits limits)
    : handler_(std::move(handler)),
      mayWait_(std::move(mayWait)),
      limits_(limits),
      acceptor_(io_),
      requests_(static_cast<size_t>(std::max(1, limits.threads))) {
  if (!tls.certFile.empty()) {
    tls_ = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    tls_->use_certificate_chain_file(tls.certFile);
    tls_->use_private_key_file(tls.keyFile, net::ssl::context::pem);
    // AES-128 first: as safe for this use and cheaper per record than OpenSSL's AES-256 default.
    SSL_CTX_set_ciphersuites(tls_->native_handle(),
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                             "TLS_CHACHA20_POLY1305_SHA256");
  }
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(net::socket_base::max_listen_connections);
}

HttpListener::~HttpListener() { stop(); }

void HttpListener::start() {
  accept();
  const unsigned ioThreads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < ioThreads; ++i) ioThreads_.emplace_back([this] { io_.run(); });
}

void HttpListener::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Pending reads and writes are dropped with the I/O threads; a request thread's reply is not
  // written. Delays end through HqServer::pause, which its owner ends first.
  io_.stop();
  for (std::thread& thread : ioThreads_) thread.join();
  requests_.join();
  error_code ignored;
  acceptor_.close(ignored);
}

void HttpListener::accept() {
  acceptor_.async_accept(net::make_strand(io_), [this](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    accept();
    if (ec) return;
    // Header and body may go out in separate writes: without this, Nagle's algorithm and the
    // client's delayed ACK hold answers back by tens of milliseconds.
    socket.set_option(tcp::no_delay(true), ec);
    if (tls_) {
      std::make_shared<Connection<TlsStream>>(*this, std::move(socket), *tls_)->start();
    } else {
      std::make_shared<Connection<PlainStream>>(*this, std::move(socket))->start();
    }
  });
}

}  // namespace hqserver
}  // namespace orvex

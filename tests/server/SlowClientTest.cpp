// Idle connections, TLS handshakes that stall and clients that drip their request head do not
// keep a fresh client from being answered, on http and on https.
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LocalService.h"

namespace orvex {
namespace test {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using TlsSocket = net::ssl::stream<tcp::socket>;

// A TLS record header and the start of a ClientHello that announce far more than is sent.
const char kHalfClientHello[] = "\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03\x10\x20\x30\x40";
const char kHeadStart[] = "GET /HeartBeat HTTP/1.1\r\nX-Drip: ";

// The slow connections of one service, kept open while it lives.
class Crowd {
 public:
  Crowd(uint16_t port, bool tls) : endpoint_(net::ip::make_address("127.0.0.1"), port) {
    tls_.set_verify_mode(net::ssl::verify_none);
    for (int i = 0; i < 100; ++i) idle_.push_back(connect());
    for (int i = 0; tls && i < 100; ++i) {
      idle_.push_back(connect());
      net::write(*idle_.back(), net::buffer(kHalfClientHello, sizeof kHalfClientHello - 1));
    }
    for (int i = 0; i < 40; ++i) {
      dripping_.push_back(std::make_unique<TlsSocket>(std::move(*connect()), tls_));
      if (tls) dripping_.back()->handshake(net::ssl::stream_base::client);
      send(*dripping_.back(), tls, kHeadStart);
    }
    // One header byte from each, every 100 ms, while the fresh client is served.
    drip_ = std::thread([this, tls] {
      while (!done_) {
        for (auto& socket : dripping_) send(*socket, tls, "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  ~Crowd() {
    done_ = true;
    drip_.join();
  }

 private:
  std::unique_ptr<tcp::socket> connect() {
    auto socket = std::make_unique<tcp::socket>(io_);
    socket->connect(endpoint_);
    return socket;
  }
  static void send(TlsSocket& socket, bool tls, const char* text) {
    boost::system::error_code ignored;  // a connection the service ended is simply gone
    if (tls) {
      net::write(socket, net::buffer(text, std::strlen(text)), ignored);
    } else {
      net::write(socket.next_layer(), net::buffer(text, std::strlen(text)), ignored);
    }
  }

  const tcp::endpoint endpoint_;
  net::io_context io_;
  net::ssl::context tls_{net::ssl::context::tls_client};
  std::vector<std::unique_ptr<tcp::socket>> idle_;
  std::vector<std::unique_ptr<TlsSocket>> dripping_;
  std::atomic<bool> done_{false};
  std::thread drip_;
};

TEST(SlowClientTest, AFreshClientIsAnsweredBesideIdleStalledAndDrippingConnections) {
  Poco::TemporaryFile certificates;
  certificates.createDirectories();
  std::string out, err;
  ASSERT_EQ(runProgram("sh", {ORVEX_MAKE_TEST_CERTS, certificates.path()}, out, err), 0) << err;
  for (bool tls : {false, true}) {
    hqserver::ServerOptions options;
    if (tls) {
      options.tlsCert = certificates.path() + "/good.pem";
      options.tlsKey = certificates.path() + "/good.key";
    }
    LocalService service(options);
    Crowd crowd(service.port(), tls);
    // The time is printed for the record; the bound is only that an answer comes at all.
    ASSERT_EQ(runProgram("curl",
                         {"-sk", "--max-time", "30", "-o", "/dev/null", "-w",
                          "%{http_code} %{time_total}", service.url() + "/HeartBeat"},
                         out, err),
              0)
        << err;
    EXPECT_EQ(out.substr(0, 4), "200 ");
    std::cout << service.url() << "/HeartBeat beside slow clients: " << out.substr(4) << " s\n";
  }
}

}  // namespace
}  // namespace test
}  // namespace orvex

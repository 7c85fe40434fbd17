// Idle connections, TLS handshakes that stall and clients that drip their request head do not
// keep a fresh client from being answered, on http and on https.
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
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
using Socket = net::ssl::stream<net::ip::tcp::socket>;

// A TLS record header and the start of a ClientHello that announce far more than is sent.
const std::string kHalfClientHello("\x16\x03\x01\x00\xc8\x01\x00\x00\xc4\x03\x03\x10\x20", 13);

void send(Socket& socket, bool tls, const std::string& text) {
  boost::system::error_code ignored;  // a connection the service ended is simply gone
  if (tls) net::write(socket, net::buffer(text), ignored);
  if (!tls) net::write(socket.next_layer(), net::buffer(text), ignored);
}

TEST(SlowClientTest, AFreshClientIsAnsweredBesideIdleStalledAndDrippingConnections) {
  Poco::TemporaryFile certificates;
  certificates.createDirectories();
  std::string out, err;
  ASSERT_EQ(runProgram("sh", {ORVEX_MAKE_TEST_CERTS, certificates.path()}, out, err), 0) << err;
  for (bool tls : {false, true}) {
    hqserver::ServerOptions options;
    options.tlsCert = tls ? certificates.path() + "/good.pem" : "";
    options.tlsKey = tls ? certificates.path() + "/good.key" : "";
    LocalService service(options);
    net::io_context io;
    net::ssl::context context(net::ssl::context::tls_client);
    std::vector<std::unique_ptr<Socket>> sockets;  // 100 idle, 100 stalled (https), 40 dripping
    const int total = tls ? 240 : 140;
    for (int i = 0; i < total; ++i) {
      sockets.push_back(std::make_unique<Socket>(io, context));
      sockets.back()->next_layer().connect({net::ip::make_address("127.0.0.1"), service.port()});
      if (i >= 100 && i < 200 && tls) send(*sockets.back(), false, kHalfClientHello);
      if (i >= total - 40 && tls) sockets.back()->handshake(Socket::client);
    }
    std::atomic<bool> done{false};
    std::thread drip([&] {  // one header byte from each, every 100 ms
      for (std::string text = "GET /HeartBeat HTTP/1.1\r\nX-Drip: "; !done; text = "x") {
        for (size_t i = sockets.size() - 40; i < sockets.size(); ++i) send(*sockets[i], tls, text);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The time is printed for the record; the bound is only that an answer comes at all.
    EXPECT_EQ(runProgram("curl",
                         {"-sk", "--max-time", "30", "-o", "/dev/null", "-w",
                          "%{http_code} %{time_total}", service.url() + "/HeartBeat"},
                         out, err),
              0);
    done = true;
    drip.join();
    EXPECT_EQ(out.substr(0, 4), "200 ") << err;
    std::cout << service.url() << "/HeartBeat beside slow clients: " << out.substr(4) << " s\n";
  }
}

}  // namespace
}  // namespace test
}  // namespace orvex

// KvHttp against the local service on 127.0.0.1: outcome mapping, hostile answers (framing,
// deadline, size), header names, gzip, the address's path, kept-alive recovery, options and TLS.
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/TemporaryFile.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "ChildProcess.h"
#include "LocalService.h"
#include "LogCapture.h"
#include "ScopedEnvironment.h"
#include "orvex/runtime/KvHttp.h"

namespace orvex {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The service is set up with this token. The first test checks that no captured log line contains
// it.
constexpr char kToken[] = "token-never-logged";
// 1,000 tick records, about 30 KB of text.
constexpr char kRange[] = "/QryCodeType?types=tick&codes=CFFEX.IF2409&count=1000";

// Each option must have the type used here: OptKeepAlive for Keep-Alive and bool for Record-Log.
// The options test shows that a plain int for either is refused with INVALID_PARAM.
SessionOptions optionsFor(const std::string& host, bool recordLog = false) {
  return {{"Host", host}, {"Keep-Alive", OptKeepAlive{30000}}, {"Record-Log", recordLog}};
}

// The fixture's service demands this token. A request without the kvauth header is answered with
// 401, which the session maps to EN_TokenErr.
hqserver::ServerOptions withToken() {
  hqserver::ServerOptions options;
  options.token = kToken;
  return options;
}

// Sends `bytes` of a request head that never completes; true when the service ends the
// connection within 30 s (its head deadline is 5 s, while one read may take 60 s).
bool incompleteHeadIsCut(uint16_t port, const std::string& bytes) {
  // The head is sent but never finished, so only the service can end the connection.
  Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
  socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
  socket.setReceiveTimeout(Poco::Timespan(30, 0));
  char byte;
  try {
    // Zero bytes means the peer closed the connection. A time-out means the connection was still
    // open after 30 s, which counts as not cut.
    return socket.receiveBytes(&byte, 1) == 0;
  } catch (const Poco::TimeoutException&) {
    return false;
  } catch (const Poco::Net::NetException&) {
    return true;  // reset
  }
}

// Members are constructed in declaration order. session_ reads service_.url(), so moving session_
// above service_ would let it read a service not yet built.
class KvHttpTest : public ::testing::Test {
 protected:
  // Every call sends the token and a per-request time-out. The body and the answer's headers land
  // in rsp_ and rspHeaders_, which later checks read.
  ResultStatus get(const std::string& path, const std::string& timeoutMs = "5000") {
    HeaderMap headers{{"kvauth", kToken}, {"Request-Timeout", timeoutMs}};
    return session_.getRspHeader(rsp_, rspHeaders_, path, headers);
  }

  test::ScopedEnvironment environment_;
  test::LocalService service_{withToken()};
  // Record-Log is on so that the "GET /HeartBeat -> 401" line is written for the capture in the
  // first test.
  KvHttp session_{optionsFor(service_.url(), /*recordLog=*/true)};
  std::string rsp_;
  HeaderMap rspHeaders_;
};

// Each case injects one fault, checks the code and message it maps to, and then requires a plain
// heartbeat to succeed on the same session.
TEST_F(KvHttpTest, EveryAnswerMapsToACodeAndTheSessionServesTheNextRequest) {
  test::LogCapture capture(log4cxx::Level::getDebug(), "HttpSession");
  const std::string page = "/QryPageTgtDetailV2?type=kline1m&tgt=DCE.m2409&page=0";
  struct Case {
    const char* fault;
    std::string path;
    const char* timeoutMs;
    int32_t code;
    const char* msg;
  };
  const Case cases[] = {
      {"", "/HeartBeat", "99999999999999999999", OK, ""},  // a time-out too large is clamped
      {"kind=status,code=403", "/HeartBeat", "5000", EN_FORBIDDEN, "HTTP 403 Forbidden"},
      {"kind=status,code=500", "/HeartBeat", "5000", EN_MAIN_SERVICE_ERROR, "HTTP 500"},
      {"kind=chunked-cut", kRange, "5000", EN_FAIL_CONNECT, "answer cut short"},
      {"kind=bad-chunk", kRange, "5000", EN_MAIN_SERVICE_ERROR, "badly framed answer: bad chunk"},
      {"kind=endless", kRange, "5000", ON_MEMORYSHORT, "larger than the limit of 67108864"},
      // Each byte comes well within the time-out; the whole answer does not.
      {"kind=drip,ms=50", "/HeartBeat", "700", TIMEOUT, "no complete answer"},
  };
  service_.setWaitMsec(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Faults left over from the previous case are removed. The case's own fault is added with
    // first=1.
    service_.clearFaults();
    if (*c.fault) service_.addFault(std::string(c.fault) + ",first=1");
    ResultStatus status = get(c.path, c.timeoutMs);
    EXPECT_EQ(status.code, c.code) << status.toString();
    EXPECT_THAT(status.msg, HasSubstr(c.msg));
    if (status.ok()) {
      EXPECT_EQ(rspHeaders_.count("kv_reqwait_msec"), 1u);
    }
    // ASSERT stops the test here, because once the session is left unusable, every later case
    // would fail for the same reason.
    ASSERT_TRUE(get("/HeartBeat").ok());
    EXPECT_EQ(rsp_, "ok\n");
  }
  EXPECT_EQ(get(page).code, OK);
  HeaderMap plainHeaders = rspHeaders_;
  service_.addFault("kind=caps-headers");
  ASSERT_EQ(get(page).code, OK);
  // The date header can differ between two answers sent at different seconds, so it is left out of
  // the comparison.
  plainHeaders.erase("date");
  rspHeaders_.erase("date");
  EXPECT_EQ(rspHeaders_, plainHeaders);  // names arrive in lower case however they were sent
  EXPECT_EQ(rspHeaders_.count("islast"), 1u);

  // No kvauth header is sent, so the service answers 401. The logged request line must show that
  // status, while no line may contain the token.
  EXPECT_EQ(session_.get(rsp_, "/HeartBeat", {}).code, EN_TokenErr);
  EXPECT_THAT(capture.lines().back(), HasSubstr("GET /HeartBeat -> 401"));
  EXPECT_TRUE(capture.linesContaining(kToken).empty());
  // A header that would smuggle in another is refused unsent, without echoing its value.
  ResultStatus status = session_.get(rsp_, "/never", {{"X-Token", "secret\r\nX-Evil: 1"}});
  EXPECT_EQ(status.code, INVALID_PARAM);
  EXPECT_THAT(status.msg, Not(HasSubstr("secret")));
  EXPECT_EQ(service_.requestCount("/never"), 0u);
}

// Starts with a kept-alive connection, then makes the service close it on the next request(s).
TEST_F(KvHttpTest, OnlyARequestLostWithAClosedKeptAliveConnectionIsResent) {
  ASSERT_TRUE(get("/HeartBeat").ok());  // opens the connection that is then reused
  service_.addFault("kind=close,path=/HeartBeat,first=1");
  ResultStatus status = get("/HeartBeat");
  EXPECT_TRUE(status.ok()) << status.toString();
  // The retry is the only one: a connection just opened that fails is final.
  service_.addFault("kind=close,path=/HeartBeat,first=2");
  // Both the request on the reused connection and its resend on a new connection are closed, so
  // the failure stands. Requests counted for /HeartBeat: 1 at the first call, 2 (original plus
  // resend) at the second and 2 more here, giving the 5 checked below.
  EXPECT_EQ(get("/HeartBeat").code, EN_FAIL_CONNECT);
  EXPECT_EQ(service_.requestCount("/HeartBeat"), 5u);

  // A time-out is not resent, and its late answer is not taken for the next request's.
  service_.addFault("kind=delay,ms=1000,path=/QryLast,first=1");
  // The service delays this answer by 1000 ms against a 200 ms time-out. The heartbeat that
  // follows must then get its own "ok\n" rather than the late QryLast answer, and QryLast must be
  // seen only once.
  EXPECT_EQ(get("/QryLast?codes=DCE.m2409&types=tick", "200").code, TIMEOUT);
  ASSERT_TRUE(get("/HeartBeat").ok());
  EXPECT_EQ(rsp_, "ok\n");
  EXPECT_EQ(service_.requestCount("/QryLast"), 1u);
}

TEST_F(KvHttpTest, BodyLimitHoldsForPlainAndInflatedAnswersWithAndWithoutGzip) {
  // The reference body must exceed 20000 bytes so that the 16384-byte limit in the later cases is
  // surely crossed.
  ASSERT_TRUE(get(kRange).ok());
  const std::string expected = rsp_;
  ASSERT_GT(expected.size(), 20000u);
  struct Case {
    int64_t limit;
    const char* gzip;
    int32_t code;
    const char* msg;
  };
  // 64 << 20 is 67108864 bytes, the same limit named in the "endless" case of the first test. With
  // gzip on, the 16384 limit is hit while inflating; with gzip off, the plain body itself exceeds
  // it.
  for (const Case& c : {Case{64 << 20, "false", OK, ""},
                        Case{16384, "true", ON_MEMORYSHORT, "inflated answer body larger"},
                        Case{16384, "false", ON_MEMORYSHORT, "limit of 16384 bytes"}}) {
    SCOPED_TRACE(c.gzip);
    environment_.set("http_gzip", c.gzip);
    SessionOptions options = optionsFor(service_.url());
    options["Max-Body-Size"] = c.limit;
    // Each case uses a new session built after its environment and Max-Body-Size are set. A
    // refused answer must leave rsp_ empty, as the check below requires.
    ResultStatus status = KvHttp(options).get(rsp_, kRange, {{"kvauth", kToken}});
    EXPECT_EQ(status.code, c.code) << status.toString();
    EXPECT_THAT(status.msg, HasSubstr(c.msg));
    EXPECT_EQ(rsp_.empty(), !status.ok());
    if (status.ok()) {
      EXPECT_EQ(rsp_, expected);
    }
  }
  // The address's path goes before every request path.
  ResultStatus status = KvHttp(optionsFor(service_.url() + "/base/")).get(rsp_, "/HeartBeat", {});
  EXPECT_EQ(status.code, EN_MAIN_SERVICE_ERROR);
  EXPECT_EQ(rsp_, "no such endpoint: /base/HeartBeat\n");
}

TEST(KvHttpOptions, RefusedConnectionAndBadOptionsGiveAStatusNamingTheCause) {
  uint16_t port;  // one that nothing listens on
  {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    port = socket.address().port();
  }
  // The cases using this host fail on their other options before any connection is tried.
  const std::string host = "http://127.0.0.1:1";  // never reached
  struct Case {
    SessionOptions options;
    int32_t code;
    std::string cause;
  };
  const Case cases[] = {
      {optionsFor("http://127.0.0.1:" + std::to_string(port)), EN_FAIL_CONNECT, "refused"},
      {optionsFor("ftp://127.0.0.1:1"), NOT_SUPPORT, "ftp"},
      {optionsFor("127.0.0.1:8080"), INVALID_FRONTADDRESS, "127.0.0.1:8080"},
      {optionsFor("http://"), INVALID_FRONTADDRESS, "http://"},
      {optionsFor("http://[::1"), INVALID_FRONTADDRESS, "[::1"},
      {{{"Keep-Alive", OptKeepAlive{1}}}, INVALID_FRONTADDRESS, "Host"},
      {{{"Host", host}, {"Keep-Alive", 30000}}, INVALID_PARAM, "Keep-Alive"},
      {{{"Host", host}, {"Record-Log", 1}}, INVALID_PARAM, "Record-Log"},
      {{{"Host", host}, {"Max-Body-Size", 5}}, INVALID_PARAM, "Max-Body-Size"},
  };
  for (const Case& c : cases) {
    KvHttp session(c.options);
    std::string rsp;
    HeaderMap rspHeaders;
    ResultStatus status = session.getRspHeader(rsp, rspHeaders, "/", {{"Request-Timeout", "2000"}});
    EXPECT_EQ(status.code, c.code) << status.toString();
    EXPECT_THAT(status.msg, HasSubstr(c.cause));
    // post must report the same code as getRspHeader for every case.
    EXPECT_EQ(session.post(rsp, "/", "body", {}).code, c.code) << c.cause;
  }
  // A TLS handshake that the server never answers is a time-out that says so.
  Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));  // never accepts
  KvHttp session(optionsFor("https://127.0.0.1:" + std::to_string(silent.address().port())));
  std::string rsp;
  ResultStatus status = session.get(rsp, "/", {{"Request-Timeout", "300"}});
  EXPECT_EQ(status.code, TIMEOUT) << status.toString();
  EXPECT_THAT(status.msg, HasSubstr("TLS handshake stalled"));
}

TEST(KvHttpTls, CertificatesAreVerifiedUnlessTurnedOffWithAWarning) {
  // The temporary path is made into a directory for the certificate script's output. The script
  // must exit with 0 before any case runs.
  Poco::TemporaryFile certificates;  // removed with everything in it
  certificates.createDirectories();
  std::string out, err;
  ASSERT_EQ(test::runProgram("sh", {ORVEX_MAKE_TEST_CERTS, certificates.path()}, out, err), 0)
      << err;
  const auto file = [&](const std::string& name) { return certificates.path() + "/" + name; };
  struct Case {
    std::string served;
    bool trustCa;
    const char* verify;
    int32_t code;
    const char* cause;
  };
  // Without the CA file, a good certificate cannot be traced to its issuer. "other" fails the
  // host-name check and "expired" fails the date check, unless verification is turned off.
  const Case cases[] = {
      {"good", true, "true", OK, ""},
      {"good", false, "true", EN_FAIL_CONNECT, "unable to get local issuer certificate"},
      {"other", true, "true", EN_FAIL_CONNECT, "host name mismatch"},
      {"expired", true, "true", EN_FAIL_CONNECT, "certificate has expired"},
      {"expired", false, "false", OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served + " verify=" + c.verify);
    hqserver::ServerOptions options;
    options.tlsCert = file(c.served + ".pem");
    options.tlsKey = file(c.served + ".key");
    test::LocalService service(options);
    // An empty tls_ca_file means the test CA is not trusted.
    test::ScopedEnvironment environment{{"tls_ca_file", c.trustCa ? file("ca.pem") : ""},
                                        {"tls_verify", c.verify}};
    test::LogCapture capture(log4cxx::Level::getWarn(), "HttpSession");
    KvHttp session(optionsFor(service.url()));
    std::string rsp;
    ResultStatus status = session.get(rsp, "/HeartBeat", {{"Request-Timeout", "5000"}});
    EXPECT_EQ(status.code, c.code) << status.toString();
    EXPECT_THAT(status.msg, HasSubstr(c.cause));
    EXPECT_EQ(rsp, status.ok() ? "ok\n" : "");
    // Exactly one "not verified" warning is expected, and only when tls_verify is "false", which
    // is the only value starting with 'f' here.
    EXPECT_EQ(capture.linesContaining("not verified").size(), *c.verify == 'f' ? 1u : 0u);
  }

  // A head that never completes is cut on https as on http, TLS handshake included.
  hqserver::ServerOptions tls;
  tls.tlsCert = file("good.pem");
  tls.tlsKey = file("good.key");
  test::LocalService plain, secure(tls);
  // The plain check runs on another thread so that its wait, which can last up to 30 s, overlaps
  // the secure one. The secure service is sent only a single byte, so its handshake never
  // completes.
  auto plainCut = std::async(std::launch::async, incompleteHeadIsCut, plain.port(), "GET / ");
  EXPECT_TRUE(incompleteHeadIsCut(secure.port(), "\x16"));
  EXPECT_TRUE(plainCut.get());
}

}  // namespace
}  // namespace orvex

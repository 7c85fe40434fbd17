// The service as a program: started on an ephemeral port, queried with curl, stopped by signal.
#include <Poco/DeflatingStream.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "ChildProcess.h"
#include "LocalService.h"
#include "hqserver/QueryService.h"

namespace orvex {
namespace test {
namespace {

// Prepends silent mode and a 30-second cap on the whole transfer to the caller's arguments. A
// nonzero curl exit records a failure with curl's stderr, but the captured stdout is still
// returned, so the caller's own check also sees what arrived.
std::string curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"-s", "--max-time", "30"});
  std::string out, err;
  EXPECT_EQ(runProgram("curl", args, out, err), 0) << err;
  return out;
}

TEST(ProcessTest, AnnouncesItsAddressServesCurlAndStopsOnSigterm) {
  std::string error;
  // Port 0 lets the system choose a free port. The program's first stdout line names it, so the
  // test waits up to a minute for that line before building any URL.
  auto server = ChildProcess::start(ORVEX_HQSERVER_PATH,
                                    {"--port", "0", "--token", "t0k", "--wait-msec", "5"}, error);
  ASSERT_TRUE(server) << error;
  ASSERT_TRUE(server->waitForStdoutLines(1, std::chrono::seconds(60))) << server->err();
  const std::string line = server->out().substr(0, server->out().find('\n'));
  ASSERT_EQ(line.rfind("listening on http://127.0.0.1:", 0), 0u) << line;
  const std::string url = line.substr(line.rfind(' ') + 1);

  // The trailing encoded comma leaves an empty third code, so exactly two lines are expected, one
  // per named target.
  const std::string query = "/QryLast?codes=SHFE.rb2410%2CDCE.m2409%2C&types=tick";
  const std::string latest = curl({"-H", "kvauth: t0k", url + query});
  EXPECT_EQ(std::count(latest.begin(), latest.end(), '\n'), 2) << latest;
  // The program serves the embedded data set, as the in-process service does.
  hqserver::QueryService local(LocalService::embeddedData(), 1000, "local");
  // Poco::URI decodes the query, so the in-process handler gets the same parameters curl sent
  // encoded, and the two bodies must match byte for byte.
  EXPECT_EQ(latest, local.handle("/QryLast", Poco::URI(query).getQueryParameters()).body);
  // -i puts the response headers into the output, where the pacing header set by --wait-msec 5
  // must appear.
  const std::string head = curl({"-i", "-H", "kvauth: t0k", url + "/HeartBeat"});
  EXPECT_NE(head.find("kv_reqwait_msec: 5"), std::string::npos) << head;
  // Without the kvauth header the token check refuses. -o drops the body and -w prints only the
  // status code.
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url + "/HeartBeat"}), "401");
  // A clean shutdown on SIGTERM must end with exit code 0.
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(), 0);
}

// A download directory DIR/tick/TARGET/ with one day of records: plain, or gzip cut in half.
std::string downloadDir(const std::string& name, const std::string& target, bool cutGzip) {
  // The process id in the name keeps concurrent runs of the suite out of each other's directories.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("hqserver-" + name + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "tick" / target);
  std::string text = "time,value,data\n";
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + ",1.5,x\n";
  std::ostringstream packed;
  {
    // Scoped so the gzip stream is destroyed before packed is read below.
    Poco::DeflatingOutputStream gzip(packed, Poco::DeflatingStreamBuf::STREAM_GZIP);
    gzip << text;
  }
  // Half of the compressed bytes make a truncated gzip member. Without cutGzip the plain text is
  // written and the packed bytes go unused.
  const std::string bytes = cutGzip ? packed.str().substr(0, packed.str().size() / 2) : text;
  std::ofstream(dir / "tick" / target / (cutGzip ? "2024-06-03.csv.gz" : "2024-06-03.csv"))
      << bytes;
  return dir.string();
}

TEST(ProcessTest, RefusesBadArgumentsAndMalformedDataWithAMessage) {
  const std::string path = std::filesystem::temp_directory_path() /
                           ("hqserver-bad-" + std::to_string(getpid()) + ".csv");
  std::ofstream(path) << "a,k,1,1,1,ok\na,k,1,1,one,bad\n";
  const std::string cut = downloadDir("cut", "A", true), comma = downloadDir("comma", "a,b", false);
  // Each case holds the arguments, the expected exit code and text that stderr must contain. Usage
  // errors exit 2 and data or bind errors exit 1. The empty message for --help is found in any
  // stderr.
  const std::tuple<std::vector<std::string>, int, std::string> cases[] = {
      {{"--port", "http"}, 2, "usage:"},
      {{"--key", "k"}, 2, "usage:"},
      {{"--page-size", "0"}, 2, "usage:"},
      {{"--fault", "kind=maybe"}, 2, "usage:"},
      {{"--data", path}, 1, path + ":2: value is not a number"},
      {{"--data", cut}, 1, "cut short or corrupt gzip data"},
      {{"--data", comma}, 1, "target in the path holds a comma"},
      {{"--control", "--bind", "0.0.0.0"}, 1, "add --control-anywhere"},
      {{"--help"}, 0, ""}};
  for (const auto& [args, exitCode, message] : cases) {
    std::string out, err;
    EXPECT_EQ(runProgram(ORVEX_HQSERVER_PATH, args, out, err), exitCode) << args[0];
    EXPECT_NE(err.find(message), std::string::npos) << err;
    // Only --help prints the usage with --page-size to stdout; every other case must keep it off
    // stdout.
    EXPECT_EQ(out.find("--page-size") != std::string::npos, args[0] == "--help") << out;
  }
  // remove_all deletes both the single CSV file and the two directory trees.
  for (const std::string& file : {path, cut, comma}) std::filesystem::remove_all(file);
}

}  // namespace
}  // namespace test
}  // namespace orvex

// orvex_cli download against the local service: files and sidecars, the repair of ties at step
// boundaries, resume (also after SIGKILL), retries, refusal, shards, and the round trip through
// a service that serves the download directory.
#include <Poco/TemporaryFile.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "FileTree.h"
#include "LocalService.h"
#include "hqserver/CsvLoader.h"

namespace orvex {
namespace test {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kDay = 86400LL * 1000000000LL;

// Target A, day 1: 900 distinct times, 300 records at one time t (a full step ends inside them)
// and 1,001 at an earlier time (more than one step can bring). Target B: three records on day 0.
std::string storeCsv() {
  std::ostringstream csv;
  for (int i = 0; i < 900; ++i) csv << "A,tick," << kDay + 1000 + i << ",0,1," << i << "\n";
  for (int i = 0; i < 300; ++i) csv << "A,tick," << kDay + 500 << ",0,2,tie" << i << "\n";
  for (int i = 0; i < 1001; ++i) csv << "A,tick," << kDay + 100 << ",0,3,crowd" << i << "\n";
  csv << "B,tick,5,0,1.5,q\nB,tick,6,0,2,a,b\nB,tick,7,0,3,x\n";
  return csv.str();
}

class CliDownloadTest : public ::testing::Test {
 protected:
  std::vector<std::string> args(LocalService& service, const std::string& out,
                                std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"download", "tick", "A",           "B",
                                  "--begin",  "0",    "--log-level", "off"};
    a.insert(a.end(), {"--end", std::to_string(2 * kDay - 1), "--out", (dir_ / out).string(),
                       "--server", service.url()});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  int run(const std::vector<std::string>& a, std::string& err) {
    std::string out;
    return runProgram(ORVEX_CLI_PATH, a, out, err);
  }

  Poco::TemporaryFile temp_;  // removed with all below it
  fs::path dir_{temp_.path()};
  LocalService service_{{}, LocalService::fromCsv(storeCsv())};
};

TEST_F(CliDownloadTest, WritesPartitionsRepairsTiesAndResumes) {
  // One record at the tie time twice over.
  LocalService service({}, LocalService::fromCsv(storeCsv() + "A,tick,86400000000500,0,2,tie0\n"));
  std::string err;
  // 1,001 records at one time cannot all be had: the result is incomplete.
  EXPECT_EQ(run(args(service, "d", {"--format", "csv", "--jobs", "2"}), err), 3) << err;
  EXPECT_NE(err.find("4 partitions: 4 complete, 0 already done, 0 failed"), std::string::npos)
      << err;
  auto files = test::fileTree(dir_ / "d");
  ASSERT_EQ(files.size(), 8u);
  const std::string& meta = files["tick/A/1970-01-02.meta.json"];
  EXPECT_NE(meta.find("\"records\": 2200"), std::string::npos) << meta;
  EXPECT_NE(meta.find("\"duplicates\": 1,"), std::string::npos) << meta;
  // 201 of the 301 records at t came with the step that asked up to t; one is a duplicate.
  EXPECT_NE(err.find(", 201 tied records at step boundaries"), std::string::npos) << err;
  EXPECT_NE(err.find("duplicate records written once: 1 ("), std::string::npos);
  EXPECT_NE(meta.find("\"unrecovered\": 1"), std::string::npos) << meta;
  EXPECT_EQ(files["tick/B/1970-01-01.csv"], "time,value,data\n5,1.5,q\n6,2,\"a,b\"\n7,3,x\n");
  EXPECT_EQ(files["tick/B/1970-01-02.csv"], "time,value,data\n");

  // Again: every partition is done. A damaged file fails its hash and is fetched again.
  EXPECT_EQ(run(args(service, "d", {"--format", "csv"}), err), 0) << err;
  EXPECT_NE(err.find("0 complete, 4 already done"), std::string::npos) << err;
  std::ofstream(dir_ / "d/tick/B/1970-01-01.csv", std::ios::app) << "8,1,extra\n";
  // While another download writes that file, this one leaves it alone.
  const int held =
      ::open((dir_ / "d/tick/B/1970-01-01.csv.part").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(run(args(service, "d", {"--format", "csv"}), err), 3) << err;
  EXPECT_NE(err.find("another download is writing"), std::string::npos) << err;
  ::close(held);
  EXPECT_EQ(run(args(service, "d", {"--format", "csv"}), err), 0) << err;
  EXPECT_NE(err.find("1 complete, 3 already done"), std::string::npos) << err;
  EXPECT_EQ(test::fileTree(dir_ / "d"), files);
}

// A dense day where most step boundaries fall inside a group of tied records: every record once,
// whatever the number of jobs (and so of slices walked at once), in barely more requests than
// one plain walk of 1000-record steps.
TEST_F(CliDownloadTest, TiesAtStepBoundariesComeOnceInFewRequests) {
  std::ostringstream csv, expected;
  expected << "time,value,data\n";
  size_t records = 0;
  for (int g = 0; records < 60000; ++g) {
    for (int k = 0; k <= g * 7 % 23; ++k, ++records) {
      csv << "C,tick," << g * 1000000000LL << ",0,1,k" << 100 + k << "\n";
      expected << g * 1000000000LL << ",1,k" << 100 + k << "\n";
    }
  }
  LocalService service({}, LocalService::fromCsv(csv.str()));
  for (const char* jobs : {"1", "8"}) {
    const uint64_t before = service.requestCount("/QryCodeType");
    std::string out, err;
    const std::string dir = (dir_ / "ties" / jobs).string();
    EXPECT_EQ(runProgram(ORVEX_CLI_PATH,
                         {"download", "tick", "C", "--begin", "0", "--end",
                          std::to_string(kDay - 1), "--format", "csv", "--jobs", jobs, "--out", dir,
                          "--server", service.url(), "--log-level", "off"},
                         out, err),
              0)
        << err;
    const auto files = test::fileTree(dir);
    EXPECT_EQ(files.at("tick/C/1970-01-01.csv"), expected.str()) << jobs;
    const uint64_t requests = service.requestCount("/QryCodeType") - before;
    // The bare walk: floor(records / 1000) full steps and a last, short one.
    EXPECT_LE(requests, (records / 1000 + 1) * 105 / 100) << jobs;
    EXPECT_NE(err.find("; " + std::to_string(requests) + " requests"), std::string::npos) << err;
  }
}

// What an earlier run left never passes for a complete partition it is not: a part of the day,
// the other format, a FIFO or a link to a device; and a partition that cannot be written fails.
TEST_F(CliDownloadTest, EarlierFilesPassOnlyForTheSameSpanAndFormat) {
  const fs::path day = dir_ / "e/tick/B";
  const auto download = [&](const std::string& begin, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"download",
                                  "tick",
                                  "B",
                                  "--begin",
                                  begin,
                                  "--end",
                                  "86399999999999",
                                  "--out",
                                  (dir_ / "e").string(),
                                  "--server",
                                  service_.url(),
                                  "--log-level",
                                  "off"};
    a.insert(a.end(), extra.begin(), extra.end());
    std::string err;
    const int status = run(a, err);
    return err + "status " + std::to_string(status);
  };
  const auto expect = [](const std::string& result, const std::string& summary, int status) {
    EXPECT_NE(result.find("download: 1 partitions: " + summary), std::string::npos) << result;
    EXPECT_NE(result.find("status " + std::to_string(status)), std::string::npos) << result;
  };
  const std::string whole = "time,value,data\n5,1.5,q\n6,2,\"a,b\"\n7,3,x\n";
  expect(download("6", {"--format", "csv"}), "1 complete", 0);
  expect(download("0", {"--format", "csv"}), "1 complete, 0 already done", 0);
  EXPECT_EQ(test::fileTree(dir_ / "e").at("tick/B/1970-01-01.csv"), whole);
  expect(download("0"), "1 complete, 0 already done", 0);
  EXPECT_FALSE(fs::exists(day / "1970-01-01.csv"));  // one data file per partition

  fs::remove(day / "1970-01-01.meta.json");
  ASSERT_EQ(::mkfifo((day / "1970-01-01.meta.json").c_str(), 0644), 0);
  expect(download("0"), "1 complete", 0);
  fs::remove(day / "1970-01-01.csv.gz");
  fs::create_symlink("/dev/zero", day / "1970-01-01.csv.gz");
  expect(download("0"), "1 complete", 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(day / "1970-01-01.csv.gz")));

  fs::remove(day / "1970-01-01.meta.json");
  fs::remove(day / "1970-01-01.csv.gz");
  fs::create_directory(day / "1970-01-01.csv.gz");
  expect(download("0"), "0 complete, 0 already done, 1 failed", 3);
}

// fetch and range walk the same way: every record once.
TEST_F(CliDownloadTest, FetchAndRangePrintTiesAtStepBoundariesOnce) {
  std::ostringstream csv;
  std::vector<std::string> expected;
  for (int g = 0; expected.size() < 5000; ++g) {
    for (int k = 0; k <= g * 7 % 23; ++k) {
      csv << "C,tick," << g * 1000000000LL << ",0,1,k" << 100 + k << "\n";
      expected.push_back("C,tick," + std::to_string(g * 1000000000LL) + ",1,k" +
                         std::to_string(100 + k));
    }
  }
  std::sort(expected.begin(), expected.end());
  LocalService service({}, LocalService::fromCsv(csv.str()));
  for (const char* command : {"fetch", "range"}) {
    const uint64_t before = service.requestCount("/QryCodeType");
    std::string out, err;
    EXPECT_EQ(runProgram(ORVEX_CLI_PATH,
                         {command, "tick", "C", "--begin", "0", "--end", std::to_string(kDay - 1),
                          "--max", "100000", "--server", service.url(), "--log-level", "off"},
                         out, err),
              0)
        << command << ": " << err;
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_FALSE(got.empty());
    got.erase(got.begin());  // the header
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << command;
    EXPECT_LE(service.requestCount("/QryCodeType") - before, expected.size() / 1000 + 1);
  }
}

TEST_F(CliDownloadTest, RetriesPassingFailuresAndStopsWhenRefused) {
  const struct {
    const char* fault;
    int status;
    const char* err;
  } cases[] = {
      // Status 3 rather than 0: target A's crowded time stays incomplete.
      {"kind=status,code=503,path=/QryCodeType,first=2", 3, "; 2 retries"},
      // Too many requests: slower, not failed.
      {"kind=status,code=429,path=/QryCodeType,first=2", 3, "; 2 retries"},
      {"kind=status,code=503,path=/HeartBeat,first=2", 3, "4 complete"},  // connect is retried too
      {"kind=status,code=503,path=/QryCodeType", 3, "orvex_cli: download tick/A/1970-01-01: "},
      {"kind=status,code=403,path=/QryCodeType", 4, "refused by the service"},
      // A 5xx is retried whatever its body says.
      {"kind=answer,code=500,body=HTTP 403 denied,path=/QryCodeType,first=2", 3, "; 2 retries"},
  };
  for (const auto& c : cases) {
    std::string err;
    service_.clearFaults();
    service_.addFault(c.fault);
    const std::string out = "r" + std::to_string(&c - cases);
    EXPECT_EQ(run(args(service_, out, {"--jobs", "1", "--retries", "2"}), err), c.status) << err;
    EXPECT_NE(err.find(c.err), std::string::npos) << c.fault << ": " << err;
  }
}

// A download killed at several moments and resumed, one split in shards, one of the whole
// directory served again and one through failures all end as the same files as one clean run.
TEST_F(CliDownloadTest, KilledShardedServedAgainAndFaultyDownloadsMatchOneRun) {
  std::string err, error;
  run(args(service_, "whole"), err);
  const auto whole = test::fileTree(dir_ / "whole");
  run(args(service_, "sharded", {"--shard", "0/3"}), err);
  run(args(service_, "sharded", {"--shard", "1/3"}), err);
  EXPECT_LT(test::fileTree(dir_ / "sharded").size(), 8u);
  run(args(service_, "sharded", {"--shard", "2/3"}), err);
  EXPECT_EQ(test::fileTree(dir_ / "sharded"), whole);

  LocalService again({}, hqserver::CsvLoader::loadPath((dir_ / "whole").string(), error));
  ASSERT_TRUE(error.empty()) << error;
  run(args(again, "again"), err);
  EXPECT_EQ(test::fileTree(dir_ / "again"), whole) << err;

  // Every other request fails, so no attempt gets through a partition: each goes on from where
  // the one before stopped.
  service_.addFault("kind=status,code=503,path=/QryCodeType,every=2");
  run(args(service_, "faulty", {"--jobs", "1", "--retries", "5"}), err);
  auto faulty = test::fileTree(dir_ / "faulty");
  for (const auto& [name, bytes] : whole) {
    const bool data = name.find(".meta.json") == std::string::npos;
    EXPECT_TRUE(!data || faulty[name] == bytes) << name << ": " << err;
  }

  service_.clearFaults();
  service_.addFault("kind=delay,ms=150,path=/QryCodeType");
  for (int wait : {100, 400, 900}) {
    auto child =
        ChildProcess::start(ORVEX_CLI_PATH, args(service_, "killed", {"--jobs", "1"}), error);
    ASSERT_TRUE(child) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    child->signal(SIGKILL);
    child->wait();
  }
  service_.clearFaults();
  run(args(service_, "killed"), err);
  EXPECT_EQ(test::fileTree(dir_ / "killed"), whole) << err;
}

}  // namespace
}  // namespace test
}  // namespace orvex

// The wrapper's private parts: the worker pools (which pool runs a task, in what order, what
// becomes of tasks no pool takes or that throw), init below one pool, the address normalisation,
// the sessions kept across reconnects, and the range and page drivers against the local service
// (the service calls, the batches, the stop rules, the logs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LocalService.h"
#include "LogCapture.h"
#include "RecordingHistorySpi.h"
#include "marketdata/HistoryWrapper.h"

namespace marketdata {

// Reaches the wrapper's private operations.
class HistoryWrapperTestPeer {
 public:
  // Forwarders to private members, allowed through the friend declaration, so the tests drive the
  // pools and drivers directly without an IHistorySpi.
  static void pushTask(const HistoryWrapper& wrapper, const std::string& key,
                       const std::shared_ptr<orvex::IQuoteTask>& task) {
    wrapper.pushTask(key, task);
  }
  static std::string parseAddress(const std::string& address) {
    return HistoryWrapper::parseAddress(address);
  }
  // Forwards any argument list, so a test supplies its own callback, step limit and cancel flag.
  template <typename... Args>
  static orvex::ResultStatus range(const HistoryWrapper& wrapper, Args&&... args) {
    return wrapper.reqDataByRange(std::forward<Args>(args)...);
  }
  template <typename... Args>
  static orvex::ResultStatus page(const HistoryWrapper& wrapper, Args&&... args) {
    return wrapper.reqDataByPage(std::forward<Args>(args)...);
  }
};

namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// A task that runs a stored function, so each test decides what a pool thread does when it takes
// the task.
struct FnTask : orvex::IQuoteTask {
  std::function<void()> fn;
  void run() override { fn(); }
};

// Records, per key, the sequence number and thread of every run under `mutex`, because several
// pool threads write `runs` at once.
class WorkerPoolTest : public ::testing::Test {
 protected:
  // Pushes a task that records its run, then throws `error` if given; returns a watch on it.
  std::weak_ptr<orvex::IQuoteTask> push(const std::string& key, int seq,
                                        const char* error = nullptr) {
    auto task = std::make_shared<FnTask>();
    // The run is recorded before the throw, so a throwing task still shows up in `runs`.
    task->fn = [this, key, seq, error] {
      std::lock_guard<std::mutex> lock(mutex);
      runs[key].emplace_back(seq, std::this_thread::get_id());
      if (error != nullptr) throw std::runtime_error(error);
    };
    HistoryWrapperTestPeer::pushTask(wrapper, key, task);
    // Once pushed, only a pool can own the task, so an expired watch shows it was freed after
    // running or being dropped.
    return task;
  }

  std::mutex mutex;
  std::map<std::string, std::vector<std::pair<int, std::thread::id>>> runs;  // by key
  HistoryWrapper wrapper;  // destroyed first: its pools may still run tasks that write `runs`
};

TEST_F(WorkerPoolTest, TasksOfOneKeyRunInOrderOnOnePoolThreadAndAreFreed) {
  ASSERT_EQ(wrapper.init(3).code, orvex::OK);
  constexpr int kKeys = 60;
  constexpr int kPerKey = 50;
  std::vector<std::weak_ptr<orvex::IQuoteTask>> watches;
  for (int seq = 0; seq < kPerKey; ++seq) {
    // Sequence is the outer loop, so the 60 keys are interleaved and each key's order is checked
    // across 3000 mixed submissions.
    for (int k = 0; k < kKeys; ++k) watches.push_back(push("c" + std::to_string(k) + "@k", seq));
  }
  wrapper.release();  // runs every queued task before returning

  std::set<std::thread::id> threads;
  ASSERT_EQ(runs.size(), static_cast<size_t>(kKeys));
  for (const auto& entry : runs) {
    ASSERT_EQ(entry.second.size(), static_cast<size_t>(kPerKey)) << entry.first;
    for (int seq = 0; seq < kPerKey; ++seq) {
      EXPECT_EQ(entry.second[seq].first, seq) << entry.first;
      // Every task of a key ran on the thread that ran its first task.
      EXPECT_EQ(entry.second[seq].second, entry.second[0].second) << entry.first;
    }
    threads.insert(entry.second[0].second);
  }
  // The 60 keys must be spread so that each of the three pool threads ran at least one of them.
  EXPECT_EQ(threads.size(), 3u);  // as many started pools as asked for
  for (const auto& watch : watches) EXPECT_TRUE(watch.expired());
}

// A task before init or after release is dropped and freed; one that throws is logged and the
// next one still runs.
TEST_F(WorkerPoolTest, TasksNoPoolTakesAreDroppedAndAThrowingTaskIsLogged) {
  orvex::test::LogCapture capture;
  // Before init there is no pool, so the task is dropped and its only owner goes away at once.
  EXPECT_TRUE(push("a@k", 1).expired());
  ASSERT_EQ(wrapper.init(1).code, orvex::OK);
  push("a@k", 2, "host callback failed");
  push("a@k", 3);
  wrapper.release();
  // Pools stopped by release stay owned but take nothing more, so this task is freed without
  // running; the second release is allowed and logs its own start and end pair.
  EXPECT_TRUE(push("a@k", 4).expired());
  wrapper.release();
  // Sequence 1 was dropped and 4 refused, leaving 2, which threw after recording, and 3, which ran
  // after it.
  ASSERT_EQ(runs["a@k"].size(), 2u);
  EXPECT_EQ(runs["a@k"][1].first, 3);
  const std::string start = "[TRACE] DaZaviVor HistoryWrapper::release start";
  const std::string end = "[TRACE] DaZaviVor HistoryWrapper::release end";
  EXPECT_THAT(
      capture.linesContaining("HistoryWrapper"),
      ElementsAre("[DEBUG] DaZaviVor HistoryWrapper init,threadNum=1", start, end, start, end));
  // The thrown text follows the error code in the single failure line.
  EXPECT_THAT(capture.linesContaining("delivery failed"),
              ElementsAre("[ERROR] DaZaviVor delivery failed: "
                          "EN_ICE_SERVER_EXCEPTION@host callback failed"));
}

// A second init runs what the earlier pools held first; a threadNum below 1 makes one pool.
TEST_F(WorkerPoolTest, SecondInitRunsWhatTheOldPoolsHeldAndKeepsWorking) {
  ASSERT_EQ(wrapper.init(2).code, orvex::OK);
  for (int seq = 0; seq < 20; ++seq) push("a@k", seq);
  // On a host thread the second init waits for the earlier group to run what it held, so all 20
  // tasks have run when it returns, without any release.
  ASSERT_EQ(wrapper.init(3).code, orvex::OK);
  EXPECT_EQ(runs["a@k"].size(), 20u);
  // Each of these counts is below 1, so init still returns OK with one pool, and each pool set up
  // this way runs the task pushed after it.
  for (const int32_t n : {0, -1, INT32_MIN}) {
    EXPECT_EQ(wrapper.init(n).code, orvex::OK) << n;
    push("a@k", 20);
  }
  wrapper.release();
  // 20 from the first group plus one per init below 1.
  EXPECT_EQ(runs["a@k"].size(), 23u);
}

// Only a lower-case scheme from the known list, followed by "://" and no whitespace, leaves the
// address unchanged.
TEST(ParseAddressTest, KeepsALowerCaseKnownSchemeAndPrefixesEverythingElse) {
  for (const std::string address : {"https://srv:99/x", "http://127.0.0.1:8080", "tcp://h:1",
                                    "udp://h", "ws://h", "wss://h/p?q=1", "ssl://h", "http://"}) {
    EXPECT_EQ(HistoryWrapperTestPeer::parseAddress(address), address);
  }
  // Upper or mixed case, an unknown scheme or a longer word ending in one, whitespace before or
  // after the scheme, a malformed separator and the empty string all get the prefix, even where
  // one is already present.
  for (const std::string address :
       {"srv:99", "HTTP://srv", "Https://srv", "ftp://srv", "xhttp://srv", "https://a b",
        "http://a\tb", " http://srv", "http:/srv", "https//srv", ""}) {
    EXPECT_EQ(HistoryWrapperTestPeer::parseAddress(address), "http://" + address)
        << "[" << address << "]";
  }
}

constexpr const char* kRangePath = "/QryCodeType";
constexpr const char* kPagePath = "/QryPageTgtDetailV2";

// Range: SHFE.cu ticks at the times 100..1099. Pages (one record a page): a and b modified
// within 3..99, c another target whose modification time 50 is the store's largest.
std::shared_ptr<const orvex::hqserver::DataStore> driverData() {
  std::string csv = "a,kline1m,1,5,2.5,p\nb,kline1m,4,9,2.5,p\nc,kline1m,5,50,2.5,p\n";
  // 1000 tick rows for SHFE.cu, one per time from 100 to 1099, so one range step of 1000 covers
  // them all.
  for (int t = 100; t <= 1099; ++t) csv += "SHFE.cu,tick," + std::to_string(t) + ",1,1.5,d\n";
  return orvex::test::LocalService::fromCsv(csv);
}

// One record a page, so the two targets a and b need two pages and a fault on every second call
// hits the second one.
orvex::hqserver::ServerOptions onePerPage() {
  orvex::hqserver::ServerOptions options;
  options.pageSize = 1;
  return options;
}

// The ByModifyTime flag makes run send this request to the page driver.
orvex::TopicReq pageReq() { return {"kline1m", {"a", "b"}, 3, 99, 1, orvex::ByModifyTime}; }

struct Batch {
  int64_t mtmValue;
  std::vector<orvex::CloudTopic> topics;
  orvex::ResultStatus status;
  bool isLast;
};

class DriverTest : public ::testing::Test {
 protected:
  // The wrapper has no pools here, so the drivers hand batches straight to the callback on the
  // test's thread.
  void SetUp() override { ASSERT_EQ(wrapper.connect(service.url()).code, orvex::OK); }

  // The request numbers 5 for pages and 7 for ranges are the ones the expected log lines name.
  orvex::ResultStatus run(const orvex::TopicReq& req, int32_t maxSteps = 32767) {
    const HistoryDataCallback record = [this](int64_t mtm,
                                              const std::vector<orvex::CloudTopic>& topics,
                                              const orvex::ResultStatus& status, bool isLast) {
      batches.push_back(Batch{mtm, topics, status, isLast});
      // The callback runs on the driver's thread, so the flag is set before the driver's next
      // check between service calls.
      if (cancelAfterBatch) orvex::setCancelFlag(cancel, true);
    };
    if (req.flags == orvex::ByModifyTime) {
      return HistoryWrapperTestPeer::page(wrapper, req, 5, record, maxSteps, cancel);
    }
    return HistoryWrapperTestPeer::range(wrapper, req, 7, record, maxSteps, cancel);
  }

  // Service calls to `path` since the last call.
  uint64_t callsTo(const std::string& path) {
    const uint64_t total = service.requestCount(path);
    // A path seen for the first time counts from 0; storing the total makes each case in a loop
    // see only its own calls.
    const uint64_t calls = total - counted[path];
    counted[path] = total;
    return calls;
  }

  // Declared before the wrapper, so the wrapper is destroyed before the service it is connected
  // to.
  orvex::test::LocalService service{onePerPage(), driverData()};
  std::map<std::string, uint64_t> counted;
  HistoryWrapper wrapper;
  std::vector<Batch> batches;
  bool cancelAfterBatch = false;
  bool cancel = false;
};

TEST_F(DriverTest, RangeStopRules) {
  struct Case {
    const char* name;
    int64_t begin, end;
    int32_t maxCount, maxSteps;
    uint64_t calls;
    size_t records;  // in the step's batch
  };
  // Each call returns at most 1000 records: 100..1099 fills one step and reaches beginTime,
  // 600..1099 gives a short step of 500, and maxCount 1000 stops after the first step even though
  // the range starts at 0.
  const Case cases[] = {
      {"full step reaching beginTime", 100, 1099, 5000, 32767, 1, 1000},
      {"short step", 600, 1099, 5000, 32767, 1, 500},
      {"maxCount reached", 0, 1099, 1000, 32767, 1, 1000},
      {"maxCount 0 asks once for nothing", 1, 1099, 0, 32767, 1, 0},
      {"maxSteps 0 makes no call", 1, 1099, 10, 0, 0, 0},
      {"negative maxSteps makes no call", 1, 1099, 10, -3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batches.clear();
    orvex::test::LogCapture capture;

    EXPECT_EQ(
        run(orvex::TopicReq{"tick", {"SHFE.cu"}, c.begin, c.end, c.maxCount, 0}, c.maxSteps).code,
        orvex::OK);

    EXPECT_EQ(callsTo(kRangePath), c.calls);
    // One batch per service call, plus the empty final batch with isLast.
    ASSERT_EQ(batches.size(), c.calls + 1);
    size_t records = 0;  // of the step, or of the final batch when no step ran
    // With no call, batches[0] is the final empty batch, so the count is 0.
    for (const orvex::CloudTopic& topic : batches[0].topics) records += topic.bodies.size();
    EXPECT_EQ(records, c.records);
    EXPECT_TRUE(batches.back().isLast);
    EXPECT_TRUE(batches.back().topics.empty());
    EXPECT_EQ(batches.back().status.code, orvex::OK);

    const std::vector<std::string> lines = capture.linesContaining("reqDataByRange");
    // One line per call plus two more, the last being the end line.
    ASSERT_EQ(lines.size(), c.calls + 2);
    EXPECT_EQ(lines.back(), "[DEBUG] DaZaviVor reqDataByRange end,requestId=7,OK@");
  }
}

TEST_F(DriverTest, PageRunsEndAtAFailureOrAfterMaxStepsWithoutALastBatch) {
  struct Case {
    const char* name;
    const char* fault;  // on the page path; none when empty
    int32_t maxSteps;
    size_t pages;
    int64_t lastMtm;
    bool ok;
  };
  const Case cases[] = {
      {"page 0 fails: no mark is taken", "kind=status,code=503,first=1", 4, 1, 0, false},
      {"a later page fails", "kind=status,code=503,every=2", 4, 2, 9, false},
      {"maxSteps pages", "", 1, 1, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batches.clear();
    service.clearFaults();
    // The path is appended so only page requests fail; the range path is untouched.
    if (*c.fault != '\0') service.addFault(std::string(c.fault) + ",path=" + kPagePath);

    const orvex::ResultStatus status = run(pageReq(), c.maxSteps);

    EXPECT_EQ(status.code == orvex::OK, c.ok) << status.msg;
    EXPECT_EQ(callsTo(kPagePath), c.pages);
    ASSERT_EQ(batches.size(), c.pages);
    // The page driver never sends a batch marked isLast, whether it ends on a failure, on maxSteps
    // or on a cancel.
    for (const Batch& b : batches) EXPECT_FALSE(b.isLast);
    // When the first page fails no name mark has been taken yet, so its batch carries 0; after one
    // good page it carries that page's mark, 9.
    EXPECT_EQ(batches.back().mtmValue, c.lastMtm);
    EXPECT_EQ(batches.back().status.code, status.code);
  }
}

TEST_F(DriverTest, CancelDuringAPageDeliversItAndLogsTheCancel) {
  orvex::test::LogCapture capture;
  cancelAfterBatch = true;
  // The cancel still returns OK; the page already received is delivered and no further page is
  // asked for.
  EXPECT_EQ(run(pageReq()).code, orvex::OK);
  EXPECT_EQ(batches.size(), 1u);
  EXPECT_THAT(capture.linesContaining("reqDataByPage"),
              ElementsAre(StartsWith("[DEBUG] DaZaviVor reqDataByPage begin,requestId=5,"),
                          StartsWith("[DEBUG] DaZaviVor reqDataByPage rsp,requestId=5,OK@,page=1,"
                                     "isLast=0,relationMtm=50,nameMaxMtm=9,size=1,costMs="),
                          "[DEBUG] DaZaviVor reqDataByPage cancel,requestId=5OK@",
                          "[DEBUG] DaZaviVor reqDataByPage end,requestId=5,OK@"));
}

TEST_F(DriverTest, DeliveriesNoPoolTakesAreLoggedWithRequestAndRecordCount) {
  // After init and release the pools stay owned but stopped, so every delivery of the request
  // below is refused rather than dropped as before init.
  ASSERT_EQ(wrapper.init(1).code, orvex::OK);
  wrapper.release();
  orvex::test::LogCapture capture(log4cxx::Level::getError());
  orvex::test::RecordingHistorySpi spi;
  EXPECT_EQ(
      wrapper.reqData(orvex::TopicReq{"tick", {"SHFE.cu"}, 100, 1099, 600, 0}, &spi, 9, cancel)
          .code,
      orvex::OK);
  // maxCount 600 gives one step of 600 records, then the empty final batch; each refusal is logged
  // with the request number and record count.
  EXPECT_THAT(
      capture.linesContaining("delivery lost"),
      ElementsAre(StartsWith("[ERROR] DaZaviVor delivery lost,requestId=9,records=600,isLast=0,"),
                  StartsWith("[ERROR] DaZaviVor delivery lost,requestId=9,records=0,isLast=1,")));
  // Refused deliveries never reach the spi.
  EXPECT_EQ(spi.count(), 0u);
}

}  // namespace
}  // namespace marketdata

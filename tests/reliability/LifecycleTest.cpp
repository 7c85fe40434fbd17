// The wrapper's lifecycle under load: release, init again and destruction with deliveries queued,
// from the host's thread or from inside a delivery, the library unloaded at once after a delete
// inside a delivery, any number of pools, and allocation failures in init and in the middle of a
// range walk. Each ends with every request's final batch delivered and a status the host can read.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>
#include <utility>

#include "ReliabilitySupport.h"

// Fails, on demand, one large allocation of the calling thread: an out-of-memory at a chosen
// point of a request. Large ones only, so the failure lands in record and batch handling rather
// than in the stream buffers of the HTTP library, which turn it into a short read.
// GCC sees free() reach memory from operator new once the two below are inlined: they pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace allocfault {
constexpr std::size_t kLarge = 16 * 1024;
thread_local int64_t tSeen = -1;  // large allocations counted; -1 while not counting
thread_local int64_t tFailAt = 0;

// Counts from now on, failing large allocation number `failAt` (none when 0; stops counting when
// negative). Returns the count until now.
int64_t count(int64_t failAt) {
  tFailAt = failAt;
  return std::exchange(tSeen, failAt < 0 ? -1 : 0);
}
}  // namespace allocfault

void* operator new(std::size_t size) {
  if (size >= allocfault::kLarge && allocfault::tSeen >= 0 &&
      ++allocfault::tSeen == allocfault::tFailAt) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace orvex::test::reliability {
namespace {

// The allocation faults reach the plug-in only where this program's operator new replaces the
// one the plug-in calls: not on Windows, where each DLL binds its own.
#ifdef _WIN32
constexpr bool kAllocationFaults = false;
#else
constexpr bool kAllocationFaults = true;
#endif

constexpr int kRequests = 24;
constexpr auto kEnds = std::chrono::minutes(1);  // bounds the waits; a hang fails instead

TopicReq req(int i) {  // three steps: four deliveries each
  return TopicReq{
      "tick", {DataSet::targets()[i % 4]}, DataSet::kBase, DataSet::lastTickTime(), 2100};
}

enum class Teardown { kDelete, kInitAgain, kRelease };

struct TeardownCase {
  const char* name;
  Teardown action;
  int actors;  // 0: the host thread acts; n: requests 0..n-1, in their last batch's callback
  bool thenRelease = false;  // then the host thread releases, once the actors are done
  bool thenUnload = false;   // then the host unloads the library at once (dlclose)
};
void PrintTo(const TeardownCase& c, std::ostream* os) { *os << c.name; }

// The host releases, re-initialises or deletes the wrapper while deliveries are queued behind a
// callback that has not returned: from its own thread right after the requests, or from inside
// onReqData on a pool thread (while the acting request's reqData may still be returning). Every
// queued delivery still reaches the host, in order; once a release or delete on the host's thread
// has returned, none is left to come, also from pools an init inside a delivery let go.
class LifecycleTest : public ::testing::TestWithParam<TeardownCase> {};

TEST_P(LifecycleTest, EveryQueuedDeliveryArrives) {
  const TeardownCase& c = GetParam();
  PluginHost host;
  ASSERT_TRUE(host.start(3));
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> acted{0};
  ResultStatus initAgain;
  const auto act = [&] {
    if (c.action == Teardown::kDelete) delete host.api.release();
    if (c.action == Teardown::kInitAgain) initAgain = host.api->init(2);
    if (c.action == Teardown::kRelease) host.api->release();
    ++acted;
  };
  // After the act, each pool thread (new in every case) holds its next delivery until the host has
  // looked, or a while: a release that did not wait for them would leave deliveries to come.
  std::promise<void> releasing;
  std::shared_future<void> released = releasing.get_future().share();
  host.spi.setObserver([&, opened](const Delivery& d) {
    opened.wait();  // holds the pools until every request has returned
    if (d.requestId < c.actors && d.isLast) act();
    static thread_local bool held = false;
    if (c.thenRelease && acted > 0 && !std::exchange(held, true)) {
      released.wait_for(std::chrono::milliseconds(200));
    }
  });
  std::vector<ResultStatus> results(kRequests);
  bool cancel = false;
  for (int i = 0; i < kRequests; ++i) {  // the actors first, the others' deliveries queued behind
    results[i] = host.api->reqData(req(i), &host.spi, i, cancel);
  }
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.set_value();
  });
  if (c.actors == 0) act();
  opener.join();

  for (int i = 0; i < 60000 && acted < std::max(c.actors, 1); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(acted, std::max(c.actors, 1)) << "the teardown did not end";
  if (c.thenRelease) host.api->release();
  if (c.actors == 0 || c.thenRelease) {
    for (int i = 0; i < kRequests; ++i) {
      EXPECT_TRUE(host.spi.waitForLast(i, std::chrono::milliseconds(0))) << "still to come: " << i;
    }
  }
  releasing.set_value();
  ASSERT_TRUE(!c.thenUnload || host.loader.unload());  // dlclose, the plug-in's code may go
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(host.spi.waitForLast(i, kEnds));
    EXPECT_EQ(results[i].code, OK);
    EXPECT_TRUE(deliveriesHold(host.spi.deliveries(i), results[i], req(i)));
  }
  if (c.action == Teardown::kDelete) return;
  if (c.action == Teardown::kRelease || c.thenRelease) initAgain = host.api->init(2);
  ASSERT_EQ(initAgain.code, OK);
  EXPECT_EQ(host.run(req(1), 501).code, OK);  // the wrapper serves on
}

INSTANTIATE_TEST_SUITE_P(
    Teardowns, LifecycleTest,
    ::testing::Values(
        TeardownCase{"ReleaseOnHostThread", Teardown::kRelease, 0},
        TeardownCase{"DeleteOnHostThread", Teardown::kDelete, 0},
        TeardownCase{"DeleteInLastCallbackThenUnload", Teardown::kDelete, 1, false, true},
        TeardownCase{"InitAgainInLastCallbackThenRelease", Teardown::kInitAgain, 1, true},
        TeardownCase{"ReleaseFromTwoPools", Teardown::kRelease, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Loaded again after an unload, at another address when the first copy is gone, the plug-in
// still creates wrappers: the host factory keeps what the first load registered.
TEST(UnloadTest, LoadedAgainItStillCreatesWrappers) {
  {
    PluginLoader first;
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_NE(first.create(), nullptr);
    first.unload(true);
  }
  PluginLoader again;
  ASSERT_TRUE(again.ok()) << again.error();
  std::unique_ptr<IHistoryApi> api = again.create();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->init(1).code, OK);
}

// A host that trusts init gets as many pools as it asks for and every record; an init that runs
// out of memory fails alone, the pools in place serve on.
TEST(InitTest, ThreeHundredPoolsDeliverEveryRecordAndAFailedInitKeepsThem) {
  std::string csv;
  for (int t = 1; t <= 3000; ++t) csv += "SHFE.cu,tick," + std::to_string(t) + ",1,1.5,d\n";
  PluginHost host;
  ASSERT_TRUE(host.start(300, hqserver::ServerOptions(), LocalService::fromCsv(csv)));
  if (kAllocationFaults) {
    allocfault::count(1);
    EXPECT_EQ(host.api->init(100000).code, EN_ICE_SERVER_EXCEPTION);
    allocfault::count(-1);
  }

  bool cancel = false;
  const ResultStatus result =
      host.api->reqData(TopicReq{"tick", {"SHFE.cu"}, 1, 3000, 3000}, &host.spi, 1, cancel);
  ASSERT_TRUE(host.spi.waitForLast(1, kEnds));
  size_t records = 0;
  for (const Delivery& d : host.spi.deliveries(1)) records += d.bodyCount();
  EXPECT_EQ(result.code, OK);
  EXPECT_EQ(records, 3000u);
}

// Every large allocation of a three-step range walk, then of a page walk, fails in turn. Each run
// ends like the path's other failures: the range walk with its final batch carrying the status
// reqData returns, the page walk without a last batch for the exception (a page the service
// marked last may still fail in conversion, and is delivered as such).
TEST(AllocationFailureTest, AnyLargeAllocationFailingEndsTheWalkLikeItsOtherFailures) {
  if (!kAllocationFaults) GTEST_SKIP() << "the plug-in DLL's operator new is not this program's";
  PluginHost host;
  ASSERT_TRUE(host.start(2));
  const TopicReq pages{"bar",       {DataSet::targets()[0], DataSet::targets()[1]}, 0, INT64_MAX, 0,
                       ByModifyTime};
  for (const TopicReq& request : {req(0), pages}) {
    const bool paged = request.flags == ByModifyTime;
    const int32_t base = paged ? 1000 : 0;
    ASSERT_EQ(host.run(request, base).code, OK);  // token and sessions in place
    bool cancel = false;
    allocfault::count(0);
    ASSERT_EQ(host.api->reqData(request, &host.spi, base + 1, cancel).code, OK);
    const int64_t large = allocfault::count(-1);
    ASSERT_GE(large, 3) << "at least one per step";

    for (int64_t n = 1; n <= large; ++n) {
      SCOPED_TRACE(n);
      const int32_t id = static_cast<int32_t>(base + 100 + n);
      allocfault::count(n);
      const ResultStatus result = host.api->reqData(request, &host.spi, id, cancel);
      const bool failed = allocfault::count(-1) >= n;
      host.api->release();  // every delivery in
      ASSERT_EQ(host.api->init(2).code, OK);
      const std::vector<Delivery> got = host.spi.deliveries(id);
      if (!failed) {
        EXPECT_TRUE(deliveriesHold(got, result, request));
        continue;
      }
      EXPECT_TRUE(isClearFailure(result));
      if (paged) {
        for (const Delivery& d : got) {
          EXPECT_FALSE(d.isLast && d.status.code == EN_ICE_SERVER_EXCEPTION) << "a last batch";
        }
      } else {
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(got.back().isLast);
        EXPECT_EQ(got.back().status.toString(), result.toString());
      }
    }
  }
}

}  // namespace
}  // namespace orvex::test::reliability

// The download engine against a history held in memory: a partition's file is the same bytes
// however it is sliced and whatever its memory bound, and a small bound keeps the memory a
// partition holds far below the day's size (its text goes to a spill file that is removed).
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "FileTree.h"
#include "orvex/download/Downloader.h"

namespace orvex {
namespace test {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kDay = 86400LL * 1000000000LL;

// getData over one target's records, ascending by time: the newest `maxCount` of [begin, end].
class MemoryHistory : public IHistoryApi {
 public:
  explicit MemoryHistory(std::vector<TopicBody> records) : records_(std::move(records)) {}

  ResultStatus init(int32_t) override { return {}; }
  ResultStatus connect(const std::string&) override { return {}; }
  void release() override {}
  ResultStatus reqData(const TopicReq&, IHistorySpi*, int32_t, bool&) override { return {}; }
  ResultStatus getLastData(const std::string&, const std::vector<std::string>&,
                           std::vector<CloudTopic>&) override {
    return {};
  }
  ResultStatus getData(const TopicKey&, int64_t begin, int64_t end, int32_t maxCount,
                       CloudTopic& out) override {
    const auto byTime = [](const TopicBody& r, int64_t t) { return r.time < t; };
    const auto first = std::lower_bound(records_.begin(), records_.end(), begin, byTime);
    const auto last = std::lower_bound(first, records_.end(), end + 1, byTime);
    out.bodies.assign(last - std::min<std::ptrdiff_t>(maxCount, last - first), last);
    return {};
  }
  ResultStatus getDataCache(const TopicKey&, CloudTopic&) override { return {}; }
  std::string getServerName() override { return "memory"; }

 protected:
  const HqHistoryApi* getHqHistoryApi() const override { return nullptr; }

 private:
  const std::vector<TopicBody> records_;
};

TEST(DownloadEngineTest, FilesAreTheSameBytesWhateverTheSlicingAndTheMemoryBound) {
  // 80,000 records of day 1, groups of up to 23 tied records so that step boundaries fall inside
  // them, stored out of their file order within a time, and one exact duplicate.
  std::vector<TopicBody> records;
  for (int g = 0; records.size() < 80000; ++g) {
    for (int k = g * 7 % 23; k >= 0; --k) {
      records.push_back({kDay + g * 1000000LL, 1.0 + g % 5, "k" + std::to_string(k) + ",x"});
    }
  }
  records.insert(records.begin() + 5000, records[5000]);
  MemoryHistory api(records);
  Poco::TemporaryFile temp;

  const auto download = [&](const std::string& dir, int32_t jobs, bool gzip, uint64_t bound) {
    download::DownloadOptions options;
    options.outDir = (fs::path(temp.path()) / dir).string();
    options.key = "tick";
    options.targets = {"T"};
    options.beginTime = kDay;
    options.endTime = 2 * kDay - 1;
    options.jobs = jobs;
    options.gzip = gzip;
    options.memoryBound = bound;
    bool cancel = false;
    const download::DownloadSummary summary = download::Downloader(api, options, cancel).run();
    EXPECT_EQ(summary.complete, 1u) << dir;
    EXPECT_EQ(summary.records, records.size() - 1) << dir;
    EXPECT_EQ(summary.duplicates, 1u) << dir;
    return summary.peakHeldBytes;
  };

  const uint64_t whole = download("gz", 1, true, 256 << 20);
  download("csv", 1, false, 256 << 20);
  // A step's records are held until the step after them: a few steps' worth per slice at most.
  constexpr uint64_t kBound = 256 << 10;
  constexpr uint64_t kStepBytes = 1000 * (sizeof(TopicBody) + 8);
  for (const int32_t jobs : {1, 8}) {
    for (const bool gzip : {true, false}) {
      const std::string dir = (gzip ? "gz-" : "csv-") + std::to_string(jobs);
      const uint64_t peak = download(dir, jobs, gzip, kBound);
      EXPECT_LE(peak, kBound + 2 * jobs * kStepBytes) << dir;
      EXPECT_EQ(test::fileTree(fs::path(temp.path()) / dir),
                test::fileTree(fs::path(temp.path()) / (gzip ? "gz" : "csv")))
          << dir;
    }
  }
  // Without a bound to speak of, the day is held whole.
  EXPECT_GT(whole, 80000 * sizeof(TopicBody));
}

}  // namespace
}  // namespace test
}  // namespace orvex

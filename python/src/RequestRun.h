// The requests of one fetch or stream, as orvex_cli's fetch makes them, on threads of their own
// (up to the session's thread count at once): without by-modification-time each target is a
// walk through the range lookup (download::walkRange: records sharing a step boundary's time
// come once); with it one reqData pages through all targets, its batches delivered through the
// worker pools, which are drained when it returns. Every batch is kept in compact blocks, and
// the run is judged as orvex_cli judges a fetch.
//
// A fetch keeps the blocks per request and gives them back in frame order: targets in the order
// given, each in ascending time (a walk brings the newest block first). A stream hands out every
// non-empty batch as it comes.
//
// Thread-safe. The request threads and the worker pools hold the run (and its session) until the
// run has ended, so an interrupted caller may let go of it at any time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Problem.h"
#include "RecordBlock.h"
#include "Session.h"
#include "orvex/host/IHistorySpi.h"

namespace orvex {
namespace python {

struct FetchOrder {
  std::string key;
  std::vector<std::string> targets;
  int64_t beginTime = 0;
  int64_t endTime = 0;
  int32_t maxCount = 0;
  bool byModifyTime = false;
};

class RequestRun : public IHistorySpi, public std::enable_shared_from_this<RequestRun> {
 public:
  static std::shared_ptr<RequestRun> start(std::shared_ptr<Session> session,
                                           const FetchOrder& order, bool streaming);

  RequestRun(const RequestRun&) = delete;
  RequestRun& operator=(const RequestRun&) = delete;

  // Sets the requests' cancel flag.
  void cancel();
  bool cancelled() const;
  // Waits up to `timeout` for the run to end; true when it has.
  bool waitEnded(std::chrono::milliseconds timeout);
  // A stream's next batch: true with `out` filled; false when none came within `timeout` or the
  // run has ended with nothing left (`ended` then true).
  bool nextBatch(RecordTable& out, std::chrono::milliseconds timeout, bool& ended);
  // After the end: a fetch's records in frame order (once), the failures and the warnings.
  RecordTable takeRecords();
  std::vector<Problem> failures() const;
  std::vector<std::string> warnings() const;

  void onReqData(int32_t requestId, int64_t mtmValue, const std::vector<CloudTopic>& topics,
                 const ResultStatus& status, bool isLast) override;

 private:
  struct Request {
    TopicReq req;
    ResultStatus result;
    std::vector<RecordBlock> blocks;
    uint64_t records = 0;
  };

  RequestRun(std::shared_ptr<Session> session, const FetchOrder& order, bool streaming);
  void work();
  ResultStatus runRequest(size_t i);
  // Keeps one batch of request `i`.
  void keep(size_t i, const CloudTopic* topics, size_t count, bool isLast);
  void finish();
  void judge();

  std::shared_ptr<Session> session_;
  const FetchOrder order_;
  const bool streaming_;
  bool cancel_ = false;  // the requests' cancel flag (orvex::setCancelFlag)
  std::shared_ptr<NameTable> targets_;
  std::shared_ptr<NameTable> keys_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
  std::deque<std::vector<RecordBlock>> queue_;  // a stream's batches not yet handed out
  size_t next_ = 0;                             // the next request to start
  size_t running_ = 0;                          // request threads not yet done
  uint64_t lastBatches_ = 0;                    // page path: batches marked last
  uint64_t unrecovered_ = 0;                    // walks: times holding 1000 records or more
  bool ended_ = false;
  std::vector<Problem> failures_;
  std::vector<std::string> warnings_;
};

}  // namespace python
}  // namespace orvex

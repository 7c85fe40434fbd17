/*
 * Runs the download engine on a counted background thread and hands its outcome to waiting callers
 * through mutex_ and ended_. start() checks the options and the pools before any thread is
 * launched. cancel() only sets the engine's flag, which the engine reads on its own thread.
 */
#include "DownloadRun.h"

#include <shared_mutex>

#include "Background.h"
#include "Problem.h"

namespace orvex {
namespace python {

DownloadRun::DownloadRun(std::shared_ptr<Session> session, const download::DownloadOptions& options)
    : session_(std::move(session)), downloader_(session_->api(), options, cancel_) {}

std::shared_ptr<DownloadRun> DownloadRun::start(std::shared_ptr<Session> session,
                                                const download::DownloadOptions& options) {
  // Built with new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<DownloadRun> run(new DownloadRun(session, options));
  const std::string problemText = run->downloader_.check();
  if (!problemText.empty()) throw StatusError(problem("usage", "download: " + problemText));
  const ResultStatus pools = session->ensurePools(options.jobs);
  if (!pools.ok()) throw StatusError(callFailure("init", pools, false));
  // The thread's copy of `run` keeps the run and its session alive until run() returns, even when
  // the caller lets go after a Ctrl-C.
  startThread([run] { run->run(); });
  return run;
}

void DownloadRun::run() {
  download::DownloadSummary summary;
  std::string error;
  try {
    // The shared hold on the session's gate lasts for the whole engine run and ends before the
    // outcome is stored.
    std::shared_lock<std::shared_mutex> gate(session_->gate());
    summary = downloader_.run();
  } catch (const std::exception& e) {
    error = std::string("download: ") + e.what();
  }
  // summary_ and error_ are written under mutex_ before finished_ is set, so a waiter that sees
  // finished_ also sees both.
  std::lock_guard<std::mutex> lock(mutex_);
  summary_ = std::move(summary);
  error_ = std::move(error);
  finished_ = true;
  ended_.notify_all();
}

void DownloadRun::cancel() { setCancelFlag(cancel_, true); }

bool DownloadRun::waitEnded(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return finished_; });
}

download::DownloadSummary DownloadRun::summary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return summary_;
}

std::string DownloadRun::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace python
}  // namespace orvex

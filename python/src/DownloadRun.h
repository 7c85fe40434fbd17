// Client.download: the download engine (orvex/download/Downloader.h) on a session's history
// object, on a thread of its own, so that the caller can wait interruptibly and cancel it through
// the engine's cancel flag.
//
// Thread-safe. The thread owns the run (and its session) until the engine has returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Session.h"
#include "orvex/download/Downloader.h"

namespace orvex {
namespace python {

class DownloadRun : public std::enable_shared_from_this<DownloadRun> {
 public:
  // Checks the options and starts the download. Throws StatusError (usage) for options the
  // engine refuses, before anything is fetched.
  static std::shared_ptr<DownloadRun> start(std::shared_ptr<Session> session,
                                            const download::DownloadOptions& options);

  DownloadRun(const DownloadRun&) = delete;
  DownloadRun& operator=(const DownloadRun&) = delete;

  void cancel();
  // Waits up to `timeout` for the end; true when the engine has returned.
  bool waitEnded(std::chrono::milliseconds timeout);
  // After the end: what the engine reported, and what went wrong outside it (empty when nothing
  // did).
  download::DownloadSummary summary() const;
  std::string error() const;

 private:
  DownloadRun(std::shared_ptr<Session> session, const download::DownloadOptions& options);
  void run();

  std::shared_ptr<Session> session_;
  bool cancel_ = false;  // the engine's cancel flag (orvex::setCancelFlag)
  download::Downloader downloader_;

  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool finished_ = false;
  download::DownloadSummary summary_;
  std::string error_;
};

}  // namespace python
}  // namespace orvex

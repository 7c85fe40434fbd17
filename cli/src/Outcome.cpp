/*
 * Records how a run ended as flags and prints one prefixed line per report. One mutex guards the
 * flags and keeps lines from different threads whole.
 */
#include "Outcome.h"

namespace orvex {
namespace cli {

void Outcome::failed(const std::string& what, const ResultStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (isRefused(status)) {
    refused_ = true;
    line(what +
         ": refused by the service (check token, key and secret): " + describeStatus(status));
  } else {
    failedCall_ = true;
    line(what + ": " + describeStatus(status));
  }
}

void Outcome::error(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = true;
  line(text);
}

void Outcome::incomplete(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  incomplete_ = true;
  line("warning: incomplete: " + why);
}

void Outcome::warn(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  line("warning: " + text);
}

void Outcome::interrupted() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
}

int Outcome::exitCode(bool recordsPrinted) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Order decides the status. An interruption outranks a refusal, which outranks any other error,
  // so a refused run that also lost output still exits 4. A plain failed call gives 3 after
  // printed records and 1 otherwise.
  if (interrupted_) return kExitInterrupted;
  if (refused_) return kExitRefused;
  if (error_) return kExitFailure;
  if (failedCall_) return recordsPrinted ? kExitIncomplete : kExitFailure;
  return incomplete_ ? kExitIncomplete : kExitOk;
}

void Outcome::line(const std::string& text) { err_ << "orvex_cli: " << text << std::endl; }

}  // namespace cli
}  // namespace orvex

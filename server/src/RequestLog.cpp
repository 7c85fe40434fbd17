/*
 * Writes the request log: one JSON object per line, appended to a file, with the time in UTC to
 * the millisecond, the method, the URI, every request header (kvauth and Authorization values
 * masked), the status, the byte count and, when set, the fault injected. open is how a log is
 * made. write, clear and text all take the same mutex, so lines from concurrent requests never
 * interleave and clear or text never sees half a line. format takes the time as an argument, so a
 * line can be built for any given time.
 */
#include "hqserver/RequestLog.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <chrono>
#include <cstdio>
#include <iterator>

namespace orvex {
namespace hqserver {

namespace {

void appendJsonString(std::string& out, const std::string& text) {
  out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Case-insensitive, as header names are.
bool isSecretHeader(const std::string& name) {
  return Poco::icompare(name, "kvauth") == 0 || Poco::icompare(name, "Authorization") == 0;
}

}  // namespace

// Appends to an existing file rather than truncating it; on failure it sets `error` and returns
// null.
std::unique_ptr<RequestLog> RequestLog::open(const std::string& path, std::string& error) {
  std::ofstream out(path, std::ios::app | std::ios::binary);
  if (!out) {
    error = path + ": cannot open the request log for writing";
    return nullptr;
  }
  return std::unique_ptr<RequestLog>(new RequestLog(path, std::move(out)));
}

RequestLog::RequestLog(std::string path, std::ofstream out)
    : path_(std::move(path)), out_(std::move(out)) {}

// Reopening with trunc empties the file; the lock keeps a write from landing between the close and
// the open.
void RequestLog::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  out_.close();
  out_.open(path_, std::ios::trunc | std::ios::binary);
}

// Reads the file back from disk; since each write flushes, every finished line is in it.
std::string RequestLog::text() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ifstream in(path_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RequestLog::write(const std::string& method, const std::string& uri,
                       const Poco::Net::NameValueCollection& headers, int status, size_t bytes,
                       const std::string& fault) {
  using namespace std::chrono;
  // Milliseconds since the epoch; format multiplies by 1000 because Poco::Timestamp counts
  // microseconds.
  const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::string line = format(now, method, uri, headers, status, bytes, fault);
  line += '\n';
  // The line is formatted before the lock is taken, so only the write and the flush are
  // serialised.
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << line;
  out_.flush();
}

std::string RequestLog::format(int64_t timeMs, const std::string& method, const std::string& uri,
                               const Poco::Net::NameValueCollection& headers, int status,
                               size_t bytes, const std::string& fault) {
  std::string line = "{\"time\":";
  appendJsonString(line, Poco::DateTimeFormatter::format(Poco::Timestamp(timeMs * 1000),
                                                         "%Y-%m-%dT%H:%M:%S.%iZ"));
  line += ",\"method\":";
  appendJsonString(line, method);
  line += ",\"uri\":";
  appendJsonString(line, uri);
  line += ",\"headers\":{";
  bool first = true;
  for (const auto& [name, value] : headers) {
    if (!first) line += ',';
    first = false;
    appendJsonString(line, name);
    line += ':';
    // An empty secret header is logged as empty, so the log still shows it was sent with no value.
    appendJsonString(line, isSecretHeader(name) && !value.empty() ? "***" : value);
  }
  line += "},\"status\":" + std::to_string(status) + ",\"bytes\":" + std::to_string(bytes);
  // The fault key is left out altogether when no fault was injected.
  if (!fault.empty()) {
    line += ",\"fault\":";
    appendJsonString(line, fault);
  }
  line += '}';
  return line;
}

}  // namespace hqserver
}  // namespace orvex

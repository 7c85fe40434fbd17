/*
 * Fetches the same data as the plug-in over plain HTTP on one kept-alive Poco session, as the
 * benchmark's raw floor. range walks /QryCodeType backwards in steps, pages follows the page
 * numbers of /QryPageTgtDetailV2 until the service answers islast, and lastData asks /QryLast for
 * groups of targets. Each method builds a URI and sends it through get, which stores the headers
 * in response_ and fills one reused body string through readBody; the body is then parsed with
 * TopicUtils and its records counted. A RunResult is marked complete only when its loop ends
 * normally: a transport, HTTP-status or parse failure returns early with error set. All calls
 * share session_ and response_, so only one may run at a time.
 */
#include "RawClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <algorithm>
#include <istream>
#include <limits>

#include "orvex/host/Records.h"
#include "orvex/runtime/TopicUtils.h"

namespace orvex {
namespace bench {

namespace {

// Records asked for per /QryCodeType request; range treats an answer with fewer records than it
// asked for as the end of the series.
constexpr int64_t kStepSize = 1000;
// Targets per /QryLast request: 1,200 targets go out as groups of 500, 500 and 200.
constexpr size_t kLastDataBatch = 500;
// The minimum amount the body buffer grows by when Content-Length is unknown or has been reached.
constexpr std::streamsize kReadChunk = 16 * 1024;

}  // namespace

// With keep-alive every request of a run reuses one connection, so the steps do not each pay for a
// new connection.
RawClient::RawClient(const std::string& host, uint16_t port) : session_(host, port) {
  session_.setKeepAlive(true);
}

// Walks backwards from endTime: each step asks for at most kStepSize records ending at cursor.
// Example: maxCount 2500 asks for 1000, 1000 and then 500. A short or empty answer, reaching
// maxCount or reaching beginTime ends the walk.
RunResult RawClient::range(const RangeQuery& query) {
  RunResult result;
  std::string body;
  int64_t total = 0;
  int64_t cursor = query.endTime;
  for (;;) {
    // The last step asks only for what is left: with maxCount 2500 and total 2000 this is min(500,
    // 1000) = 500.
    const int64_t count = std::min<int64_t>(query.maxCount - total, kStepSize);
    Poco::URI uri;
    uri.setPath("/QryCodeType");
    uri.addQueryParameter("types", query.key);
    uri.addQueryParameter("codes", query.target);
    uri.addQueryParameter("count", std::to_string(count));
    uri.addQueryParameter("beginTime", std::to_string(query.beginTime));
    uri.addQueryParameter("endTime", std::to_string(cursor));
    if (!get(uri.getPathAndQuery(), body, result.error)) return result;
    ++result.requests;

    CloudTopic topic{query.target, query.key, {}};
    if (!TopicUtils::basicRec2TopicBodys(body, topic.bodies)) {
      result.error = "unreadable answer to " + uri.getPathAndQuery();
      return result;
    }
    const int64_t n = static_cast<int64_t>(topic.bodies.size());
    result.records += n;
    // The records of this answer are already counted in result.records; total is only advanced
    // when another step follows.
    if (n == 0 || n < count) break;
    total += n;
    if (total >= query.maxCount || topic.bodies.front().time <= query.beginTime) break;
    // front() is used as the oldest body of the answer; moving cursor one below its time keeps the
    // next step from returning that record again.
    cursor = topic.bodies.front().time - 1;
  }
  result.complete = true;
  return result;
}

// endTime is left open at the int64 maximum, so only the beginm/endm window limits the records.
// Page 0 is sent with datamtm 0, and each answer's page header names the page to ask for next.
RunResult RawClient::pages(const PageQuery& query) {
  RunResult result;
  std::string body;
  int32_t page = 0;
  int64_t relationMtm = 0;
  for (;;) {
    Poco::URI uri;
    uri.setPath("/QryPageTgtDetailV2");
    uri.addQueryParameter("type", query.key);
    uri.addQueryParameter("tgt", query.target);
    uri.addQueryParameter("endTime", std::to_string(std::numeric_limits<int64_t>::max()));
    uri.addQueryParameter("beginm", std::to_string(query.beginMtm));
    uri.addQueryParameter("endm", std::to_string(query.endMtm));
    uri.addQueryParameter("datamtm", std::to_string(relationMtm));
    uri.addQueryParameter("page", std::to_string(page));
    if (!get(uri.getPathAndQuery(), body, result.error)) return result;
    ++result.requests;

    std::vector<CloudTopic> topics;
    int64_t maxTime = 0;
    if (!TopicUtils::tgtTopicRaw2Topics(query.key, body, topics, maxTime)) {
      result.error = "unreadable answer to " + uri.getPathAndQuery();
      return result;
    }
    for (const CloudTopic& topic : topics) result.records += topic.bodies.size();
    // relationmtm is taken from the first answer only and sent as datamtm on every later page.
    if (page == 0) relationMtm = std::stoll(response_.get("relationmtm", "0"));
    page = std::stoi(response_.get("page", "0"));
    if (response_.get("islast", "") == "true") break;
  }
  result.complete = true;
  return result;
}

RunResult RawClient::lastData(const std::string& key, const std::vector<std::string>& targets) {
  RunResult result;
  std::string body;
  // codes ends with a comma after every target; the group's bounds come from first and
  // kLastDataBatch.
  std::vector<CloudTopic> topics;  // one list for all batches, as the host receives them
  for (size_t first = 0; first < targets.size(); first += kLastDataBatch) {
    std::string codes;
    for (size_t i = first; i < std::min(targets.size(), first + kLastDataBatch); ++i) {
      codes.append(targets[i]).append(",");
    }
    Poco::URI uri;
    uri.setPath("/QryLast");
    uri.addQueryParameter("codes", codes);
    uri.addQueryParameter("types", key);
    if (!get(uri.getPathAndQuery(), body, result.error)) return result;
    ++result.requests;

    if (!TopicUtils::basicRec2Topics(body, key, topics)) {
      result.error = "unreadable answer to " + uri.getPathAndQuery();
      return result;
    }
  }
  // topics collects every group's answer, so records is the number of topics across all groups,
  // not the size of the last answer.
  result.records = topics.size();
  result.complete = true;
  return result;
}

// Sends one GET on the shared session and reads the whole body. A Poco exception or any status
// other than 200 becomes a message naming the path, and the call returns false. The body of a
// failing answer is still read off the connection before the status is checked.
bool RawClient::get(const std::string& pathAndQuery, std::string& body, std::string& error) {
  try {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, pathAndQuery,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    session_.sendRequest(request);
    std::istream& in = session_.receiveResponse(response_);
    readBody(in, body);
  } catch (const Poco::Exception& e) {
    error = "GET " + pathAndQuery + ": " + e.displayText();
    return false;
  }
  if (response_.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
    error = "GET " + pathAndQuery + ": HTTP " + std::to_string(response_.getStatus());
    return false;
  }
  return true;
}

// As the runtime's session reads a body: sized by Content-Length, read in one go.
void RawClient::readBody(std::istream& in, std::string& body) {
  // With a known length the buffer starts at that size and the loop stops once it is full.
  // Otherwise the buffer doubles, growing by at least kReadChunk, until sgetn returns nothing: 16
  // KiB, then 32, then 64.
  std::streambuf* source = in.rdbuf();
  const int64_t expected = response_.getContentLength64();
  const bool known = expected != Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH;
  // A zero or unknown length starts the buffer empty; the first pass of the loop then gives it
  // kReadChunk bytes.
  body.resize(known && expected > 0 ? static_cast<size_t>(expected) : 0);
  size_t used = 0;
  for (;;) {
    if (known && static_cast<int64_t>(used) >= expected) break;
    if (used == body.size()) body.resize(std::max(body.size() * 2, used + kReadChunk));
    const std::streamsize got =
        source->sgetn(&body[used], static_cast<std::streamsize>(body.size() - used));
    if (got <= 0) break;
    used += static_cast<size_t>(got);
  }
  // Trims the grown buffer down to the bytes that were actually read.
  body.resize(used);
}

}  // namespace bench
}  // namespace orvex

// The answer reader on hand-made byte streams: each answer is either read exactly or refused with
// a message, fed whole and one byte at a time alike.
#include <Poco/DeflatingStream.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "HttpAnswer.h"
#include "orvex/host/ResultCode.h"

namespace orvex {
namespace {

using ::testing::HasSubstr;

// Deflates `plain` into a gzip stream in memory. close() writes out the rest of the compressed
// data and the gzip trailer; without it `out` would hold a truncated stream. The "gzip cut short"
// row then drops the last six bytes of a complete one on purpose.
std::string gzip(const std::string& plain) {
  std::ostringstream out;
  Poco::DeflatingOutputStream deflater(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
  deflater << plain;
  deflater.close();
  return out.str();
}

// Frames `body` as a single chunk followed by the zero-size last chunk and an empty trailer, with
// the size in hex. For example, "abc" becomes "3\r\nabc\r\n0\r\n\r\n", and 9000 bytes get the size
// line "2328".
std::string chunked(const std::string& body) {
  std::ostringstream out;
  out << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
  return out.str();
}

// What reading `stream` in pieces of `step` bytes (then its end) gave.
struct Outcome {
  // Stays OK unless an AnswerFailure is caught; the failure's own code then replaces it.
  int32_t code = OK;
  std::string text;  // the body when OK, else the failure message
  // Filled only when the read succeeds; the header and keep-alive checks at the end of the test
  // read it.
  HttpAnswer answer;
};

// Feeds the reader slices of at most `step` bytes and stops as soon as put reports the answer
// complete, so any bytes after it are never fed. If the stream runs out first, putEof reports the
// closed connection. A close-delimited HTTP/1.0 body is only finished that way, and a cut-short
// answer is only detected that way. An empty stream skips the loop and goes straight to putEof, as
// the "nothing" row needs.
Outcome read(const std::string& stream, size_t step, uint64_t limit) {
  Outcome outcome;
  try {
    AnswerReader reader(limit);
    bool done = false;
    // The last slice is shortened to what is left: a 10-byte stream with step 4 is fed as 4, 4 and
    // 2 bytes.
    for (size_t at = 0; at < stream.size() && !done; at += step) {
      done = reader.put(stream.data() + at, std::min(step, stream.size() - at));
    }
    if (!done) reader.putEof();
    outcome.answer = reader.take();
    outcome.text = outcome.answer.body;
  } catch (const AnswerFailure& failure) {
    outcome.code = failure.code();
    outcome.text = failure.what();
  }
  return outcome;
}

// Each row is read twice, once whole and once byte by byte, both with a body limit of 8192 bytes.
TEST(AnswerReaderTest, EveryAnswerIsReadExactlyOrRefusedWithItsCause) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string zipped = gzip("abc");
  struct Row {
    const char* name;
    std::string stream;
    int32_t code;
    std::string text;  // the body, or a part of the message
  };
  const Row rows[] = {
      // Unusual answers: Beast's reading, unless it would be truncated or ambiguous.
      {"chunked before gzip", ok + "Transfer-Encoding: chunked, gzip\r\n\r\n" + chunked(zipped),
       EN_MAIN_SERVICE_ERROR, "\"chunked\" is not the last coding"},
      {"gzip,chunked", ok + "Transfer-Encoding: gzip,chunked\r\n\r\n" + chunked(zipped), OK, "abc"},
      {"gzip, chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked(zipped), OK,
       "abc"},
      {"negative zero length", ok + "Content-Length: -0\r\n\r\n", EN_MAIN_SERVICE_ERROR,
       "bad Content-Length"},
      {"two different lengths", ok + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       EN_MAIN_SERVICE_ERROR, "bad Content-Length"},
      {"two equal lengths", ok + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", OK, "abc"},
      {"blank before colon", ok + "Content-Length : 3\r\n\r\nabc", EN_MAIN_SERVICE_ERROR,
       "badly framed answer"},
      {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", EN_MAIN_SERVICE_ERROR,
       "badly framed answer"},
      {"folded header", ok + "X-Long: a\r\n b\r\nContent-Length: 3\r\n\r\nabc", OK, "abc"},
      {"blanks around chunk size", ok + "Transfer-Encoding: chunked\r\n\r\n 3 \r\nabc\r\n0\r\n\r\n",
       EN_MAIN_SERVICE_ERROR, "badly framed answer"},
      // Framings a client must read.
      {"chunk extension", ok + "Transfer-Encoding: chunked\r\n\r\n3;name=v\r\nabc\r\n0\r\n\r\n", OK,
       "abc"},
      {"HTTP/1.0 ended by close", "HTTP/1.0 200 OK\r\n\r\nabc", OK, "abc"},
      {"100 Continue first", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 3\r\n\r\nabc",
       OK, "abc"},
      {"trailer", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", OK,
       "abc"},
      {"gzip content",
       ok + "Content-Encoding: GZIP\r\nContent-Length: " + std::to_string(zipped.size()) +
           "\r\n\r\n" + zipped,
       OK, "abc"},
      // Codings we do not undo, and answers cut short or too large.
      {"deflate", ok + "Content-Encoding: deflate\r\nContent-Length: 3\r\n\r\nabc",
       EN_MAIN_SERVICE_ERROR, "unsupported coding in content-encoding: 'deflate'"},
      {"x-gzip", ok + "Content-Encoding: x-gzip\r\nContent-Length: 3\r\n\r\nabc",
       EN_MAIN_SERVICE_ERROR, "unsupported coding"},
      {"corrupt gzip", ok + "Content-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
       EN_MAIN_SERVICE_ERROR, "gzip body cannot be inflated"},
      {"gzip cut short",
       ok + "Content-Encoding: gzip\r\n\r\n" + zipped.substr(0, zipped.size() - 6),
       EN_MAIN_SERVICE_ERROR, "gzip body cannot be inflated"},
      {"length cut short", ok + "Content-Length: 5\r\n\r\nabc", EN_FAIL_CONNECT,
       "answer cut short: the connection closed before the end of the body"},
      {"chunks cut short", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", EN_FAIL_CONNECT,
       "before the final chunk"},
      {"nothing", "", EN_FAIL_CONNECT, "connection closed without an answer"},
      {"status below 100", "HTTP/1.1 024 X\r\n\r\n", EN_MAIN_SERVICE_ERROR, "status 24"},
      {"header cut short", "HTTP/1.1 200 OK\r\nContent-", EN_FAIL_CONNECT, "in the header"},
      {"declared too large", ok + "Content-Length: 9000\r\n\r\n" + std::string(9000, 'x'),
       ON_MEMORYSHORT, "larger than the limit of 8192 bytes"},
      {"chunks too large",
       ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked(std::string(9000, 'x')), ON_MEMORYSHORT,
       "larger than the limit of 8192 bytes"},
      {"inflates too large", ok + "Content-Encoding: gzip\r\n\r\n" + gzip(std::string(9000, 'x')),
       ON_MEMORYSHORT, "inflated answer body larger"},
      // A failed answer's body is kept in part, also when inflated.
      {"failed", "HTTP/1.1 500 Oops\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'e'), OK,
       std::string(kFailedBodyKept, 'e')},
      {"failed gzip",
       "HTTP/1.1 503 Busy\r\nContent-Encoding: gzip\r\n\r\n" + gzip(std::string(9000, 'z')), OK,
       std::string(kFailedBodyKept, 'z')},
      {"chunk line without end", ok + "Transfer-Encoding: chunked\r\n\r\n" + std::string(9000, '0'),
       EN_MAIN_SERVICE_ERROR, "a line longer than 8192 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With step equal to the stream's size, a non-empty stream arrives in one put call. The empty
    // stream's step of 0 is harmless only because the loop never runs for it.
    Outcome whole = read(row.stream, row.stream.size(), 8192);
    Outcome bytewise = read(row.stream, 1, 8192);
    // The code is checked against the whole read only; a split stream may hit a different fault
    // first.
    EXPECT_EQ(whole.code, row.code) << whole.text;
    // Successful rows must match the body exactly; failure rows need only contain the given part
    // of the message.
    if (row.code == OK) {
      EXPECT_EQ(whole.text, row.text);
    } else {
      EXPECT_THAT(whole.text, HasSubstr(row.text));
    }
    // Where the stream splits may change which fault is seen first, never whether it is read.
    EXPECT_EQ(bytewise.code == OK, whole.code == OK) << bytewise.text;
    if (whole.code == OK) {
      EXPECT_EQ(bytewise.text, whole.text);
    }
  }
  // A limit of 1 byte is enough because this close-delimited body is empty. The two header names
  // differ only in case, so they are merged under the lower-case name with their values joined by
  // ", " in arrival order. An HTTP/1.0 answer without further headers is not kept alive.
  const HttpAnswer answer = read("HTTP/1.0 200 OK\r\nX-A: 1\r\nx-a: 2\r\n\r\n", 1, 1).answer;
  EXPECT_EQ(answer.headers.at("x-a"), "1, 2");
  EXPECT_FALSE(answer.keepAlive);
  // An HTTP/1.1 answer with a complete zero-length body is kept alive; limit 1 again suffices
  // because nothing is read.
  EXPECT_TRUE(read(ok + "Content-Length: 0\r\n\r\n", 1, 1).answer.keepAlive);
}

}  // namespace
}  // namespace orvex

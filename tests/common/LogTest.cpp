// Log line layout, level handling, message pieces and the debug print.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "common/DebugUtils.h"
#include "common/Log.h"
#include "orvex/runtime/Timestamp.h"
#include "orvex/runtime/TopicUtils.h"

namespace orvex {
namespace {

using ::testing::ElementsAre;

// Called anew for each log statement; log4cxx hands back the same logger for the same name, so
// level settings made by the capture apply to every call.
log4cxx::LoggerPtr logger() { return log4cxx::Logger::getLogger(kLoggerName); }

// A message piece that counts its conversions to text.
struct Counted {
  // Points at a counter the test owns, so a copy of the piece made inside a log statement still
  // bumps the same count.
  int* conversions;
};
std::ostream& operator<<(std::ostream& os, const Counted& counted) {
  // The count rises only when the piece is actually written to a stream, which lets a test prove
  // that a message was never formatted.
  ++*counted.conversions;
  return os << "counted";
}

// The time prefix is off unless a test turns it on.
TEST(LogLineTest, TagAndNameFollowTheOptionalTime) {
  // With no level given, the capture keeps TRACE and above, as the first expectation below shows.
  test::LogCapture capture;
  ORVEX_LOG_TRACE(logger(), "t");
  ORVEX_LOG_DEBUG(logger(), "d");
  ORVEX_LOG_INFO(logger(), "i");
  ORVEX_LOG_WARN(logger(), "w");
  ORVEX_LOG_ERROR(logger(), "e");
  std::string seen;
  // Joining the level and the text checks both the level each entry carries and the five-character
  // padded tag, e.g. "INFO " and "WARN ".
  for (const auto& entry : capture.entries()) seen += entry.level + ":" + entry.text + "|";
  EXPECT_EQ(seen,
            "TRACE:[TRACE] DaZaviVor t|DEBUG:[DEBUG] DaZaviVor d|INFO:[INFO ] DaZaviVor i|"
            "WARN:[WARN ] DaZaviVor w|ERROR:[ERROR] DaZaviVor e|");

  // The time switch is process-wide, so it is turned back off at the end; later tests expect lines
  // with no time prefix.
  setTimeEnabled(true);
  ORVEX_LOG_INFO(logger(), "hello " << 7);
  // The pieces "hello " and 7 are joined into one message, so the tail after the time is fixed
  // text.
  const std::string line = capture.lines().back(), rest = " [INFO ] DaZaviVor hello 7";
  EXPECT_THAT(line, ::testing::EndsWith(rest));
  // A date-time text of the runtime's layout comes first, whatever the clock says.
  EXPECT_EQ(Timestamp(0, KvTimeZoneLocal).toDateTimeString().size(), line.size() - rest.size());
  setTimeEnabled(false);
}

TEST(LogLineTest, DisabledLevelConvertsNothing) {
  // At a WARN threshold, the TRACE, DEBUG and INFO statements and debugPrint (which logs at DEBUG)
  // must drop their messages before converting any piece.
  test::LogCapture capture(log4cxx::Level::getWarn());
  int conversions = 0;
  Counted counted{&conversions};
  ORVEX_LOG_TRACE(logger(), "x" << counted);
  ORVEX_LOG_DEBUG(logger(), counted << 1 << counted);
  ORVEX_LOG_INFO(logger(), 2 << counted);
  DebugUtils::debugPrint("T", UtcTimePeriod{1000000000, 2000000000});
  EXPECT_EQ(0, conversions);
  EXPECT_TRUE(capture.lines().empty());
  ORVEX_LOG_WARN(logger(), "x" << counted);
  ORVEX_LOG_ERROR(logger(), 3 << counted);
  // Each of the two enabled statements converts its piece once: 0 + 1 + 1 = 2.
  EXPECT_EQ(2, conversions);
}

TEST(LogLineTest, MessagePiecesOfEveryKind) {
  test::LogCapture capture;
  int conversions = 0;
  const ResultStatus status(INVALID_PARAM, "x");
  const TopicReq req{"k", {}, 0, 0, 0, 0};
  const PageResponse page{3, true, 0, 0};
  // A null C string prints as "(null)" in the second expected line.
  const char* none = nullptr;
  // Extremes print in full: INT64_MIN keeps its sign and UINT32_MAX stays unsigned.
  ORVEX_LOG_DEBUG(logger(), "a" << int32_t{-32} << ',' << INT64_MIN << ',' << UINT32_MAX << ','
                                << size_t{12} << ',' << -9LL);
  // Expected "strptr10c(null)-8-23": bools as 1 and 0, the empty string adds nothing, int8_t as
  // the number -8, and TIMEOUT as its code -23.
  ORVEX_LOG_DEBUG(logger(), std::string("str") << "ptr" << true << false << 'c' << std::string()
                                               << none << int8_t{-8} << TIMEOUT);
  // A piece only std::ostream can write switches the buffer; later pieces, records among them,
  // must follow it.
  ORVEX_LOG_DEBUG(logger(), 0.5 << status << '|' << req << '|' << page << 5 << true);
  // std::hex reaches the stream, but integers are written in decimal regardless.
  ORVEX_LOG_DEBUG(logger(), "a" << Counted{&conversions} << "b" << reinterpret_cast<void*>(0x1f)
                                << std::hex << 255);
  const std::string h = "[DEBUG] DaZaviVor ";
  // A status prints as name@message, a request with no targets omits firstTarget, and the flags
  // field stays empty for zero flags.
  const std::string records =
      "INVALID_PARAM@x|key=k,targetSize=0,beginTime=0,endTime=0,maxCount=0,flags=|"
      "page=3,isLast=1,relationMtm=0,nameMaxMtm=0";
  EXPECT_THAT(capture.lines(), ElementsAre(h + "a-32,-9223372036854775808,4294967295,12,-9",
                                           h + "strptr10c(null)-8-23", h + "0.5" + records + "51",
                                           h + "acountedb0x1f255"));
  // Only the enabled DEBUG statement writes the piece, and it does so exactly once.
  EXPECT_EQ(1, conversions);
}

std::string localText(int64_t nsec) {
  // Nanoseconds go to milliseconds first, then to local text with a space separator, matching what
  // debugPrint writes inside the brackets.
  return Timestamp(TopicUtils::nsec2msec(nsec), KvTimeZoneLocal).toLocalString(' ');
}

TEST(DebugPrintTest, LocalTextsThenRawValues) {
  test::LogCapture capture;
  DebugUtils::debugPrint("T", UtcTimePeriod{0, 0});
  // Times before the epoch are accepted: -1500000000 ns is 1.5 s before it, and the raw values
  // follow the texts unchanged.
  DebugUtils::debugPrint("T", UtcTimePeriod{-1500000000, -1});
  const std::string epoch = localText(0);
  EXPECT_THAT(capture.lines(),
              ElementsAre("[DEBUG] DaZaviVor T,time=[" + epoch + "," + epoch + "]=[0,0]",
                          "[DEBUG] DaZaviVor T,time=[" + localText(-1500000000) + "," +
                              localText(-1) + "]=[-1500000000,-1]"));
}

}  // namespace
}  // namespace orvex

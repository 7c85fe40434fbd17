// The page driver: asks the paged detail query for one page after another until the service
// marks the last page, carrying the marks of page 0 through the whole run.
#include <log4cxx/logger.h>

#include <limits>

#include "client/HqHistoryApi.h"
#include "common/Log.h"
#include "marketdata/HistoryWrapper.h"
#include "orvex/runtime/Timestamp.h"

namespace marketdata {

namespace {

log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger(orvex::kLoggerName);

// The request's own range selects by modification time; the record-time range stays open.
orvex::PageReq pageTemplate(const orvex::TopicReq& req) {
  orvex::PageReq page;
  page.targets = req.targets;
  page.type = req.key;
  page.beginTime = 0;
  page.endTime = std::numeric_limits<int64_t>::max();
  page.beginMtm = req.beginTime;
  page.endMtm = req.endTime;
  return page;
}

int64_t nowMs() { return orvex::Timestamp::now(0).toUtcMsEponch(); }

}  // namespace

orvex::ResultStatus HistoryWrapper::reqDataByPage(const orvex::TopicReq& req, int32_t requestId,
                                                  const HistoryDataCallback& callback,
                                                  int32_t maxSteps, bool& cancel) const {
  ORVEX_LOG_DEBUG(logger, "reqDataByPage begin,requestId=" << requestId << "," << req);
  orvex::ResultStatus ret;
  // Built once; each step copies it and sets only page and dataMtm.
  const orvex::PageReq pageReqTemplate = pageTemplate(req);
  int32_t nextPage = 0;
  // Both stay 0 until page 0 succeeds, so page 0 itself is asked with dataMtm 0; afterwards every
  // page carries page 0's relationMtm.
  int64_t relationMtm = 0;
  int64_t nameMaxMtm = 0;

  // Stops after maxSteps calls, on cancel, on the last page or on the first failure; a maxSteps of
  // 0 or less makes no call.
  for (int32_t step = 0; step < maxSteps && !orvex::readCancelFlag(cancel); ++step) {
    orvex::PageReq pageReq = pageReqTemplate;
    pageReq.page = nextPage;
    pageReq.dataMtm = relationMtm;
    std::vector<orvex::CloudTopic> rsp;
    orvex::PageResponse pr;
    const int64_t startMs = nowMs();
    ret = historyApi->getDataByPage(pageReq, pr, rsp);
    if (ret.code == orvex::OK) {
      // Marks are taken only from page 0's answer, so later pages cannot move them.
      if (pageReq.page == 0) {
        relationMtm = pr.relationMtm;
        nameMaxMtm = pr.nameMaxMtm;
      }
      // The service names the next page; it is not counted up here.
      nextPage = pr.page;
    }
    ORVEX_LOG_DEBUG(logger, "reqDataByPage rsp,requestId=" << requestId << "," << ret << "," << pr
                                                           << ",size=" << rsp.size()
                                                           << ",costMs=" << (nowMs() - startMs));
    // Every answer, failed ones included, reaches the callback before the loop decides to stop;
    // nameMaxMtm is 0 if page 0 failed.
    callback(nameMaxMtm, rsp, ret, pr.isLast);

    if (pr.isLast || ret.code != orvex::OK) break;
    if (orvex::readCancelFlag(cancel)) {
      ORVEX_LOG_DEBUG(logger, "reqDataByPage cancel,requestId=" << requestId << ret);
      break;
    }
  }

  ORVEX_LOG_DEBUG(logger, "reqDataByPage end,requestId=" << requestId << "," << ret);
  // Status of the last call, or a default status when no call was made.
  return ret;
}

}  // namespace marketdata

/*
 * Runs the four single-call lookup commands against context.api and reports through
 * context.outcome. name prints the server name itself, while last, cache and range hand their
 * records to context.sink and then judge what arrived. Each command prints the data it received
 * before it looks at the status. A failed call therefore still leaves its partial records on the
 * output, and the failure, warning or incomplete result is raised only afterwards.
 */
#include "LookupCommands.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

#include "DisplayText.h"
#include "orvex/download/RangeWalk.h"
#include "orvex/download/TimeText.h"

namespace orvex {
namespace cli {
using download::formatIso;

void LookupCommands::name(CommandContext& context) {
  const std::string name = fieldText(context.api.getServerName());
  std::ostream& out = context.io.out;
  if (context.options.format == OutputFormat::Json) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("name");
    w.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    w.EndObject();
    out << buffer.GetString() << '\n';
  } else {
    out << escapeControls(name) << '\n';
  }
  // Flushing before checking good() makes a write error, such as a reader that closed the pipe,
  // show up here; it is reported as an error, so the run exits with status 1.
  out.flush();
  if (!out.good()) context.outcome.error(writeFailureText(context.io.outBuffer));
}

void LookupCommands::last(CommandContext& context) {
  const CliOptions& o = context.options;
  // args must hold at least the topic key in args[0]; every later argument is a target, and with
  // none the call is made with an empty target list.
  const std::vector<std::string> targets(o.args.begin() + 1, o.args.end());
  std::vector<CloudTopic> topics;
  const ResultStatus status = context.api.getLastData(o.args[0], targets, topics);
  // Batches that succeeded are printed even when another failed.
  context.sink->write(topics);
  if (!status.ok()) {
    context.outcome.failed("last", status);
    return;
  }
  // When no target brought anything, one warning replaces the per-target ones below.
  if (context.sink->records() == 0) {
    context.outcome.warn("no record of key '" + o.args[0] + "' for any target");
    return;
  }
  for (const std::string& target : targets) {
    if (context.sink->recordsOf(target) == 0) {
      context.outcome.warn("no record of " + target + " for key '" + o.args[0] + "'");
    }
  }
}

void LookupCommands::cache(CommandContext& context) {
  const CliOptions& o = context.options;
  CloudTopic topic;
  // The warning below names args[1] as the target and args[0] as the key.
  const ResultStatus status = context.api.getDataCache(TopicKey{o.args[1], o.args[0]}, topic);
  if (!status.ok()) {
    context.outcome.failed("cache", status);
  } else {
    context.sink->write({topic});
    if (topic.bodies.empty()) {
      context.outcome.warn("no cached record of " + o.args[1] + " for key '" + o.args[0] + "'");
    }
  }
}

void LookupCommands::range(CommandContext& context) {
  const CliOptions& o = context.options;
  // The download's walk, so that records sharing a step boundary's time are not skipped; the
  // batches come newest first and are printed as one, ascending.
  std::vector<CloudTopic> batches;
  // A negative maxCount counts as zero, and the walk is asked for at most kRangeLimit records, so
  // a maxCount of 250000 walks 100000.
  const uint64_t wanted = static_cast<uint64_t>(std::max(o.maxCount, 0));
  const download::RangeWalkResult walked =
      download::walkRange(context.api, o.args[0], o.args[1], o.beginTime, o.endTime,
                          std::min<uint64_t>(wanted, kRangeLimit), context.interrupt.flag(),
                          [&batches](CloudTopic& batch) { batches.push_back(std::move(batch)); });
  CloudTopic topic;
  topic.target = o.args[1];
  topic.key = o.args[0];
  // Walking the batches from the back turns the newest-first delivery into one ascending list
  // under a single target and key.
  for (auto batch = batches.rbegin(); batch != batches.rend(); ++batch) {
    topic.bodies.insert(topic.bodies.end(), batch->bodies.begin(), batch->bodies.end());
  }
  // What arrived before a failure is printed too.
  context.sink->write({topic});
  const size_t got = topic.bodies.size();
  if (!walked.status.ok()) {
    context.outcome.failed("range", walked.status);
  } else if (got == 0) {
    context.outcome.warn("no record of " + o.args[1] + " for key '" + o.args[0] + "' in the range");
  } else if (!walked.reachedBegin && wanted > static_cast<uint64_t>(kRangeLimit)) {
    context.outcome.incomplete(
        "range stops at " + std::to_string(kRangeLimit) + " records; older ones may exist before " +
        formatIso(topic.bodies.front().time) + " (use fetch or download for more)");
  }
  // This is checked apart from the chain above, so it can add a second line even after a failure
  // or a warning.
  if (walked.unrecovered > 0) {
    context.outcome.incomplete(std::to_string(walked.unrecovered) +
                               " times hold 1,000 records or more, all that one request brings; "
                               "more may exist at those times");
  }
}

}  // namespace cli
}  // namespace orvex

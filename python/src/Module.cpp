// orvex._orvex: the plug-in's host for Python. The package orvex (orvex/__init__.py) wraps it:
// arguments are checked and converted there, results become DataFrames and failures orvex.Error
// subclasses.
//
// Every call that reaches the plug-in runs on threads of its own while the caller waits with the
// GIL released (Background.h). A _Session may be used from several Python threads at once.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>

#include "Background.h"
#include "Columns.h"
#include "DownloadRun.h"
#include "Lookups.h"
#include "Problem.h"
#include "RequestRun.h"
#include "Session.h"
#include "orvex/download/TimeText.h"
#include "orvex/host/ResultCode.h"

namespace py = pybind11;

namespace orvex {
namespace python {
namespace {

// The (kind, code, code name, message, text) order is the one the result lists and the error
// translator both hand to Python.
py::tuple toTuple(const Problem& p) {
  return py::make_tuple(p.kind, p.code, codeName(p.code), p.message, p.text);
}

// {"columns": ..., "failures": [(kind, code, code name, message, text)], "warnings": [text]}.
py::dict toResult(RecordTable records, const std::vector<Problem>& failures,
                  const std::vector<std::string>& warnings) {
  py::dict result;
  // The table is moved, so toColumns can free each block as it copies it.
  result["columns"] = toColumns(std::move(records));
  py::list problems;
  for (const Problem& p : failures) problems.append(toTuple(p));
  result["failures"] = problems;
  result["warnings"] = py::cast(warnings);
  return result;
}

// Takes the result by value so its records move into the columns instead of being copied.
py::dict toResult(LookupResult r) { return toResult(std::move(r.records), r.failures, r.warnings); }

// The engine's summary as a dict of its counts, with "failures": one tuple (name, data path,
// kind, code, code name, message, text) per failed partition.
py::dict toSummary(const download::DownloadSummary& s) {
  py::dict d;
  d["partitions"] = s.partitions;
  d["complete"] = s.complete;
  d["already_done"] = s.alreadyDone;
  d["failed"] = s.failed;
  d["records"] = s.records;
  d["requests"] = s.requests;
  d["repaired"] = s.repaired;
  d["unrecovered"] = s.unrecovered;
  d["duplicates"] = s.duplicates;
  d["dropped"] = s.dropped;
  d["retries"] = s.retries;
  d["refused"] = s.refused;
  d["cancelled"] = s.cancelled;
  d["seconds"] = s.seconds;
  py::list failures;
  for (const download::PartitionEvent& e : s.failures) {
    // A partition that has an error text failed outside a service call and becomes a "failed"
    // problem; otherwise its status becomes a call failure named after the partition.
    const Problem p = e.error.empty() ? callFailure("download " + e.name, e.status, false)
                                      : problem("failed", "download " + e.name + ": " + e.error);
    failures.append(
        py::make_tuple(e.name, e.dataPath, p.kind, p.code, codeName(p.code), p.message, p.text));
  }
  d["failures"] = failures;
  return d;
}

// A stream of one request run: its batches as they are delivered.
class PyStream {
 public:
  explicit PyStream(std::shared_ptr<RequestRun> run) : run_(std::move(run)) {}

  // The next batch's columns, or None once the run has ended and every batch was handed out.
  py::object next() {
    RecordTable batch;
    bool got = false;
    bool ended = false;
    // nextBatch waits up to one slice; the wait ends when a batch came or the run reported its
    // end. On Ctrl-C the run is cancelled before KeyboardInterrupt is raised.
    waitInterruptibly(
        [&](Slice slice) {
          got = run_->nextBatch(batch, slice, ended);
          return got || ended;
        },
        [this] { run_->cancel(); });
    // With no batch, `ended` was true: every batch has already been handed out.
    if (!got) return py::none();
    return toColumns(std::move(batch));
  }

  // After the end: {"failures": ..., "warnings": ...}.
  py::dict outcome() {
    py::dict result;
    py::list problems;
    for (const Problem& p : run_->failures()) problems.append(toTuple(p));
    result["failures"] = problems;
    result["warnings"] = py::cast(run_->warnings());
    return result;
  }

  // Stops the requests unless they have ended; waits for them within the grace period.
  void close() {
    // A zero wait only asks whether the run has ended, so a finished stream closes without
    // cancelling anything.
    if (run_->waitEnded(Slice(0))) return;
    run_->cancel();
    // The GIL is released so other Python threads run while the requests stop; the wait's answer
    // is ignored, as it is for interrupted calls.
    py::gil_scoped_release unlocked;
    run_->waitEnded(Slice(500));
  }

 private:
  std::shared_ptr<RequestRun> run_;
};

class PySession {
 public:
  PySession(const SessionOptions& options) {
    // The options are copied into the lambda by value, so the background thread still owns them if
    // Ctrl-C abandons the open.
    SessionOptions copy = options;
    auto opened =
        callInBackground<std::pair<std::shared_ptr<Session>, std::vector<std::string>>>([copy] {
          std::vector<std::string> warnings;
          std::shared_ptr<Session> session = Session::open(copy, warnings);
          return std::make_pair(std::move(session), std::move(warnings));
        });
    // Reached only when the open finished; on Ctrl-C callInBackground raises first, and a session
    // opened later is freed with the thread's state.
    session_ = std::move(opened.first);
    warnings_ = std::move(opened.second);
  }

  const std::vector<std::string>& warnings() const { return warnings_; }
  // These go through session(), so they raise the usage error once the client is closed.
  std::string address() { return session().address(); }
  int32_t threads() { return session().threads(); }

  // Lets go of the history object; it is released and deleted once no request uses it.
  void close() {
    // Moved out first, so calls made meanwhile already see the client closed.
    std::shared_ptr<Session> session = std::move(session_);
    py::gil_scoped_release unlocked;
    // This may drop the last reference and delete the history object, which is why the GIL is
    // released here.
    session.reset();
  }

  std::string name() {
    // Each call takes its own reference, so a close() on another thread cannot delete the session
    // under a running lookup.
    std::shared_ptr<Session> s = shared();
    return callInBackground<std::string>([s] { return serverName(*s); });
  }

  py::dict last(const std::string& key, const std::vector<std::string>& targets) {
    std::shared_ptr<Session> s = shared();
    return toResult(
        callInBackground<LookupResult>([s, key, targets] { return lastData(*s, key, targets); }));
  }

  py::dict cache(const std::string& key, const std::string& target) {
    std::shared_ptr<Session> s = shared();
    return toResult(
        callInBackground<LookupResult>([s, key, target] { return dataCache(*s, key, target); }));
  }

  py::dict range(const std::string& key, const std::string& target, int64_t begin, int64_t end,
                 int32_t max) {
    std::shared_ptr<Session> s = shared();
    return toResult(callInBackground<LookupResult>(
        [=] { return dataRange(*s, key, target, begin, end, max); }));
  }

  py::dict fetch(const FetchOrder& order) {
    // Unlike stream(), which passes true, fetch takes every record at once after the run has
    // ended.
    std::shared_ptr<RequestRun> run = RequestRun::start(shared(), order, false);
    waitInterruptibly([&run](Slice slice) { return run->waitEnded(slice); },
                      [&run] { run->cancel(); });
    RecordTable records;
    {
      // The records are moved out of the run with the GIL released, so other Python threads are
      // not held up.
      py::gil_scoped_release unlocked;
      records = run->takeRecords();
    }
    // Reached only when waitEnded returned true, so the failures and warnings are final.
    return toResult(std::move(records), run->failures(), run->warnings());
  }

  py::dict download(const download::DownloadOptions& options) {
    std::shared_ptr<DownloadRun> run = DownloadRun::start(shared(), options);
    waitInterruptibly([&run](Slice slice) { return run->waitEnded(slice); },
                      [&run] { run->cancel(); });
    const std::string error = run->error();
    // A non-empty error means the engine threw; failures of single partitions arrive in the
    // summary instead.
    if (!error.empty()) throw StatusError(problem("failed", error));
    return toSummary(run->summary());
  }

  PyStream stream(const FetchOrder& order) {
    // The requests start here; PyStream holds the run until Python drops the stream.
    return PyStream(RequestRun::start(shared(), order, true));
  }

 private:
  Session& session() { return *shared(); }

  std::shared_ptr<Session> shared() {
    // After close(), every call that needs the session raises this usage error instead of touching
    // a null pointer.
    if (!session_) throw StatusError(problem("usage", "the client is closed"));
    return session_;
  }

  std::shared_ptr<Session> session_;
  std::vector<std::string> warnings_;
};

FetchOrder fetchOrder(const std::string& key, const std::vector<std::string>& targets,
                      int64_t begin, int64_t end, int32_t max, bool byMtime) {
  // Aggregate initialization: the arguments must stay in FetchOrder's field order.
  return FetchOrder{key, targets, begin, end, max, byMtime};
}

int64_t parseTime(const std::string& text) {
  int64_t ns = 0;
  // A text that cannot be parsed becomes ValueError, naming the text and the accepted forms.
  if (!download::parseTime(text, ns)) {
    throw py::value_error("bad time '" + text +
                          "': give an ISO-8601 date or date-time (UTC unless it has an offset) "
                          "or nanoseconds since 1970");
  }
  return ns;
}

// A StatusError becomes the orvex.Error subclass of its kind (orvex/_errors.py).
void translateStatusError(std::exception_ptr error) {
  try {
    // Only StatusError is caught; any other exception propagates, and pybind11 passes it on to its
    // next translator.
    if (error) std::rethrow_exception(error);
  } catch (const StatusError& e) {
    // from_problem builds the exception from the same tuple the result lists carry.
    const py::object raised =
        py::module_::import("orvex._errors").attr("from_problem")(toTuple(e.problem()));
    // The object is raised with its own type, so Python code can catch it by subclass.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised.ptr())), raised.ptr());
  }
}

}  // namespace
}  // namespace python
}  // namespace orvex

PYBIND11_MODULE(_orvex, m) {
  using namespace orvex::python;
  m.doc() = "The orvex history plug-in's host for Python; use the package orvex.";
  // With this registered, a StatusError thrown from any binding below reaches Python as an
  // orvex.Error subclass.
  py::register_exception_translator(&translateStatusError);

  py::class_<SessionOptions>(m, "_SessionOptions")
      .def(py::init<>())
      .def_readwrite("address", &SessionOptions::address)
      .def_readwrite("config_file", &SessionOptions::configFile)
      .def_readwrite("settings", &SessionOptions::settings)
      .def_readwrite("plugin", &SessionOptions::pluginPath)
      .def_readwrite("threads", &SessionOptions::threads)
      .def_readwrite("log_level", &SessionOptions::logLevel)
      .def_readwrite("log_config", &SessionOptions::logConfig);

  // Opaque to Python: it is only built through _fetch_order and passed back into fetch and stream.
  py::class_<FetchOrder>(m, "_FetchOrder");
  m.def("_fetch_order", &fetchOrder, py::arg("key"), py::arg("targets"), py::arg("begin"),
        py::arg("end"), py::arg("max"), py::arg("by_mtime"));

  py::class_<orvex::download::DownloadOptions>(m, "_DownloadOptions")
      .def(py::init<>())
      .def_readwrite("out", &orvex::download::DownloadOptions::outDir)
      .def_readwrite("key", &orvex::download::DownloadOptions::key)
      .def_readwrite("targets", &orvex::download::DownloadOptions::targets)
      .def_readwrite("begin", &orvex::download::DownloadOptions::beginTime)
      .def_readwrite("end", &orvex::download::DownloadOptions::endTime)
      .def_readwrite("jobs", &orvex::download::DownloadOptions::jobs)
      .def_readwrite("retries", &orvex::download::DownloadOptions::retries)
      .def_readwrite("gzip", &orvex::download::DownloadOptions::gzip);

  py::class_<PyStream>(m, "_Stream")
      .def("next", &PyStream::next)
      .def("outcome", &PyStream::outcome)
      .def("close", &PyStream::close);

  py::class_<PySession>(m, "_Session")
      .def(py::init<const SessionOptions&>())
      .def_property_readonly("warnings", &PySession::warnings)
      .def_property_readonly("address", &PySession::address)
      .def_property_readonly("threads", &PySession::threads)
      .def("close", &PySession::close)
      .def("name", &PySession::name)
      .def("last", &PySession::last)
      .def("cache", &PySession::cache)
      .def("range", &PySession::range)
      .def("fetch", &PySession::fetch)
      .def("stream", &PySession::stream)
      .def("download", &PySession::download);

  m.def("parse_time", &parseTime,
        "Nanoseconds since 1970 of an ISO-8601 text, as orvex_cli reads it");
  m.def("format_iso", &orvex::download::formatIso,
        "2024-06-04T01:30:00.250Z: nanoseconds as ISO-8601");
  m.def("default_plugin", &defaultPluginPath);
  m.def(
      "wait_idle",
      [](double seconds) {
        // The GIL is released so other Python threads keep running during the wait.
        py::gil_scoped_release unlocked;
        return BackgroundThreads::waitIdle(seconds);
      },
      "Waits up to `seconds` for requests left running by interrupted calls; True when none is.");
}

// AnswerReader: Beast's response parser fed from a stream, plus the coding rules of HttpAnswer.h.
#include "HttpAnswer.h"

#include <Poco/Exception.h>
#include <Poco/InflatingStream.h>
#include <Poco/MemoryStream.h>

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <functional>
#include <optional>
#include <string_view>

#include "orvex/host/ResultCode.h"

#ifdef ORVEX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace orvex {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;

constexpr uint64_t kMaxReserve = 16 << 20;  // a declared length is trusted this far for reserve()

bool succeeded(int status) { return status >= 200 && status < 300; }

// A body kept whole for a success and up to kFailedBodyKept bytes for a failure; the parser still
// reads (and the body limit still bounds) all of it, so the connection stays in step.
struct KeptBody {
  struct value_type {
    std::string bytes;
    bool cut = false;
  };

  class reader {
   public:
    // Beast makes the reader with the parser, before the header is read.
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>& head, value_type& body)
        : status_([&head] { return head.result_int(); }), body_(body) {}

    void init(const boost::optional<uint64_t>& length, beast::error_code& ec) {
      keep_ = succeeded(status_()) ? body_.bytes.max_size() : kFailedBodyKept;
      if (length) body_.bytes.reserve(static_cast<size_t>(std::min({*length, kMaxReserve, keep_})));
      ec = {};
    }

    template <class Buffers>
    size_t put(const Buffers& buffers, beast::error_code& ec) {
      size_t total = 0;
      for (auto buffer : beast::buffers_range_ref(buffers)) {
        size_t take = std::min(static_cast<size_t>(keep_ - body_.bytes.size()), buffer.size());
        body_.bytes.append(static_cast<const char*>(buffer.data()), take);
        body_.cut = body_.cut || take < buffer.size();
        total += buffer.size();
      }
      ec = {};
      return total;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    std::function<int()> status_;
    value_type& body_;
    uint64_t keep_ = 0;
  };
};

using Parser = http::response_parser<KeptBody>;

[[noreturn]] void badlyFramed(const std::string& what) {
  throw AnswerFailure(EN_MAIN_SERVICE_ERROR, "badly framed answer: " + what);
}

[[noreturn]] void tooLarge(const char* what, uint64_t limit) {
  throw AnswerFailure(ON_MEMORYSHORT, std::string(what) + " larger than the limit of " +
                                          std::to_string(limit) + " bytes");
}

// The gzip layers of a coding header; refuses a coding we do not undo. `transfer` allows
// "chunked", which Beast undoes, as the last coding.
int codingLayers(const HeaderMap& headers, const char* name, bool transfer) {
  auto it = headers.find(name);
  if (it == headers.end()) return 0;
  int layers = 0;
  http::token_list codings(it->second);
  for (auto coding = codings.begin(); coding != codings.end(); ++coding) {
    if (beast::iequals(*coding, "gzip")) {
      ++layers;
    } else if (transfer && beast::iequals(*coding, "chunked")) {
      if (std::next(coding) != codings.end()) badlyFramed("\"chunked\" is not the last coding");
    } else if (!beast::iequals(*coding, "identity")) {
      throw AnswerFailure(EN_MAIN_SERVICE_ERROR, std::string("unsupported coding in ") + name +
                                                     ": '" + it->second.substr(0, 32) + "'");
    }
  }
  return layers;
}

#ifdef ORVEX_HAVE_LIBDEFLATE
// One whole gzip member inflated at once into the size its trailer states, several times faster
// than a stream; false when the body does not read so, and the stream below finds the cause.
bool inflateWhole(std::string& body, uint64_t limit) {
  thread_local const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>
      inflater(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (body.size() < 18 || !inflater) return false;
  const auto* end = reinterpret_cast<const unsigned char*>(body.data() + body.size());
  const uint64_t size = end[-4] | end[-3] << 8 | end[-2] << 16 | uint64_t{end[-1]} << 24;
  if (size > limit) return false;
  std::string plain(static_cast<size_t>(size), '\0');
  size_t in = 0, out = 0;
  if (libdeflate_gzip_decompress_ex(inflater.get(), body.data(), body.size(), plain.data(),
                                    plain.size(), &in, &out) != LIBDEFLATE_SUCCESS ||
      in != body.size() || out != size) {
    return false;
  }
  body.swap(plain);
  return true;
}
#endif

// Inflates gzip `body` in place up to `limit` bytes. A failed answer's body (`partial`) may have
// been kept in part: what inflates is kept up to `limit`, and a cut sets `cut`.
void inflateGzip(std::string& body, uint64_t limit, bool partial, bool& cut) {
#ifdef ORVEX_HAVE_LIBDEFLATE
  if (inflateWhole(body, limit)) return;
#endif
  std::string plain;
  try {
    Poco::MemoryInputStream source(body.data(), body.size());  // reads the body without a copy
    Poco::InflatingInputStream inflater(source, Poco::InflatingStreamBuf::STREAM_GZIP);
    inflater.exceptions(std::ios::badbit);  // corrupt data must not read as a short body
    char chunk[16 * 1024];
    while (inflater.read(chunk, sizeof chunk) || inflater.gcount() > 0) {
      size_t got = static_cast<size_t>(inflater.gcount());
      if (got > limit - plain.size()) {
        if (!partial) tooLarge("inflated answer body", limit);
        plain.append(chunk, static_cast<size_t>(limit - plain.size()));
        cut = true;
        break;
      }
      plain.append(chunk, got);
    }
  } catch (const Poco::Exception& e) {
    if (!partial) badlyFramed("gzip body cannot be inflated: " + e.displayText());
    cut = true;
  }
  body.swap(plain);
}

}  // namespace

struct AnswerReader::Impl {
  // The header may be as large as the body, within [8 KiB, 64 KiB].
  explicit Impl(uint64_t limit)
      : bodyLimit(limit),
        headerLimit(static_cast<uint32_t>(std::clamp<uint64_t>(limit, 8 << 10, 64 << 10))) {
    restart();
  }

  void restart() {
    parser.emplace();
    // Not eager: Boost 1.74's eager parsing drops an error found at the header's end (a declared
    // length over the body limit) and reads on; feed() calls put() once per step instead.
    parser->eager(false);
    parser->header_limit(headerLimit);
    parser->body_limit(bodyLimit);
  }

  // Feeds [data, data + size) to the parser; returns the bytes it took.
  size_t feed(const char* data, size_t size) {
    size_t used = 0;
    while (used < size && !parser->is_done()) {
      beast::error_code ec;
      used += parser->put(boost::asio::const_buffer(data + used, size - used), ec);
      if (ec == http::error::need_more) break;
      if (ec) fail(ec);
      if (parser->is_header_done() && answer.status == 0) readHeader();
      if (parser->is_done() && answer.status < 200) {  // an interim answer: the next one counts
        answer = HttpAnswer();
        restart();
      }
    }
    return used;
  }

  // Takes the status and headers, and refuses at once a coding that the body could not undo.
  void readHeader() {
    const auto& message = parser->get();
    answer.status = message.result_int();
    if (answer.status < 100)
      badlyFramed("status " + std::to_string(answer.status));  // Beast reads any 3 digits
    answer.reason = std::string(message.reason());
    for (const auto& field : message) {
      auto [it, inserted] =
          answer.headers.emplace(boost::algorithm::to_lower_copy(std::string(field.name_string())),
                                 std::string(field.value()));
      if (!inserted) it->second.append(", ").append(field.value().data(), field.value().size());
    }
    gzipLayers = codingLayers(answer.headers, "transfer-encoding", true) +
                 codingLayers(answer.headers, "content-encoding", false);
  }

  [[noreturn]] void fail(const beast::error_code& ec) {
    if (ec == http::error::body_limit) tooLarge("answer body", bodyLimit);
    if (ec == http::error::header_limit) {
      badlyFramed("header larger than " + std::to_string(headerLimit) + " bytes");
    }
    if (ec != http::error::partial_message) badlyFramed(ec.message());
    const char* where = !parser->is_header_done() ? "in the header"
                        : parser->chunked()       ? "before the final chunk"
                                                  : "before the end of the body";
    throw AnswerFailure(EN_FAIL_CONNECT,
                        std::string("answer cut short: the connection closed ") + where);
  }

  const uint64_t bodyLimit;
  const uint32_t headerLimit;
  std::optional<Parser> parser;
  std::string pending;  // bytes the parser has not taken yet: an incomplete line
  HttpAnswer answer;    // status and headers once the header is read
  int gzipLayers = 0;
};

AnswerReader::AnswerReader(uint64_t bodyLimit) : impl_(std::make_unique<Impl>(bodyLimit)) {}

AnswerReader::~AnswerReader() = default;

bool AnswerReader::put(const char* data, size_t size) {
  Impl& impl = *impl_;
  if (impl.parser->is_done()) return true;
  // The parser reads the caller's bytes in place unless an incomplete line waits before them.
  if (!impl.pending.empty()) impl.pending.append(data, size);
  const std::string_view bytes = impl.pending.empty() ? std::string_view(data, size) : impl.pending;
  impl.pending.assign(bytes.substr(impl.feed(bytes.data(), bytes.size())));
  if (impl.parser->is_done()) return true;
  // Beast bounds the header itself; this bounds a chunk-size or trailer line that never ends.
  if (impl.pending.size() > impl.headerLimit) {
    badlyFramed("a line longer than " + std::to_string(impl.headerLimit) + " bytes");
  }
  return false;
}

void AnswerReader::putEof() {
  Impl& impl = *impl_;
  if (impl.parser->is_done()) return;
  if (!impl.parser->got_some())
    throw AnswerFailure(EN_FAIL_CONNECT, "connection closed without an answer");
  beast::error_code ec;
  impl.parser->put_eof(ec);
  if (ec) impl.fail(ec);
}

HttpAnswer AnswerReader::take() {
  Impl& impl = *impl_;
  if (!impl.parser->is_done()) throw std::logic_error("AnswerReader::take before the answer's end");
  HttpAnswer answer = std::move(impl.answer);
  answer.keepAlive = impl.parser->keep_alive();
  auto& body = impl.parser->get().body();
  answer.body.swap(body.bytes);
  answer.bodyCut = body.cut;
  const bool failed = !succeeded(answer.status);
  for (int layer = 0; layer < impl.gzipLayers; ++layer) {
    inflateGzip(answer.body, failed ? kFailedBodyKept : impl.bodyLimit, failed, answer.bodyCut);
  }
  return answer;
}

}  // namespace orvex

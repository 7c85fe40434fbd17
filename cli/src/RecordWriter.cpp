/*
 * Implements the three record writers behind makeRecordWriter: csv and json write each batch as it
 * comes, and a table either streams or holds every row until finish(). csv prints its header at
 * the first write or at finish(), and a table prints its header when it first prints rows, so even
 * a run with no records ends with a header. parseOutputFormat maps the option text to the format
 * the factory switches on.
 */
#include "RecordWriter.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "DisplayText.h"
#include "orvex/download/TimeText.h"

namespace orvex {
namespace cli {
using download::formatIso;
using download::formatUtc;
namespace {

constexpr const char* kColumns[] = {"target", "key", "time", "value", "data"};
constexpr size_t kColumnCount = 5;

class CsvWriter : public RecordWriter {
 public:
  // On a terminal, control characters are escaped as in a table; a file or pipe gets the bytes.
  CsvWriter(std::ostream& out, bool terminal)
      : out_(out), text_(terminal ? terminalText : fieldText) {}

  void write(const std::vector<CloudTopic>& topics) override {
    writeHeader();
    for (const CloudTopic& topic : topics) {
      // The quoted target and key are the same for every body of a topic, so they are built once
      // per topic.
      const std::string prefix =
          csvField(text_(topic.target)) + "," + csvField(text_(topic.key)) + ",";
      for (const TopicBody& body : topic.bodies) {
        out_ << prefix << body.time << ',' << formatValue(body.value) << ','
             << csvField(text_(body.data)) << '\n';
      }
    }
    out_.flush();
  }
  void finish() override {
    writeHeader();
    out_.flush();
  }

 private:
  // The header comes with the first output, so a run that fails before any prints nothing.
  void writeHeader() {
    if (headerWritten_) return;
    out_ << "target,key,time,value,data\n";
    headerWritten_ = true;
  }

  std::ostream& out_;
  // Either terminalText or fieldText, picked once in the constructor.
  std::string (*const text_)(const std::string&);
  bool headerWritten_ = false;
};

class JsonWriter : public RecordWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void write(const std::vector<CloudTopic>& topics) override {
    for (const CloudTopic& topic : topics) {
      const std::string target = fieldText(topic.target);
      const std::string key = fieldText(topic.key);
      for (const TopicBody& body : topic.bodies) {
        // A fresh buffer per record makes each object a complete line of its own.
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
        w.StartObject();
        w.Key("target");
        w.String(target.c_str(), static_cast<rapidjson::SizeType>(target.size()));
        w.Key("key");
        w.String(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
        w.Key("time");
        w.Int64(body.time);
        // Beside the nanoseconds, which lose precision above 2^53 in jq and JavaScript.
        w.Key("utc");
        w.String(formatIso(body.time).c_str());
        w.Key("value");
        // The same shortest exact text as csv; JSON has no NaN or infinity.
        if (std::isfinite(body.value)) {
          const std::string value = formatValue(body.value);
          // RawValue copies formatValue's text unchanged into the output as a number, so json and
          // csv print the same digits.
          w.RawValue(value.c_str(), value.size(), rapidjson::kNumberType);
        } else {
          w.Null();
        }
        const std::string data = fieldText(body.data);
        w.Key("data");
        w.String(data.c_str(), static_cast<rapidjson::SizeType>(data.size()));
        w.EndObject();
        out_ << buffer.GetString() << '\n';
      }
    }
    out_.flush();
  }
  void finish() override { out_.flush(); }

 private:
  std::ostream& out_;
};

class TableWriter : public RecordWriter {
 public:
  TableWriter(std::ostream& out, bool streaming) : out_(out), streaming_(streaming) {
    // Widths start at the lengths of the header names, so the header always fits its columns.
    for (size_t i = 0; i < kColumnCount; ++i)
      widths_[i] = std::char_traits<char>::length(kColumns[i]);
  }

  void write(const std::vector<CloudTopic>& topics) override {
    std::vector<Row> rows = toRows(topics);
    if (!streaming_) {
      rows_.insert(rows_.end(), rows.begin(), rows.end());
      return;
    }
    if (!headerWritten_) {
      // A streaming table fixes its widths from the first batch alone; a later, wider cell gets no
      // padding and pushes the rest of its row to the right.
      fitWidths(rows);
      writeHeader();
    }
    writeRows(rows);
    out_.flush();
  }

  void finish() override {
    // When streaming, rows_ is always empty here, so finish() only adds a header if no batch ever
    // arrived.
    if (!streaming_) fitWidths(rows_);
    if (!headerWritten_) writeHeader();
    writeRows(rows_);
    rows_.clear();
    out_.flush();
  }

 private:
  using Row = std::array<std::string, kColumnCount>;

  static std::vector<Row> toRows(const std::vector<CloudTopic>& topics) {
    std::vector<Row> rows;
    for (const CloudTopic& topic : topics) {
      for (const TopicBody& body : topic.bodies) {
        rows.push_back(Row{terminalText(topic.target), terminalText(topic.key),
                           formatUtc(body.time), formatValue(body.value), terminalText(body.data)});
      }
    }
    return rows;
  }

  // Display width: UTF-8 code points, wide (CJK) ones counting two columns.
  static size_t displayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      // Continuation bytes (10xxxxxx) add nothing; a lead byte of 0xE0 or above, which starts a
      // sequence of three or more bytes, counts two columns, and any other byte counts one.
      if ((c & 0xC0) == 0x80) continue;
      width += c >= 0xE0 ? 2 : 1;
    }
    return width;
  }

  void fitWidths(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      // The last column is never padded, so its width is not tracked.
      for (size_t i = 0; i + 1 < kColumnCount; ++i) {
        widths_[i] = std::max(widths_[i], displayWidth(row[i]));
      }
    }
  }

  void writeHeader() {
    writeRow(Row{kColumns[0], kColumns[1], kColumns[2], kColumns[3], kColumns[4]});
    headerWritten_ = true;
  }

  void writeRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) writeRow(row);
  }

  // Values are right-aligned, the other columns left-aligned; the last column is not padded.
  void writeRow(const Row& row) {
    std::string line;
    for (size_t i = 0; i + 1 < kColumnCount; ++i) {
      // min keeps the pad at zero instead of wrapping round when a cell is wider than its column.
      const std::string pad(widths_[i] - std::min(widths_[i], displayWidth(row[i])), ' ');
      // Column 3 is the value.
      line += i == 3 ? pad + row[i] : row[i] + pad;
      line += "  ";
    }
    line += row[kColumnCount - 1];
    out_ << line << '\n';
  }

  std::ostream& out_;
  const bool streaming_;
  bool headerWritten_ = false;
  std::array<size_t, kColumnCount> widths_{};
  std::vector<Row> rows_;
};

}  // namespace

bool parseOutputFormat(const std::string& text, OutputFormat& format) {
  if (text == "csv") {
    format = OutputFormat::Csv;
  } else if (text == "json") {
    format = OutputFormat::Json;
  } else if (text == "table") {
    format = OutputFormat::Table;
  } else {
    // format is left unchanged when the text is not recognised.
    return false;
  }
  return true;
}

std::unique_ptr<RecordWriter> makeRecordWriter(OutputFormat format, std::ostream& out,
                                               bool streaming, bool terminal) {
  switch (format) {
    case OutputFormat::Json:
      return std::make_unique<JsonWriter>(out);
    case OutputFormat::Table:
      return std::make_unique<TableWriter>(out, streaming);
    case OutputFormat::Csv:
      break;
  }
  // Csv and any value outside the enum fall through to a csv writer; terminal matters only to csv,
  // and streaming only to the table.
  return std::make_unique<CsvWriter>(out, terminal);
}

}  // namespace cli
}  // namespace orvex

#include "Columns.h"

#include <malloc.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "DisplayText.h"

namespace py = pybind11;

namespace orvex {
namespace python {
namespace {

// Data texts repeat (a tick's "volume,side"); up to this many distinct ones share their object.
constexpr size_t kSharedTexts = 1 << 16;

// A new reference to `bytes` as str: as UTF-8 when it is, otherwise read as GBK.
PyObject* newText(std::string_view bytes) {
  PyObject* text =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
  if (text != nullptr) return text;
  PyErr_Clear();
  const std::string utf8 = cli::fieldText(std::string(bytes));
  text = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
  if (text == nullptr) throw py::error_already_set();
  return text;
}

// Fills `out` (an object array's slots, all None) with the blocks' data texts.
class TextFiller {
 public:
  ~TextFiller() {
    for (auto& entry : shared_) Py_DECREF(entry.second);
  }

  void fill(const RecordBlock& block, PyObject** out) {
    uint32_t begin = 0;
    for (size_t i = 0; i < block.size(); ++i) {
      const std::string_view bytes(block.data.data() + begin, block.dataEnds[i] - begin);
      begin = block.dataEnds[i];
      PyObject* text = textOf(bytes);
      Py_XDECREF(out[i]);
      out[i] = text;
    }
  }

 private:
  PyObject* textOf(std::string_view bytes) {
    const auto found = shared_.find(bytes);
    if (found != shared_.end()) {
      Py_INCREF(found->second);
      return found->second;
    }
    PyObject* text = newText(bytes);
    if (shared_.size() < kSharedTexts) {
      // The key must outlive the map: the blocks do, as this filler lives within one call.
      Py_INCREF(text);
      shared_.emplace(bytes, text);
    }
    return text;
  }

  std::unordered_map<std::string_view, PyObject*> shared_;
};

// Blocks are small allocations of the worker pools' malloc arenas; what is freed goes back to the
// system every so many bytes, so that the copy does not add to the blocks' memory.
constexpr size_t kTrimEvery = 16 << 20;

size_t bytesOf(const RecordBlock& block) {
  return block.times.capacity() * sizeof(int64_t) + block.values.capacity() * sizeof(double) +
         block.data.capacity() + block.dataEnds.capacity() * sizeof(uint32_t);
}

// Codes of `count` categories in the narrowest signed type that holds them.
py::array codesArray(size_t count, size_t n) {
  if (count <= 127) return py::array_t<int8_t>(n);
  if (count <= 32767) return py::array_t<int16_t>(n);
  return py::array_t<int32_t>(n);
}

void fillCodes(py::array& codes, size_t at, size_t n, uint32_t code) {
  switch (codes.itemsize()) {
    case 1:
      std::fill_n(static_cast<int8_t*>(codes.mutable_data()) + at, n, static_cast<int8_t>(code));
      break;
    case 2:
      std::fill_n(static_cast<int16_t*>(codes.mutable_data()) + at, n, static_cast<int16_t>(code));
      break;
    default:
      std::fill_n(static_cast<int32_t*>(codes.mutable_data()) + at, n, static_cast<int32_t>(code));
  }
}

py::list textList(const std::vector<std::string>& texts) {
  py::list list;
  for (const std::string& text : texts) list.append(py::str(text));
  return list;
}

}  // namespace

py::dict toColumns(RecordTable table) {
  const size_t n = table.records();
  const std::vector<std::string> targets = table.targets->texts();
  const std::vector<std::string> keys = table.keys->texts();
  py::array targetCodes = codesArray(targets.size(), n);
  py::array keyCodes = codesArray(keys.size(), n);
  py::array_t<int64_t> times(n);
  py::array_t<double> values(n);
  py::array data(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(n)});
  // A fresh object array may hold null slots; every slot is None before it is replaced.
  PyObject** texts = static_cast<PyObject**>(data.mutable_data());
  for (size_t i = 0; i < n; ++i) {
    if (texts[i] == nullptr) {
      Py_INCREF(Py_None);
      texts[i] = Py_None;
    }
  }

  int64_t* time = times.mutable_data();
  double* value = values.mutable_data();
  TextFiller filler;
  size_t at = 0;
  size_t freed = 0;
  for (RecordBlock& block : table.blocks) {
    const size_t m = block.size();
    fillCodes(targetCodes, at, m, block.target);
    fillCodes(keyCodes, at, m, block.key);
    if (m > 0) {
      std::memcpy(time + at, block.times.data(), m * sizeof(int64_t));
      std::memcpy(value + at, block.values.data(), m * sizeof(double));
    }
    filler.fill(block, texts + at);
    at += m;
    freed += bytesOf(block);
    block = RecordBlock();
    if (freed >= kTrimEvery) {
      ::malloc_trim(0);
      freed = 0;
    }
  }

  py::dict columns;
  columns["target"] = targetCodes;
  columns["targets"] = textList(targets);
  columns["key"] = keyCodes;
  columns["keys"] = textList(keys);
  columns["time"] = times;
  columns["value"] = values;
  columns["data"] = data;
  return columns;
}

}  // namespace python
}  // namespace orvex

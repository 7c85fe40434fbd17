// The columns of a DataFrame made from a RecordTable, as the Python side assembles it: "target"
// and "key" as int32 codes with their names ("targets", "keys"), "time" (int64 nanoseconds),
// "value" (float64) and "data" (an object array of str). The numeric columns are copied from the
// blocks straight into numpy arrays; equal data texts share one str object.
//
// Call with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include "RecordBlock.h"

namespace orvex {
namespace python {

pybind11::dict toColumns(const RecordTable& table);

}  // namespace python
}  // namespace orvex

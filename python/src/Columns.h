// The columns of a DataFrame made from a RecordTable, as the Python side assembles it: "target"
// and "key" as codes (int8, int16 or int32, the narrowest that fits, as pandas keeps them) with
// their names ("targets", "keys"), "time" (int64 nanoseconds), "value" (float64) and "data" (an
// object array of str). The numeric columns are copied from the blocks straight into numpy arrays,
// each block freed once copied so that the records are not held twice; equal data texts share one
// str object.
//
// Call with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include "RecordBlock.h"

namespace orvex {
namespace python {

pybind11::dict toColumns(RecordTable table);

}  // namespace python
}  // namespace orvex

#pragma once

// The middle of a bench's figures over its runs: the benches print min / median / max, never the
// best run alone.

#include <algorithm>
#include <vector>

namespace zorv::bench {

// The median of `values` (the mean of the two middle ones for an even count); `values` must not be
// empty.
inline double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace zorv::bench

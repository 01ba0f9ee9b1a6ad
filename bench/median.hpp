#pragma once

// Every figure in the benchmark table is a median of several runs.

#include <algorithm>
#include <vector>

namespace vistamat::bench {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace vistamat::bench

/*
 * Sorts its copy of the values and takes first, middle and last; for example {3, 1, 4, 2} sorts to
 * {1, 2, 3, 4}, giving min 1, median (2 + 3) / 2 = 2.5 and max 4.
 */
#include "bench/figures.h"

#include <algorithm>

Figures FiguresOf(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {values.front(), median, values.back()};
}

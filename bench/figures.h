#pragma once

#include <vector>

// The smallest, the middle and the largest of a set of measurements. With an even count the median is the
// mean of the two middle values.
struct Figures {
    double min = 0;
    double median = 0;
    double max = 0;
};

// All zero for an empty set.
Figures FiguresOf(std::vector<double> values);

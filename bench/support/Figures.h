// Repeated measurements printed as one line per figure: the median with the
// smallest and largest value of the repeats, and the unit.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline void PrintFigure(const std::string& name, std::vector<double> values, const char* unit,
                        const char* note = "") {
  if (values.empty()) {
    std::printf("%s failed\n", name.c_str());
    return;
  }
  std::sort(values.begin(), values.end());
  const double median = values[values.size() / 2];
  std::printf("%s %.3g %s (median of %zu, min %.3g, max %.3g)%s%s\n", name.c_str(), median, unit,
              values.size(), values.front(), values.back(), note[0] != '\0' ? " " : "", note);
  std::fflush(stdout);
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace bench

#pragma once
// The Prometheus text exposition format, as node_exporter's textfile collector reads it: per
// metric a "# HELP" and a "# TYPE" line, then one sample line each, `name{label="value",...} N`.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvoris::ctl {

struct PromSample {
  std::vector<std::pair<std::string, std::string>> labels;  // name, value (any text)
  int64_t value = 0;
};

struct PromMetric {
  std::string name;  // [a-zA-Z_:][a-zA-Z0-9_:]*
  std::string help;
  std::string type;  // "gauge" or "counter"
  std::vector<PromSample> samples;
};

// A label value as it stands between the quotes: made valid UTF-8 (other bytes become U+FFFD),
// with backslash, double quote and line feed escaped as the format asks.
std::string PromLabelValue(std::string_view text);

// The metrics as exposition text; a metric without samples is left out.
std::string PromText(const std::vector<PromMetric>& metrics);

}  // namespace talvoris::ctl

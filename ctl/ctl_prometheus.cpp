/*
 * Writes metrics as exposition text in one pass over the list; label values go through the
 * escaping function on their way into a sample line.
 */
#include "ctl/ctl_prometheus.h"

#include "platform/text_encoding.h"

namespace talvoris::ctl {

std::string PromLabelValue(std::string_view raw) {
  const std::string text = IsValidUtf8(raw) ? std::string(raw) : ValidUtf8(raw);
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string PromText(const std::vector<PromMetric>& metrics) {
  std::string out;
  for (const PromMetric& m : metrics) {
    if (m.samples.empty()) continue;
    // Help texts are ours and hold neither a backslash nor a line feed.
    out += "# HELP " + m.name + " " + m.help + "\n# TYPE " + m.name + " " + m.type + "\n";
    for (const PromSample& s : m.samples) {
      out += m.name;
      // The first label opens the brace and later ones put a comma, so a="1", b="2" and value 5
      // give name{a="1",b="2"} 5; without labels no brace is written.
      for (size_t i = 0; i < s.labels.size(); ++i)
        out += (i ? "," : "{") + s.labels[i].first + "=\"" + PromLabelValue(s.labels[i].second) + "\"";
      out += (s.labels.empty() ? " " : "} ") + std::to_string(s.value) + "\n";
    }
  }
  return out;
}

}  // namespace talvoris::ctl

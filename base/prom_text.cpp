#include "base/prom_text.h"

#include <fmt/format.h>

#include <cmath>

namespace brivel {

std::string PromText::EscapeLabelValue(std::string_view v) {
  std::string out;
  // Reserves the unescaped size; escapes only make the text longer.
  out.reserve(v.size());
  for (char c : v) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string PromText::FormatValue(double v) {
  // NaN and the infinities need the format's own spelling, which differs from fmt's default.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // fmt's default for a double is the shortest text that reads back exactly: 0.0005 as "0.0005",
  // 1e21 as "1e+21".
  return fmt::format("{}", v);
}

void PromText::Family(std::string_view name, std::string_view help, std::string_view type) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  // Help text escapes only the backslash and line feed; a double quote stays as is.
  for (char c : help) {
    if (c == '\\') {
      text_ += "\\\\";
    } else if (c == '\n') {
      text_ += "\\n";
    } else {
      text_.push_back(c);
    }
  }
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

void PromText::SampleText(std::string_view name, const Labels& labels, std::string_view value) {
  text_ += name;
  // Without labels no braces are written, e.g. "y -3.5".
  if (!labels.empty()) {
    text_ += '{';
    bool first = true;
    for (const auto& [k, v] : labels) {
      if (!first) text_ += ',';
      first = false;
      text_ += k;
      text_ += "=\"";
      text_ += EscapeLabelValue(v);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
  text_ += value;
  text_ += '\n';
}

void PromText::Sample(std::string_view name, const Labels& labels, double value) {
  SampleText(name, labels, FormatValue(value));
}
void PromText::Sample(std::string_view name, const Labels& labels, uint64_t value) {
  SampleText(name, labels, std::to_string(value));
}
void PromText::Sample(std::string_view name, const Labels& labels, int64_t value) {
  SampleText(name, labels, std::to_string(value));
}

void PromText::Histogram(std::string_view name, const Labels& labels, const std::vector<double>& bounds,
                         const std::vector<uint64_t>& cumulative, double sum) {
  const std::string bucket = std::string(name) + "_bucket";
  // One bucket per bound plus +Inf, stopping early if cumulative is shorter; extra cumulative
  // entries are ignored.
  for (size_t i = 0; i <= bounds.size() && i < cumulative.size(); ++i) {
    const std::string le = i < bounds.size() ? FormatValue(bounds[i]) : "+Inf";
    // Each bucket copies the caller's labels so that le is appended last.
    Labels with_le = labels;
    with_le.emplace_back("le", le);
    Sample(bucket, with_le, cumulative[i]);
  }
  Sample(std::string(name) + "_sum", labels, sum);
  // The count is the last cumulative entry, the +Inf bucket, or 0 when there are none.
  Sample(std::string(name) + "_count", labels, cumulative.empty() ? uint64_t{0} : cumulative.back());
}

}  // namespace brivel

// PromText: writes the Prometheus text exposition format, version 0.0.4.
//
// Each metric family is opened with Family() (its "# HELP" and "# TYPE"
// lines) and followed by its samples. Label values are escaped (backslash,
// double quote, line feed), help texts too (backslash, line feed); values are
// written in the shortest form that reads back exactly, with "+Inf", "-Inf"
// and "NaN" for the special values. Names are the caller's constants and are
// not checked.
//
// Not thread-safe: one writer builds one page.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brivel {

class PromText {
 public:
  static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";
  using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

  // type: "counter", "gauge", "histogram", "summary" or "untyped".
  void Family(std::string_view name, std::string_view help, std::string_view type);
  void Sample(std::string_view name, const Labels& labels, double value);
  void Sample(std::string_view name, const Labels& labels, uint64_t value);
  void Sample(std::string_view name, const Labels& labels, int64_t value);
  void Sample(std::string_view name, double value) { Sample(name, Labels{}, value); }
  void Sample(std::string_view name, uint64_t value) { Sample(name, Labels{}, value); }
  void Sample(std::string_view name, int64_t value) { Sample(name, Labels{}, value); }
  // The _bucket series (one per bound, then le="+Inf"), _sum and _count of a
  // histogram; `cumulative` has one count per bound plus the +Inf count.
  void Histogram(std::string_view name, const Labels& labels, const std::vector<double>& bounds,
                 const std::vector<uint64_t>& cumulative, double sum);

  const std::string& Text() const { return text_; }

  static std::string EscapeLabelValue(std::string_view v);
  static std::string FormatValue(double v);

 private:
  void SampleText(std::string_view name, const Labels& labels, std::string_view value);

  std::string text_;
};

}  // namespace brivel

#include "foundation/pathnames.h"

#include "foundation/text.h"

namespace pv {

bool MatchesMask(std::string_view name, std::string_view mask, TMaskCase letterCase) {
  if (mask == "*.*") mask = "*";
  const auto same = [letterCase](char a, char b) {
    return a == b || (letterCase == TMaskCase::Insensitive && UpperChar(a) == UpperChar(b));
  };
  // Greedy matching with one back-up point: the last "*" seen and the name
  // position it has swallowed up to. A "*" in the mask is always a wildcard,
  // also where the name has a "*" of its own.
  size_t n = 0, m = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      mark = n;
    } else if (m < mask.size() && (mask[m] == '?' || same(mask[m], name[n]))) {
      ++n;
      ++m;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::optional<std::vector<std::string_view>> PathSteps(std::string_view path, TParentSteps policy,
                                                       std::string_view separators) {
  std::vector<std::string_view> steps;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view step = path.substr(start, end - start);
    start = end + 1;
    if (step.empty() || step == ".") continue;
    if (step != "..") {
      steps.push_back(step);
      continue;
    }
    if (policy == TParentSteps::Refuse) return std::nullopt;
    if (!steps.empty())
      steps.pop_back();
    else if (policy == TParentSteps::RefuseAboveRoot)
      return std::nullopt;
  }
  return steps;
}

}  // namespace pv

// The differences a check reports, in the order both summaries count them, and their words.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// What changed, what is gone, what cannot be compared, what came: a tree check reports changed,
// missing, unreadable, excluded, new, unlisted; a diff of two manifests changed, removed, added.
enum class Difference {
  kChanged,
  kMissing,
  kRemoved,
  kUnreadable,
  kExcluded,
  kNew,
  kAdded,
  kUnlisted
};
constexpr std::size_t kDifferenceKinds = 8;

// The word a report line starts with: "changed", "missing", "removed", "unreadable",
// "excluded", "new", "added", "unlisted".
inline const char* WordFor(Difference difference) {
  switch (difference) {
    case Difference::kChanged:
      return "changed";
    case Difference::kMissing:
      return "missing";
    case Difference::kRemoved:
      return "removed";
    case Difference::kUnreadable:
      return "unreadable";
    case Difference::kExcluded:
      return "excluded";
    case Difference::kNew:
      return "new";
    case Difference::kAdded:
      return "added";
    case Difference::kUnlisted:
      return "unlisted";
  }
  return "";
}

// Receives each difference with the path as a manifest writes it.
using DifferenceSink = std::function<void(Difference difference, const std::string& path)>;

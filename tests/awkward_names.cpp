// The awkward names of each system.
#include "awkward_names.h"

// Builds, for the system compiled for, sample names paired with their escaped listing form and
// expected problem.
std::vector<AwkwardName> AwkwardNames() {
#ifdef _WIN32
  // U+1F600 takes two wchar_t units on Windows, yet is shown as one escape.
  return {{L"\uD55C.txt", "\\u{D55C}.txt", NameProblem::kOutsideCodePage},
          {L"smile\U0001F600", "smile\\u{1F600}", NameProblem::kOutsideCodePage}};
#else
  return {{"back\\slash", "back\\x5Cslash", NameProblem::kLineCannotCarry},
          {"line\nfeed", "line\\x0Afeed", NameProblem::kLineCannotCarry},
          {"z\x1a", "z\\x1A", NameProblem::kLineCannotCarry}};
#endif
}

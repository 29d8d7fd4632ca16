// The process-wide exclusion set: relative paths the tree walk leaves out, subtrees included.
#pragma once

#include <set>
#include <string>

// Byte-wise ordered and compared, case-sensitive; membership means exact equality.
extern std::set<std::string> g_exclusionSet;

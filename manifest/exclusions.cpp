// Storage of the process-wide exclusion set, which exists before the entry point runs.
#include "manifest/exclusions.h"

std::set<std::string> g_exclusionSet;

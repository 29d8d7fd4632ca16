// Names a manifest cannot carry on the system the tests run on, for tests of what is left out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"

struct AwkwardName {
  std::filesystem::path onDisk;  // the name as the file system takes it
  std::string shown;             // as a listing shows it
  NameProblem problem;
};

// Windows: characters neither code page 1252 nor 932 carries. POSIX: bytes a line cannot carry.
std::vector<AwkwardName> AwkwardNames();

// What the storage under a path is: the one question about devices the tool asks.
#pragma once

#include <string>

// True when the device holding the file or folder at path (in the backslash form of the
// tool's calls) says that seeks cost time, as a disk with heads does. Virtual disks may say so
// falsely; false when the system cannot tell.
bool DeviceReportsSeekPenalty(const std::string& path);

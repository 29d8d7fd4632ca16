// Linux: the rotational flag of the block device under a path, from /sys/dev/block.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "platform/storage.h"

namespace {

// 1 or 0 from a queue/rotational file; false when it cannot be read.
bool ReadsOne(const std::string& flagFile, bool& rotational) {
  std::ifstream flag(flagFile);
  char value = 0;
  if (!(flag >> value)) return false;
  rotational = value == '1';
  return true;
}

}  // namespace

bool DeviceReportsSeekPenalty(const std::string& path) {
  std::string posixPath = path;
  std::replace(posixPath.begin(), posixPath.end(), '\\', '/');
  struct stat status;
  if (stat(posixPath.c_str(), &status) != 0) return false;
  const std::string device = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                             std::to_string(minor(status.st_dev));
  bool rotational = false;
  // A partition has no queue of its own: its parent folder is the whole disk's.
  return (ReadsOne(device + "/queue/rotational", rotational) ||
          ReadsOne(device + "/../queue/rotational", rotational)) &&
         rotational;
}

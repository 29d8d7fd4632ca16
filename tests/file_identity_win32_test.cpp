// Windows: which file an identity names, from what GetFileInformationByHandle tells of it.
#include "platform/file_identity_win32.h"

#include <gtest/gtest.h>

namespace {

BY_HANDLE_FILE_INFORMATION Information(DWORD volumeSerial, DWORD indexHigh, DWORD indexLow) {
  BY_HANDLE_FILE_INFORMATION information = {};
  information.dwVolumeSerialNumber = volumeSerial;
  information.nFileIndexHigh = indexHigh;
  information.nFileIndexLow = indexLow;
  return information;
}

// A folder where another volume is mounted inside the tree has the file index of a folder of
// the tree's own volume as often as not (every NTFS root is record 5): only the volume tells
// them apart, and taken for one they would be cut as a cycle.
TEST(FileIdentityWin32, FoldersAreOneOnlyOnOneVolumeWithOneWholeIndex) {
  const struct {
    const char* what;
    BY_HANDLE_FILE_INFORMATION first, second;
    bool same;
  } cases[] = {
      {"one volume, one index", Information(0x1234, 0, 5), Information(0x1234, 0, 5), true},
      {"two volumes' roots", Information(0x1234, 0, 5), Information(0x5678, 0, 5), false},
      {"indexes apart in their high words", Information(0x1234, 1, 5), Information(0x1234, 2, 5),
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IdentityFrom(c.first) == IdentityFrom(c.second), c.same) << c.what;
}

}  // namespace

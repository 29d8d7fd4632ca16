// Windows: the seek-penalty property of the volume under a path.
#include <windows.h>
#include <winioctl.h>

#include <string>

#include "platform/storage.h"

bool DeviceReportsSeekPenalty(const std::string& path) {
  char volume[MAX_PATH];
  if (GetVolumePathNameA(path.c_str(), volume, MAX_PATH) == FALSE) return false;
  std::string device = volume;                               // "C:\" becomes "\\.\C:"
  if (device.size() != 3 || device[1] != ':') return false;  // a share or a mounted folder
  device = "\\\\.\\" + device.substr(0, 2);
  // No access rights: the property query needs none, and so no administrator.
  HANDLE handle = CreateFileA(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  STORAGE_PROPERTY_QUERY query = {};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer = {};
  DWORD returned = 0;
  const BOOL asked = DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                     &answer, sizeof answer, &returned, nullptr);
  CloseHandle(handle);
  return asked != FALSE && returned >= sizeof answer && answer.IncursSeekPenalty != FALSE;
}

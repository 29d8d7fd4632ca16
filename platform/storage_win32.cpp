// Windows: the seek-penalty property of the volume under a path.
#include <windows.h>
#include <winioctl.h>

#include <cwchar>
#include <string>

#include "platform/path_win32.h"
#include "platform/storage.h"

bool DeviceReportsSeekPenalty(const std::string& path) {
  const std::wstring longPath = LongPathOf(path);
  std::wstring volume(longPath.size() + 1, L'\0');
  if (GetVolumePathNameW(longPath.c_str(), volume.data(), static_cast<DWORD>(volume.size())) ==
      FALSE)
    return false;
  volume.resize(std::wcslen(volume.c_str()));
  if (volume.compare(0, 4, L"\\\\?\\") == 0) volume.erase(0, 4);
  // "C:\" becomes "\\.\C:"; a share or a mounted folder has no such device.
  if (volume.size() != 3 || volume[1] != L':') return false;
  const std::wstring device = L"\\\\.\\" + volume.substr(0, 2);
  // No access rights: the property query needs none, and so no administrator.
  HANDLE handle = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

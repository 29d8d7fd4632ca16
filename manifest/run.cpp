// The manifest run and the lookup of the base directory.
#include "manifest/run.h"

#include <vector>

#include "digest/md5.h"
#include "manifest/exclusions.h"
#include "manifest/file_digest.h"
#include "manifest/file_handle.h"
#include "manifest/text.h"
#include "manifest/walk.h"
#include "platform/win32.h"

namespace {

constexpr char kManifestName[] = "updates2.mft";
constexpr char kFieldSeparator = '\x01';

}  // namespace

bool FindBaseDirectory(std::string& base) {
  char modulePath[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
  // A path that filled the buffer was truncated; its last backslash would name a wrong folder.
  if (length == 0 || length >= MAX_PATH) return false;
  const std::size_t lastBackslash = FindLastChar(modulePath, '\\');
  if (lastBackslash == kNoPosition) return false;
  base.assign(modulePath, lastBackslash);
  return true;
}

bool ManifestRun(std::string base) {
  // The exclusion set must be complete before the walk starts, which consults it.
  ReadExclusions(base);
  std::vector<std::string> files;
  WalkTree(base, "", files);

  FileHandle manifest;
  if (!manifest.OpenForWriting(base + "\\" + kManifestName)) return false;

  char digest[kMd5HexLength + 1];
  std::string line;
  for (std::string& relativePath : files) {
    // The manifest fails to open here: it is held open for writing, and the read open grants
    // no write sharing.
    if (!DigestFile(base + "\\" + relativePath, digest)) continue;
    ReplaceAll(relativePath, "\\", "/");
    line.assign(relativePath).append(1, kFieldSeparator).append(digest);
    line.append(1, kFieldSeparator).append("\r\n");
    // Each line goes to the file at once, so every line written survives a crash.
    if (!manifest.WriteAll(line.data(), static_cast<std::uint32_t>(line.size()))) return false;
  }
  return manifest.Close();
}

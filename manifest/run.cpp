// The manifest run and the lookup of the base directory.
#include "manifest/run.h"

#include <vector>

#include "manifest/digest_pipeline.h"
#include "manifest/exclusions.h"
#include "manifest/file_handle.h"
#include "manifest/text.h"
#include "manifest/walk.h"
#include "platform/win32.h"

namespace {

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

bool ManifestRun(std::string base, const DigestPlan& plan) {
  // The exclusion set must be complete before the walk starts, which consults it.
  ReadExclusions(base);
  std::vector<std::string> files;
  WalkTree(base, "", files);

  FileHandle manifest;
  if (!manifest.OpenForWriting(base + "\\" + kManifestName)) return false;

  // The manifest is held open for writing while the files are read, and reads grant no write
  // sharing: it fails to open and so never lists itself.
  std::string line;
  const bool written = DigestFiles(base, files, plan, [&](std::size_t index, const char* digest) {
    line.assign(files[index]);
    ReplaceAll(line, "\\", "/");
    line.append(1, kFieldSeparator).append(digest).append(1, kFieldSeparator).append("\r\n");
    // Each line goes to the file at once, so every line written survives a crash.
    return manifest.WriteAll(line.data(), static_cast<std::uint32_t>(line.size()));
  });
  return manifest.Close() && written;
}

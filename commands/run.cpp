// The manifest run and the lookup of the base directory.
#include "commands/run.h"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "format/text.h"
#include "pipeline/digest_pipeline.h"
#include "pipeline/file_list.h"
#include "platform/win32.h"
#include "read/file_handle.h"
#include "walk/exclusions.h"
#include "walk/walk.h"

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
  // The manifest is held open for writing while the files are read, and reads grant no write
  // sharing: it fails to open and so never lists itself.
  FileHandle manifest;
  if (!manifest.OpenForWriting(base + "\\" + kManifestName)) return false;

  // Files are digested as soon as the walk, on a thread of its own, has found them.
  FileList files;
  const auto walk = [&] {
    WalkTree(base, "", [&files](std::string relativePath) { files.Add(std::move(relativePath)); });
    files.Close();
  };
  std::thread walker;
  try {
    walker = std::thread(walk);
  } catch (const std::system_error&) {
    walk();  // no thread to be had: walk first
  }

  std::string line;
  const bool written = DigestFiles(base, files, plan, [&](std::size_t index, const char* digest) {
    line.assign(files[index]);
    ReplaceAll(line, "\\", "/");
    line.append(1, kFieldSeparator).append(digest).append(1, kFieldSeparator).append("\r\n");
    // Each line goes to the file at once, so every line written survives a crash.
    return manifest.WriteAll(line.data(), static_cast<std::uint32_t>(line.size()));
  });
  if (walker.joinable()) walker.join();
  return manifest.Close() && written;
}

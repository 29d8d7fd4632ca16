// The manifest run and the lookup of the base directory.
#include "commands/run.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "format/manifest_format.h"
#include "format/text.h"
#include "pipeline/file_list.h"
#include "platform/process.h"
#include "read/retry.h"
#include "walk/exclusions.h"
#include "walk/walk.h"

bool FindBaseDirectory(std::string& base) {
  std::string program;
  if (!ProgramPath(program)) return false;
  const std::size_t lastBackslash = FindLastChar(program.c_str(), '\\');
  if (lastBackslash == kNoPosition) return false;
  base.assign(program, 0, lastBackslash);
  return true;
}

bool ManifestRun(FileSystem& fileSystem, const std::string& base, const DigestPlan& plan) {
  // The exclusions must be complete before the walk starts, which consults them.
  const Exclusions exclusions = ReadExclusions(fileSystem, base);
  // The manifest is held open for writing while the files are read, and reads grant no write
  // sharing: it fails to open and so never lists itself.
  std::unique_ptr<WritableFile> manifest;
  if (RetryWhileBusy([&] {
        return fileSystem.CreateForWriting(base + "\\" + kManifestName, manifest);
      }) != FileStatus::kOk)
    return false;

  // Files are digested as soon as the walk, on a thread of its own, has found them. A failed
  // write stops the walk too; a walk that fails (memory ran out) fails the run.
  FileList files;
  std::atomic<bool> stopping{false};
  std::atomic<bool> walkFailed{false};
  const auto walk = [&] {
    try {
      WalkTree(fileSystem, base, exclusions, false, [&](std::string relativePath, std::uint64_t) {
        if (stopping.load()) return false;
        files.Add(std::move(relativePath));
        return true;
      });
    } catch (...) {
      walkFailed = true;
    }
    files.Close();
  };
  std::thread walker;
  try {
    walker = std::thread(walk);
  } catch (const std::system_error&) {
    walk();  // no thread to be had: walk first
  }

  std::string line;
  const bool written =
      DigestFiles(fileSystem, base, files, plan, [&](std::size_t index, const char* digest) {
        line.clear();
        AppendManifestLine(line, files[index], digest);
        // Each line goes to the file at once, so every line written survives a crash.
        if (manifest->Write(line.data(), static_cast<std::uint32_t>(line.size()))) return true;
        stopping = true;
        return false;
      });
  stopping = true;
  if (walker.joinable()) walker.join();
  return manifest->Close() && written && !walkFailed.load();
}

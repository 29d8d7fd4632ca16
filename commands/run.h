// The manifest run: from the base directory to updates2.mft, one line per readable file.
#pragma once

#include <string>

#include "pipeline/digest_pipeline.h"
#include "platform/file_system.h"

constexpr int kExitSuccess = 0;
constexpr int kExitNoBaseDirectory = 1;
constexpr int kExitManifestFailed = 2;  // also: memory ran out, or any other failure

// The folder holding the running program, without a trailing backslash. False when the
// program's path is unknown, past the system's path limit, or holds no backslash.
bool FindBaseDirectory(std::string& base);

// Walks the tree below base and writes base\updates2.mft, the digests computed as plan says;
// the manifest is the same for every plan. False when the exclusion file was opened but could
// not be read (the manifest untouched), the manifest could not be created, a write to it or
// its closing failed, a file opened could not be read whole (a read error, changes on every
// try), the manifest's name no longer leads to it at the end, or the run failed (memory ran
// out): the walk and the digests stop at once, and the lines written before that stay, each
// whole.
bool ManifestRun(FileSystem& fileSystem, const std::string& base,
                 const DigestPlan& plan = DefaultDigestPlan());

// mftcheck's commands: a tree checked against its manifest, and two manifests compared, each
// with its report and its messages.
#pragma once

#include <string>

#include "platform/file_system.h"

// How a command ended: what the program's exit status tells.
enum class CheckOutcome {
  kNoDifferences,
  kDifferences,
  kTrouble,  // a manifest cannot be read or is malformed, the folder is not one, a path cannot
             // be taken, the report could not be written whole, or the check failed
};

// Checks the tree in folder (as the user gave it) against givenManifest, or, where that is
// empty, against the manifest in the folder: each difference a line on standard output, then
// the summary on standard error, with the progress line there while the files are read where
// standard error is a terminal.
CheckOutcome CheckCommand(FileSystem& fileSystem, const std::string& folder,
                          const std::string& givenManifest);

// Compares the manifests olderName and newerName (as the user gave them) by path: each
// difference a line on standard output, then the summary on standard error.
CheckOutcome DiffCommand(FileSystem& fileSystem, const std::string& olderName,
                         const std::string& newerName);

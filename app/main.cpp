// mftgen: writes the manifest of the folder that holds this program.
#include <string>

#include "commands/run.h"
#include "platform/address_space.h"
#include "platform/entry.h"
#include "platform/file_system.h"
#include "platform/process.h"

int ProgramMain() {
  // A file size limit ends the run with status 2 and whole lines, not with a signal.
  FailWritesPastSizeLimit();
  FitAllocatorToAddressSpace();
  // Whatever fails, the run ends with a status of its own, never with the runtime's abort.
  try {
    std::string base;
    if (!FindBaseDirectory(base)) return kExitNoBaseDirectory;
    const std::unique_ptr<FileSystem> fileSystem = MakeSystemFileSystem();
    return ManifestRun(*fileSystem, base) ? kExitSuccess : kExitManifestFailed;
  } catch (...) {
    return kExitManifestFailed;
  }
}

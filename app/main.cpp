// Program entry: writes the manifest of the folder that holds this program.
#include "commands/run.h"
#include "platform/win32.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string base;
  if (!FindBaseDirectory(base)) return kExitNoBaseDirectory;
  return ManifestRun(base) ? kExitSuccess : kExitManifestFailed;
}

// POSIX process entry: hands over to WinMain, as the Windows runtime does for a GUI program.
#include "platform/win32.h"

int main() {
  char commandLine[] = "";
  return WinMain(nullptr, nullptr, commandLine, 0);
}

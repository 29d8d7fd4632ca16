// The program's own entry, called by the system's entry point (WinMain on Windows, main on
// POSIX); returns the exit status.
#pragma once

int ProgramMain();

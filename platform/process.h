// The running process: where its program file is, which CPUs it may run on, and how it meets a
// file size limit.
#pragma once

#include <cstdint>
#include <string>

// The program file's full path in the tool's backslash form. False when the system cannot tell
// it, when it does not fit the system's path limit (POSIX: PATH_MAX; Windows: 32,767
// characters), or (POSIX) when it holds a backslash, which the backslash form cannot carry.
bool ProgramPath(std::string& path);

// The CPUs the process may run on, as a mask of at most 64 (on Windows a process runs within
// one group of at most 64 processors unless it asks otherwise). False when it cannot be told.
bool GetProcessorMask(std::uint64_t& mask);
bool SetProcessorMask(std::uint64_t mask);

// How many CPUs the process may run on; at least 1.
unsigned AllowedProcessors();

// Makes a write past the process's file size limit fail, as on a full disk, instead of ending
// the process: on POSIX, SIGXFSZ is ignored (a shell leaves it at its default, which kills);
// Windows has no such limit.
void FailWritesPastSizeLimit();

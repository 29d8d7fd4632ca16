// The programs' own entries, called by the system's entry point (WinMain or wmain on Windows,
// main on POSIX); each returns the exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

// mftgen, which takes no arguments.
int ProgramMain();

// mftcheck, with the arguments after the program's name in the tool's path form: on Windows
// taken from the wide command line, so that a path the ANSI code page cannot carry is never
// turned into another (a best-fit "Lukasz" for "Łukasz"). They are built by arguments, called
// once where a failure (memory running out) still ends with mftcheck's own status.
int CheckMain(const std::function<std::vector<std::string>()>& arguments);

// POSIX process entry: hands over to the program, as the Windows runtime's WinMain start-up does.
#include "platform/entry.h"

int main() { return ProgramMain(); }

// POSIX has no ANSI code page: names are raw bytes, and no byte begins a two-byte character.
#include "platform/code_page.h"

bool IsAnsiLeadByte(unsigned char) { return false; }

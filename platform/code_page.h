// The system's ANSI code page, as far as text stepping needs it.
#pragma once

// Whether byte begins a two-byte character in the ANSI code page. POSIX has no ANSI code page:
// no byte is a lead byte there.
bool IsAnsiLeadByte(unsigned char byte);

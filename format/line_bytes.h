// The bytes that separate a manifest line's fields and end it, and those its path cannot carry.
#pragma once

// Between the path and the digest, and after the digest.
constexpr char kFieldSeparator = '\x01';

// A backslash (Windows reads it as a separator), LF and CR (they end a line), the field
// separator and Ctrl-Z (0x1A, the end of a text to older readers). Windows takes none of them
// in a name; both builds leave out a name holding one. The platform layers and the tests take
// them from here.
constexpr char kUncarriableBytes[] = "\\\n\r\x01\x1a";

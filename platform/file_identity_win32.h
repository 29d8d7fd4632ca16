// Windows: a file's identity from what GetFileInformationByHandle tells, for the Windows files
// of this folder alone (and their tests).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/file_system.h"

// The volume's serial number and the file index together: an index alone repeats from volume
// to volume (every NTFS volume's root is record 5).
FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& information);

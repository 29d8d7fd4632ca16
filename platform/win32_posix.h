// POSIX stand-ins for the few Win32 services the tool uses, with Win32's names and behaviour.
//
// Paths cross this boundary in Windows form: GetModuleFileNameA hands out the executable's
// path with backslashes, and every path given back is turned into a POSIX path by turning
// backslashes into slashes. That is lossless because a name holding a backslash is never
// handed out: such names, and others the manifest format cannot carry, are not enumerated.
#pragma once

#include <climits>
#include <cstdint>

using BOOL = int;
using BYTE = unsigned char;
using DWORD = std::uint32_t;
using HANDLE = void*;
using HINSTANCE = void*;
using HMODULE = void*;
using LPCSTR = const char*;
using LPSTR = char*;
using LPCVOID = const void*;
using LPVOID = void*;
using LPDWORD = DWORD*;
using LONGLONG = std::int64_t;
using DWORD_PTR = std::uintptr_t;
using PDWORD_PTR = DWORD_PTR*;

// Only the member the tool uses.
union LARGE_INTEGER {
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

#define WINAPI

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Windows' ANSI functions stop at 260 bytes; POSIX paths may be as long as the system allows.
constexpr DWORD MAX_PATH = PATH_MAX;

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Only dwFileAttributes (directory or not) and cFileName are filled in. A POSIX name has at
// most NAME_MAX bytes, so the name field needs no room for a whole path.
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  char cFileName[NAME_MAX + 1];
  char cAlternateFileName[14];
};

// Only the members the tool uses: the identity of a file or folder.
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwVolumeSerialNumber;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

// Only the size is filled in.
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard };

// Linux: the path of /proc/self/exe. A path that does not fit is cut short and nSize is
// returned, as on Windows; a path holding a backslash cannot be expressed and yields 0.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// Supports the three opens the tool makes: GENERIC_READ with OPEN_EXISTING, GENERIC_WRITE with
// CREATE_ALWAYS, and no access with FILE_FLAG_BACKUP_SEMANTICS, which opens a folder (only) for
// GetFileInformationByHandle. Only regular files open for reading. Sharing is enforced against this
// process's own write handles by file identity: a read open that does not grant FILE_SHARE_WRITE
// fails on a file held open for writing, whatever name reaches it.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPVOID lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// For a handle opened for reading, the size the file had when opened; see the .cpp.
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// Reads until nNumberOfBytesToRead bytes came or the file ended, as ReadFile does on a file.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPVOID lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPVOID lpOverlapped);
BOOL CloseHandle(HANDLE hObject);
// The size of a file, by name, following links (stat).
BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                          LPVOID lpFileInformation);
// The device and inode, as volume serial number and file index.
BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

// The CPUs the process may run on (sched_getaffinity), as a mask of at most 64: on Windows a
// process, unless it asks otherwise, runs within one group of at most 64 processors.
HANDLE GetCurrentProcess();
BOOL GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR lpProcessAffinityMask,
                            PDWORD_PTR lpSystemAffinityMask);
BOOL SetProcessAffinityMask(HANDLE hProcess, DWORD_PTR dwProcessAffinityMask);

// Supports patterns naming every entry of one directory ("dir\*.*" or "dir\*"). Every name is
// enumerated, dot names included, except names holding a backslash, LF, CR, 0x01 or 0x1A.
// Links are followed: a link to a folder is a folder, marked as a reparse point as a Windows
// symbolic link is.
HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData);
BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

LPSTR lstrcpyA(LPSTR lpString1, LPCSTR lpString2);

// There is no ANSI code page: no byte is a lead byte.
BOOL IsDBCSLeadByte(BYTE TestChar);

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);

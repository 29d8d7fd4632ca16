// FileHandle: owns one platform file handle, for reading a file or writing the manifest.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "platform/win32.h"

// Which file or folder a handle reaches, whatever path led to it.
struct FileIdentity {
  DWORD volume;
  DWORD indexHigh;
  DWORD indexLow;
  bool operator<(const FileIdentity& other) const {
    return std::tie(volume, indexHigh, indexLow) <
           std::tie(other.volume, other.indexHigh, other.indexLow);
  }
};

class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Opens an existing file for reading. Write sharing is not granted, so this fails on a file
  // that any handle holds open for writing.
  bool OpenForReading(const std::string& name);

  // Opens an existing folder with no access rights, only to ask its identity.
  bool OpenFolder(const std::string& name);

  // Opens an existing file for reading while others may write it, as a runtime text stream
  // opens: for a settings file, which an editor may hold open.
  bool OpenForReadingShared(const std::string& name);

  // Creates the file, or empties an existing one, for writing; others may still read and
  // write it.
  bool OpenForWriting(const std::string& name);

  // The file's whole size in bytes.
  bool GetSize(std::uint64_t& size) const;

  bool GetIdentity(FileIdentity& identity) const;

  // Reads n bytes, or fewer when the file ends first; got says how many came. Large counts
  // are read in bounded pieces: one huge read fails on some network shares.
  bool Read(void* buffer, std::uint32_t n, std::uint32_t& got);

  // True only when all n bytes came.
  bool ReadExact(void* buffer, std::uint32_t n);

  // True only when all n bytes were written.
  bool WriteAll(const void* data, std::uint32_t n);

  // Releases the handle held, if any; false when releasing it failed.
  bool Close();

 private:
  bool Open(const std::string& name, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// What the stand-in needs of the operating system: its own folder, the
// environment, the log file, the process id, the time of day, and loading
// the real library. Nothing here throws; failures come back as false or
// null with a reason in the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trace {

// A text of a fixed capacity, always NUL-terminated; what does not fit is
// cut off.
template <std::size_t Capacity> struct FixedText {
  char text[Capacity] = {};
  std::size_t length = 0;
  void append(const char *part);
  void clear() {
    length = 0;
    text[0] = '\0';
  }
};

constexpr std::size_t kPathCapacity = 4096;
using PathText = FixedText<kPathCapacity>;
using ReasonText = FixedText<512>;

// The file name the stand-in is built as, and the real library's fixed
// name in the stand-in's folder.
const char *StandInFileName();
const char *RealLibraryFileName();

// The stand-in's own file (UTF-8); false when the system cannot tell.
bool OwnModulePath(PathText &path);
// The folder part of a path, with its trailing separator ("" when none).
void FolderOf(const PathText &path, PathText &folder);

// An environment variable (UTF-8); false when unset or empty.
bool ReadEnvironment(const char *name, PathText &value);

// The platform's folder for temporary files, with a trailing separator.
void TemporaryFolder(PathText &folder);

std::uint64_t ProcessId();
// The time of day in UTC, "YYYY-MM-DDTHH:MM:SSZ".
void UtcTimeText(FixedText<32> &text);

// The log file: created (or emptied) for writing, owner-only on Linux.
// With exclusive, an existing file is not reused (the temporary folder).
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;
FileHandle OpenLogFile(const char *path, bool exclusive, bool &existed);
bool WriteAll(FileHandle file, const char *data, std::size_t size);

// The real library, loaded and never unloaded; null with a reason.
void *LoadLibraryFile(const char *path, ReasonText &reason);
void *FindExport(void *module, const char *name);

template <std::size_t Capacity> void FixedText<Capacity>::append(const char *part) {
  while (*part != '\0' && length + 1 < Capacity)
    text[length++] = *part++;
  text[length] = '\0';
}

} // namespace trace

/*
 * Puts the operating system calls behind one set of functions, most with a Windows and a POSIX
 * branch. Callers pass and receive UTF-8 in fixed buffers; the Windows branches convert to and
 * from wide characters at the edge. OwnModulePath gives the path that FolderOf cuts down to a
 * folder, and LoadLibraryFile gives the module that FindExport searches. A function that hands
 * back a path, value or reason clears the buffer first, so a failure leaves no stale text.
 */
#include "trace/platform.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace trace {
namespace {

#ifdef _WIN32
using WidePath = wchar_t[kPathCapacity];

// The length of -1 makes the conversion include the terminator, so even an empty string counts as
// 1. A result of 0 therefore means failure, which includes a text too long for the buffer.
bool Widen(const char *text, WidePath &wide) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, static_cast<int>(kPathCapacity));
  return length > 0;
}

void Narrow(const wchar_t *wide, PathText &text) {
  text.clear();
  int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.text, static_cast<int>(kPathCapacity),
                                   nullptr, nullptr);
  // The count includes the terminator: a five-letter ASCII name returns 6 and is stored with
  // length 5. A failed conversion returns 0 and leaves an empty text, even if part of it was
  // already written.
  text.length = length > 0 ? static_cast<std::size_t>(length - 1) : 0;
  text.text[text.length] = '\0';
}

void SystemReason(DWORD code, ReasonText &reason) {
  char message[256] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, message, sizeof message, nullptr);
  // Trailing line breaks, spaces and full stops go, so the reason can stand inside a longer line:
  // "Access is denied.\r\n" becomes "Access is denied".
  while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r' ||
                        message[length - 1] == ' ' || message[length - 1] == '.'))
    message[--length] = '\0';
  char number[32];
  std::snprintf(number, sizeof number, "Windows error %lu", static_cast<unsigned long>(code));
  reason.append(length > 0 ? message : number);
}
#endif

} // namespace

const char *StandInFileName() {
#ifdef _WIN32
  return "pyrtessel-trace.dll";
#else
  return "libpyrtessel-trace.so";
#endif
}

const char *RealLibraryFileName() {
#ifdef _WIN32
  return "pyrtessel-real.dll";
#else
  return "libpyrtessel-real.so";
#endif
}

bool OwnModulePath(PathText &path) {
  path.clear();
#ifdef _WIN32
  HMODULE self = nullptr;
  // The address of a function in this module identifies the module, whatever its file is called.
  // The reference count is left unchanged, so there is nothing to release afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&OwnModulePath), &self))
    return false;
  static WidePath wide;
  DWORD length = GetModuleFileNameW(self, wide, kPathCapacity);
  // A path that does not fit is cut off and reported as the full buffer size, so a length equal to
  // the capacity is a failure too.
  if (length == 0 || length >= kPathCapacity) return false;
  Narrow(wide, path);
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&OwnModulePath), &info) == 0 || info.dli_fname == nullptr)
    return false;
  path.append(info.dli_fname);
#endif
  return path.length > 0;
}

// Scans back to the last separator and keeps it: "/opt/x/lib.so" gives "/opt/x/", and "lib.so"
// gives "". The two arguments must be different objects, because the folder is cleared before the
// path is read.
void FolderOf(const PathText &path, PathText &folder) {
  folder.clear();
  std::size_t end = path.length;
  while (end > 0 && path.text[end - 1] != '/'
#ifdef _WIN32
         && path.text[end - 1] != '\\' && path.text[end - 1] != ':'
#endif
  )
    --end;
  for (std::size_t i = 0; i < end && i + 1 < kPathCapacity; ++i)
    folder.text[folder.length++] = path.text[i];
  folder.text[folder.length] = '\0';
}

bool ReadEnvironment(const char *name, PathText &value) {
  value.clear();
#ifdef _WIN32
  WidePath wideName;
  static WidePath wideValue;
  if (!Widen(name, wideName)) return false;
  DWORD length = GetEnvironmentVariableW(wideName, wideValue, kPathCapacity);
  // For a value that does not fit, the call returns the size needed, so a long value is reported
  // as unset here. The POSIX branch cuts it off at the capacity instead.
  if (length == 0 || length >= kPathCapacity) return false;
  Narrow(wideValue, value);
#else
  const char *text = std::getenv(name);
  if (text == nullptr) return false;
  value.append(text);
#endif
  return value.length > 0;
}

void TemporaryFolder(PathText &folder) {
  folder.clear();
#ifdef _WIN32
  static WidePath wide;
  DWORD length = GetTempPathW(kPathCapacity, wide);
  if (length > 0 && length < kPathCapacity) Narrow(wide, folder);
  if (folder.length == 0) folder.append(".\\");
#else
  if (!ReadEnvironment("TMPDIR", folder)) folder.append("/tmp");
  // Reading the last character is in bounds: ReadEnvironment returns true only for a non-empty
  // value, and otherwise "/tmp" has just been added.
  if (folder.text[folder.length - 1] != '/') folder.append("/");
#endif
}

std::uint64_t ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<std::uint64_t>(getpid());
#endif
}

void UtcTimeText(FixedText<32> &text) {
  text.clear();
  int year, month, day, hour, minute, second;
#ifdef _WIN32
  SYSTEMTIME now;
  GetSystemTime(&now);
  year = now.wYear, month = now.wMonth, day = now.wDay;
  hour = now.wHour, minute = now.wMinute, second = now.wSecond;
#else
  std::time_t seconds = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  year = parts.tm_year + 1900, month = parts.tm_mon + 1, day = parts.tm_mday;
  hour = parts.tm_hour, minute = parts.tm_min, second = parts.tm_sec;
#endif
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour,
                minute, second);
  text.append(buffer);
}

FileHandle OpenLogFile(const char *path, bool exclusive, bool &existed) {
  existed = false;
#ifdef _WIN32
  WidePath wide;
  if (!Widen(path, wide)) return kNoFile;
  HANDLE file = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Only an exclusive open can fail this way, so the caller can tell a name already taken from
    // other errors.
    existed = GetLastError() == ERROR_FILE_EXISTS;
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(file);
#else
  // O_NOFOLLOW refuses a path whose last part is a symbolic link, and O_CLOEXEC keeps the
  // descriptor out of programs the host starts. The mode 0600 applies only when the file is
  // created here.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  int file = open(path, flags, 0600);
  if (file < 0) {
    existed = errno == EEXIST;
    return kNoFile;
  }
  // A file named by the user may exist already with wider permissions: the
  // log holds the board's configuration, so a regular file is made the
  // owner's alone. A device or a pipe (/dev/null, a terminal) is left as it
  // is.
  struct stat info {};
  if (fstat(file, &info) == 0 && S_ISREG(info.st_mode)) fchmod(file, 0600);
  return file;
#endif
}

bool WriteAll(FileHandle file, const char *data, std::size_t size) {
  while (size > 0) {
#ifdef _WIN32
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so large data goes in pieces: 0x50000000 bytes are written
    // as 0x40000000 and then 0x10000000.
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &written, nullptr) || written == 0)
      return false;
#else
    ssize_t written = write(static_cast<int>(file), data, size);
    // An interrupted call has written nothing and is repeated with the same data. A result of zero
    // counts as failure, since repeating it might never end.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
#endif
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void *LoadLibraryFile(const char *path, ReasonText &reason) {
  reason.clear();
#ifdef _WIN32
  WidePath wide;
  if (!Widen(path, wide)) {
    reason.append("the path is not valid UTF-8 or too long");
    return nullptr;
  }
  // With this flag and an absolute path, the library's own dependencies are looked up in its
  // folder rather than the host program's.
  HMODULE module = LoadLibraryExW(wide, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) SystemReason(GetLastError(), reason);
  return reinterpret_cast<void *>(module);
#else
  // RTLD_NOW makes unresolved symbols fail here, where a reason can be given, not at a later call.
  // RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded
  // afterwards.
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // dlerror clears the error as it returns it, so it is called once and the result kept.
    const char *why = dlerror();
    reason.append(why ? why : "unknown reason");
  }
  return module;
#endif
}

void *FindExport(void *module, const char *name) {
#ifdef _WIN32
  FARPROC symbol = GetProcAddress(reinterpret_cast<HMODULE>(module), name);
  void *address;
  static_assert(sizeof address == sizeof symbol);
  std::memcpy(&address, &symbol, sizeof address);
  return address;
#else
  return dlsym(module, name);
#endif
}

} // namespace trace

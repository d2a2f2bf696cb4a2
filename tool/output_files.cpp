/*
 * Tells whether two paths lead to one file, and writes an output under a temporary name until a
 * rename puts it in place. The identity, open and rename helpers exist once for Windows and once
 * for POSIX, and the code after them uses either set alike. An output goes through open(), writes
 * to stream(), close() and then commit(), in that order. commit() does not check how close()
 * ended, so the caller must go on only when close() gave no reason. The destructor discards a
 * temporary file that was never committed.
 */
#include "tool/output_files.hpp"
#include "tool/system_text.hpp"

#include <cerrno>
#include <cstdint>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tool {
namespace {

namespace fs = std::filesystem;

// Names tried for the temporary file before giving up.
constexpr int kTemporaryAttempts = 100;

// Two paths lead to the same file when both numbers match. The index alone is not enough, since it
// numbers files only within one device.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity &) const = default;
};

#ifdef _WIN32
constexpr int kWriteAccess = 2; // _waccess's mode for "may be written"

std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  constexpr int kHighShift = 32;
  // The index comes in two 32-bit halves: a high half of 1 and a low half of 5 give 0x100000005.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << kHighShift) |
                          info.nFileIndexLow};
}

std::optional<FileIdentity> IdentityOf(const fs::path &path) {
  // Backup semantics let the handle name a folder too.
  const HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<FileIdentity> identity = IdentityOfHandle(handle);
  CloseHandle(handle);
  return identity;
}

std::optional<FileIdentity> StandardOutputIdentity() {
  const intptr_t os = _get_osfhandle(kStandardOutput);
  const HANDLE handle = reinterpret_cast<HANDLE>(os);
  // Consoles and pipes are not disk files, so they get no identity and never clash with an output.
  if (os == -1 || GetFileType(handle) != FILE_TYPE_DISK) return std::nullopt;
  return IdentityOfHandle(handle);
}

int OpenNew(const fs::path &path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int OpenExisting(const fs::path &path) { return _wopen(path.c_str(), _O_WRONLY | _O_BINARY); }
int CloseDescriptor(int fd) { return _close(fd); }
bool Writable(const fs::path &path) { return _waccess(path.c_str(), kWriteAccess) == 0; }
int ProcessId() { return _getpid(); }

std::optional<std::string> Rename(const fs::path &from, const fs::path &to) {
  // rename() refuses an existing target on Windows; this replaces it.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::nullopt;
  // Read at once, because a later system call may overwrite the code.
  const DWORD code = GetLastError();
  return WindowsErrorText(code, to.string());
}
#else
// stat follows symbolic links, so a link and the file it points to get the same identity.
std::optional<FileIdentity> IdentityOf(const fs::path &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

// Only a regular file: a terminal or a pipe may well be shared on purpose.
std::optional<FileIdentity> StandardOutputIdentity() {
  struct stat info {};
  if (::fstat(kStandardOutput, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

constexpr mode_t kNewFileMode = 0666; // less the umask, as any new file
// With O_EXCL an existing name fails with EEXIST instead of being opened; CreateBeside relies on
// this to move on to its next name.
int OpenNew(const fs::path &path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
}
int OpenExisting(const fs::path &path) { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC); }
int CloseDescriptor(int fd) { return ::close(fd); }
bool Writable(const fs::path &path) { return ::access(path.c_str(), W_OK) == 0; }
int ProcessId() { return static_cast<int>(::getpid()); }

std::optional<std::string> Rename(const fs::path &from, const fs::path &to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  return ErrnoText(errno);
}
#endif

// Where a path leads: the file there, or for a file not there yet its
// folder and its name.
struct Place {
  std::optional<FileIdentity> file;
  std::optional<FileIdentity> folder;
  fs::path name;
};

Place PlaceOf(const fs::path &path) {
  Place place;
  place.file = IdentityOf(path);
  if (place.file) return place;
  const fs::path folder = path.parent_path();
  // A bare name such as "a.vcd" has an empty parent path, which stat could not resolve, so the
  // current folder stands in for it.
  place.folder = IdentityOf(folder.empty() ? fs::path(".") : folder);
  place.name = path.filename();
  return place;
}

bool SamePlace(const Place &a, const Place &b) {
  // If only one of the two exists they differ. Two missing files match only when both folders were
  // found, so unresolved folders never count as equal.
  if (a.file || b.file) return a.file && b.file && *a.file == *b.file;
  return a.folder && b.folder && *a.folder == *b.folder && a.name == b.name;
}

// A new file beside `target`, under a name no other file has; -1 with errno.
int CreateBeside(const fs::path &target, fs::path &created) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    fs::path candidate = target;
    // For "out.vcd" in process 4242 the first try is "out.vcd.tmp-4242-0". Staying in the target's
    // folder lets the later rename work within one folder.
    candidate += ".tmp-" + std::to_string(ProcessId()) + "-" + std::to_string(attempt);
    const int fd = OpenNew(candidate);
    if (fd >= 0) {
      created = candidate;
      return fd;
    }
    // Only a taken name is worth another try; other errors, such as a missing folder, end the
    // search.
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

} // namespace

std::optional<std::string> SameFileAs(const std::string &path,
                                      const std::vector<NamedFile> &others) {
  const Place target = PlaceOf(path);
  for (const NamedFile &other : others)
    if (!other.path.empty() && SamePlace(target, PlaceOf(other.path))) return "it is " + other.what;
  // Two empty optionals compare equal, so without the first test a target not there yet would
  // match a standard output that has no identity, such as a terminal.
  if (target.file && target.file == StandardOutputIdentity())
    return "it is the same file as the standard output";
  return std::nullopt;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
  // The buffer's destructor writes out what it still holds, so it must go before the descriptor is
  // closed, and the stream must let go of it first.
  stream_.rdbuf(nullptr);
  buffer_.reset();
  if (fd_ >= 0) CloseDescriptor(fd_);
  if (!temporary_.empty() && !committed_) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
  }
}

std::optional<std::string> OutputFile::open() {
  const fs::path target(path_);
  std::error_code ignored;
  const fs::file_status status = fs::status(target, ignored);
  if (fs::is_directory(status)) return ErrnoText(EISDIR);
  const bool exists = fs::exists(status);
  // What could not be written in place is not replaced either.
  if (exists && !Writable(target)) return ErrnoText(EACCES);
  if (exists && !fs::is_regular_file(status)) {
    // temporary_ stays empty here, which tells commit() that there is nothing to rename.
    fd_ = OpenExisting(target);
  } else {
    fd_ = CreateBeside(target, temporary_);
    // The new file takes over the permissions of the one it will replace, so a 0600 file stays
    // 0600; a failure to set them does not stop the output.
    if (fd_ >= 0 && exists) fs::permissions(temporary_, status.permissions(), ignored);
  }
  if (fd_ < 0) return ErrnoText(errno);
  buffer_ = std::make_unique<DescriptorBuffer>(fd_);
  // The stream was built without a buffer and so starts in a failed state; setting one clears
  // that.
  stream_.rdbuf(buffer_.get());
  return std::nullopt;
}

std::optional<std::string> OutputFile::close() {
  if (fd_ < 0) return std::nullopt;
  stream_.flush();
  // Taken before the buffer is destroyed. The first write error wins over a later one from
  // closing, which is reported only when every write succeeded.
  int error = buffer_->error();
  stream_.rdbuf(nullptr);
  buffer_.reset();
  if (CloseDescriptor(fd_) != 0 && error == 0) error = errno;
  // Reset even when closing failed, so the destructor does not close the number again. A second
  // close() then returns empty, so only the first reports a failure.
  fd_ = -1;
  if (error != 0) return ErrnoText(error);
  return std::nullopt;
}

std::optional<std::string> OutputFile::commit() {
  if (temporary_.empty()) {
    committed_ = true;
    return std::nullopt;
  }
  std::optional<std::string> failure = Rename(temporary_, fs::path(path_));
  // After a failed rename this stays false, and the destructor removes the temporary file.
  committed_ = !failure;
  return failure;
}

} // namespace tool

// The files a command writes besides its stdout, whole or not at all. Each
// is written to a temporary file beside its target and renamed into place
// only when every output is complete, so that a failure anywhere leaves the
// files that were there as they were. A target that exists and is neither a
// regular file nor a folder (a device such as /dev/null, a pipe) is written
// as it is: it has nothing to lose, and a rename would replace it.
#pragma once

#include "tool/output_stream.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tool {

// Another file of the command, and what a refusal calls it: "the board
// file", "the same file as --vcd".
struct NamedFile {
  std::string path;
  std::string what;
};

// Why `path` must not be written: it is the same file as one of `others`
// or as the standard output (by device and inode, so that hard links and
// other spellings of a path count, and a file not there yet by its folder
// and name). Empty when it may be written.
std::optional<std::string> SameFileAs(const std::string &path,
                                      const std::vector<NamedFile> &others);

class OutputFile {
public:
  explicit OutputFile(std::string path);
  // Removes the temporary file unless it was committed.
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const std::string &path() const { return path_; }

  // Opens the temporary file beside the target (or the target itself, see
  // above); the system's reason when it cannot.
  std::optional<std::string> open();
  std::ostream &stream() { return stream_; }
  // Flushes and closes what was written; the reason when a write failed.
  std::optional<std::string> close();
  // Renames the complete file into place; the reason when that fails.
  std::optional<std::string> commit();

private:
  std::string path_;
  std::filesystem::path temporary_; // empty: the target itself is written
  int fd_ = -1;
  std::unique_ptr<DescriptorBuffer> buffer_;
  std::ostream stream_{nullptr};
  bool committed_ = false;
};

} // namespace tool

// The component library as a route manager sees it: a file loaded by path
// at run time, and its six exports found by name. The tool never links it.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <stdexcept>
#include <string>

namespace tool {

// The library file could not be loaded, or lacks an export.
class LibraryError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The library's file name on this platform: pyrtessel.dll or libpyrtessel.so.
const char *LibraryFileName();

// Where the tool looks when --lib is not given: the library file in the
// tool's own folder when it is there, else the plain file name (which the
// platform's loader then searches for).
std::string DefaultLibraryPath();

class ComponentLibrary {
public:
  // Loads the file and resolves the six exports; throws LibraryError.
  explicit ComponentLibrary(const std::string &path);
  ~ComponentLibrary();
  ComponentLibrary(const ComponentLibrary &) = delete;
  ComponentLibrary &operator=(const ComponentLibrary &) = delete;

  const std::string &path() const { return path_; }

  RCX_CreatePropertyFn createProperty = nullptr;
  RCX_DeletePropertyFn deleteProperty = nullptr;
  RCX_CreateInterfaceFn createInterface = nullptr;
  RCX_DeleteInterfaceFn deleteInterface = nullptr;
  RCX_CreateHandleFn createHandle = nullptr;
  RCX_DeleteHandleFn deleteHandle = nullptr;

private:
  void *resolve(const char *name) const;

  std::string path_;
  void *module_ = nullptr;
};

} // namespace tool

/*
 * Finds the component library, loads it and turns its exports into typed function pointers,
 * through the Windows loader or dlopen depending on the platform. DefaultLibraryPath offers a
 * path, and the ComponentLibrary constructor loads it and looks up each export through resolve().
 * Paths are UTF-8 inside the tool on Windows and become wide strings only at the system calls. An
 * object that was constructed holds a loaded module with every pointer set, since any failure on
 * the way throws.
 */
#include "tool/library.hpp"
#include "tool/system_text.hpp"

#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tool {
namespace {

// Function pointers and data pointers have the same size on every platform
// the component ships for; copying the bits avoids a cast between the two.
template <typename Fn> Fn AsFunction(void *symbol) {
  static_assert(sizeof(Fn) == sizeof(void *));
  Fn fn;
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

#ifdef _WIN32
std::wstring Widen(const std::string &text) {
  // MultiByteToWideChar fails on a length of zero, so empty text must not reach it.
  if (text.empty()) return {};
  // The call without a buffer only measures. The size is given explicitly, so no terminator is
  // counted or written.
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring &wide) {
  if (wide.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

std::filesystem::path ExecutableFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    // A name that does not fit is cut and the buffer size returned, so only a smaller length
    // proves the name complete; otherwise the buffer doubles and the call is repeated.
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
}
#else
std::filesystem::path ExecutableFolder() {
  // On failure the folder is empty, which DefaultLibraryPath takes as unknown.
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : self.parent_path();
}
#endif

} // namespace

const char *LibraryFileName() {
#ifdef _WIN32
  return "pyrtessel.dll";
#else
  return "libpyrtessel.so";
#endif
}

std::string DefaultLibraryPath() {
  std::filesystem::path folder = ExecutableFolder();
  if (!folder.empty()) {
    std::filesystem::path beside = folder / LibraryFileName();
    std::error_code error;
    // With the error_code overload an unreadable folder counts as no file there instead of
    // throwing.
    if (std::filesystem::is_regular_file(beside, error)) {
#ifdef _WIN32
      // UTF-8, because the constructor widens the path from UTF-8 again; string() would convert to
      // the system's code page.
      return Narrow(beside.wstring());
#else
      return beside.string();
#endif
    }
  }
  return LibraryFileName();
}

ComponentLibrary::ComponentLibrary(const std::string &path) : path_(path) {
#ifdef _WIN32
  module_ = reinterpret_cast<void *>(LoadLibraryW(Widen(path).c_str()));
  if (!module_) {
    // Read before the message is built, as later system calls may overwrite it.
    const DWORD code = GetLastError();
    throw LibraryError("cannot load " + path + ": " + WindowsErrorText(code, path));
  }
#else
  // RTLD_NOW makes unresolved symbols fail here rather than at a first call; RTLD_LOCAL keeps the
  // library's symbols from serving later loads.
  module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module_) {
    const char *reason = dlerror();
    throw LibraryError("cannot load " + path + ": " + (reason ? reason : "unknown reason"));
  }
#endif
  // A constructor that throws never gets its destructor run, so a missing export has to unload the
  // module here.
  try {
    createProperty = AsFunction<RCX_CreatePropertyFn>(resolve("RCX_CreateProperty"));
    deleteProperty = AsFunction<RCX_DeletePropertyFn>(resolve("RCX_DeleteProperty"));
    createInterface = AsFunction<RCX_CreateInterfaceFn>(resolve("RCX_CreateInterface"));
    deleteInterface = AsFunction<RCX_DeleteInterfaceFn>(resolve("RCX_DeleteInterface"));
    createHandle = AsFunction<RCX_CreateHandleFn>(resolve("RCX_CreateHandle"));
    deleteHandle = AsFunction<RCX_DeleteHandleFn>(resolve("RCX_DeleteHandle"));
  } catch (...) {
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(module_));
#else
    dlclose(module_);
#endif
    throw;
  }
}

// The function pointers dangle after this, so nothing obtained through them may be used later than
// this object.
ComponentLibrary::~ComponentLibrary() {
#ifdef _WIN32
  FreeLibrary(reinterpret_cast<HMODULE>(module_));
#else
  dlclose(module_);
#endif
}

void *ComponentLibrary::resolve(const char *name) const {
#ifdef _WIN32
  FARPROC symbol = GetProcAddress(reinterpret_cast<HMODULE>(module_), name);
  void *address;
  static_assert(sizeof address == sizeof symbol);
  std::memcpy(&address, &symbol, sizeof address);
#else
  void *address = dlsym(module_, name);
#endif
  if (!address)
    throw LibraryError(path_ + " is not the route-control library: it has no export " + name);
  return address;
}

} // namespace tool

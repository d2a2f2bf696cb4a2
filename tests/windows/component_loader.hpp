// What the Windows test hosts share: loading the component with the Windows
// loader and finding its six exports by name, text conversions, and a
// check log that prints every misfit and a closing count.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

namespace host {

// The six exports, found by their undecorated names.
struct Exports {
  RCX_CreatePropertyFn CreateProperty = nullptr;
  RCX_DeletePropertyFn DeleteProperty = nullptr;
  RCX_CreateInterfaceFn CreateInterface = nullptr;
  RCX_DeleteInterfaceFn DeleteInterface = nullptr;
  RCX_CreateHandleFn CreateHandle = nullptr;
  RCX_DeleteHandleFn DeleteHandle = nullptr;
};

template <typename Fn> bool Resolve(HMODULE module, const char *name, Fn *fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
  return *fn != nullptr;
}

// Resolves all six; names the first one missing through `missing`.
inline bool ResolveExports(HMODULE module, Exports *exports, const char **missing) {
  struct Entry {
    const char *name;
    bool found;
  };
  const Entry entries[] = {
      {"RCX_CreateProperty", Resolve(module, "RCX_CreateProperty", &exports->CreateProperty)},
      {"RCX_DeleteProperty", Resolve(module, "RCX_DeleteProperty", &exports->DeleteProperty)},
      {"RCX_CreateInterface", Resolve(module, "RCX_CreateInterface", &exports->CreateInterface)},
      {"RCX_DeleteInterface", Resolve(module, "RCX_DeleteInterface", &exports->DeleteInterface)},
      {"RCX_CreateHandle", Resolve(module, "RCX_CreateHandle", &exports->CreateHandle)},
      {"RCX_DeleteHandle", Resolve(module, "RCX_DeleteHandle", &exports->DeleteHandle)},
  };
  for (const Entry &entry : entries) {
    if (!entry.found) {
      *missing = entry.name;
      return false;
    }
  }
  return true;
}

inline std::wstring Widen(const std::string &text, UINT codePage = CP_UTF8) {
  const int n =
      MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

inline std::string Narrow(const std::wstring &wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

// The last path component of a Windows path.
inline std::wstring FileNameOf(const std::wstring &path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

inline std::wstring ModuleFileName(HMODULE module) {
  wchar_t buffer[MAX_PATH * 4] = {};
  const DWORD n = GetModuleFileNameW(module, buffer, static_cast<DWORD>(std::size(buffer)));
  return std::wstring(buffer, n);
}

// Collects the outcome of every check; prints each failure as it happens.
class CheckLog {
public:
  explicit CheckLog(const char *program) : program_(program) {}

  bool check(bool ok, const std::string &what) {
    if (ok) {
      ++passed_;
    } else {
      ++failed_;
      std::printf("%s: FAILED: %s\n", program_, what.c_str());
    }
    return ok;
  }
  bool equal(std::int64_t actual, std::int64_t expected, const std::string &what) {
    return check(actual == expected, what + ": got " + std::to_string(actual) + ", expected " +
                                         std::to_string(expected));
  }
  bool equal(const std::string &actual, const std::string &expected, const std::string &what) {
    return check(actual == expected,
                 what + ": got \"" + actual + "\", expected \"" + expected + "\"");
  }

  // Prints the closing count; the program's exit code.
  int finish() const {
    std::printf("%s: %d passed, %d failed\n", program_, passed_, failed_);
    std::fflush(stdout);
    return failed_ == 0 ? 0 : 1;
  }

private:
  const char *program_;
  int passed_ = 0;
  int failed_ = 0;
};

} // namespace host

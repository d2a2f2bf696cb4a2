// Version-resource check: reads the version resource of a component DLL the
// way Explorer's file properties do (GetFileVersionInfoW, VerQueryValueW)
// and compares it, string by string, with the identity record that the
// same DLL hands out through RCX_CreateProperty.
//
//   pyrtessel_version_check.exe <path of pyrtessel.dll>
#include "component_loader.hpp"

#include <pyrtessel/pyrtessel.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Shared by all the functions here. Each return from `main` after the argument check goes through
// `finish`, so a step that gives up early still prints the counts and yields exit code 1.
host::CheckLog checks("version check");

// `block` owns the raw resource, and what VerQueryValueW hands out points into it, so it must not
// be resized or destroyed while such a pointer is in use. `stringTable` ends in a backslash, ready
// for a string's name to be appended.
struct VersionResource {
  std::vector<unsigned char> block;
  std::wstring stringTable; // "\StringFileInfo\<language><code page>\"
};

// Fills `resource` in the order the API asks for: size, then bytes, then the translation that
// names the string table. On false a misfit has been logged and the resource must not be used.
bool ReadVersionResource(const std::wstring &path, VersionResource *resource) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (!checks.check(size != 0, "GetFileVersionInfoSizeW finds a version resource (error " +
                                   std::to_string(GetLastError()) + ")"))
    return false;
  resource->block.resize(size);
  if (!checks.check(GetFileVersionInfoW(path.c_str(), 0, size, resource->block.data()) != 0,
                    "GetFileVersionInfoW"))
    return false;

  struct Translation {
    WORD language;
    WORD codePage;
  };
  // Points into `block`, so there is nothing to free. The length check makes sure at least one
  // entry is there before entry 0 is read; later entries are ignored.
  Translation *translations = nullptr;
  UINT length = 0;
  if (!checks.check(VerQueryValueW(resource->block.data(), L"\\VarFileInfo\\Translation",
                                   reinterpret_cast<void **>(&translations), &length) != 0 &&
                        length >= sizeof(Translation),
                    "the resource lists its translation"))
    return false;
  // Both numbers are 16-bit and print as four hex digits: language 0x0409 with code page 0x04b0
  // gives `\StringFileInfo\040904b0\`. That is 25 characters at most, well within the array.
  wchar_t table[64] = {};
  swprintf(table, std::size(table), L"\\StringFileInfo\\%04x%04x\\", translations[0].language,
           translations[0].codePage);
  resource->stringTable = table;
  return true;
}

// One string of the resource's string table; `found` tells whether it is there.
std::string ResourceString(const VersionResource &resource, const wchar_t *name, bool *found) {
  const std::wstring query = resource.stringTable + name;
  wchar_t *text = nullptr;
  UINT length = 0;
  *found = VerQueryValueW(resource.block.data(), query.c_str(), reinterpret_cast<void **>(&text),
                          &length) != 0 &&
           text != nullptr;
  // The empty result alone can't tell a missing string from an empty one; callers have to look at
  // `found`.
  if (!*found) return {};
  // The length VerQueryValueW reports can include the terminator. Left in, it would make the value
  // one character longer than the expected text and the comparison would fail, so trailing nulls
  // are dropped.
  std::wstring value(text, length);
  while (!value.empty() && value.back() == L'\0')
    value.pop_back();
  return host::Narrow(value);
}

void CompareString(const VersionResource &resource, const wchar_t *name,
                   const std::string &expected, const std::string &source) {
  bool found = false;
  const std::string value = ResourceString(resource, name, &found);
  const std::string label = host::Narrow(name);
  // A missing string is logged once, without a second misfit for its value.
  if (!checks.check(found, label + " is in the version resource")) return;
  checks.check(value == expected,
               label + " differs: resource \"" + value + "\", " + source + " \"" + expected + "\"");
}

// Joins four neighbouring slots of the record, so `first` must be the major number, with minor,
// patch and build right behind it.
std::string Dotted(const ComponentProperty &property, int first) {
  return std::string(property.texts[first]) + "." + property.texts[first + 1] + "." +
         property.texts[first + 2] + "." + property.texts[first + 3];
}

std::string Dotted(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
         std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

// The fixed block stores the versions as numbers, apart from the strings, so the two can disagree
// within one resource. Both sides are turned into dotted text for comparison.
void CompareFixedInfo(const VersionResource &resource, const ComponentProperty &property) {
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  if (!checks.check(VerQueryValueW(resource.block.data(), L"\\", reinterpret_cast<void **>(&fixed),
                                   &length) != 0 &&
                        length >= sizeof(VS_FIXEDFILEINFO),
                    "the resource has its fixed file information"))
    return;
  checks.check(fixed->dwSignature == VS_FFI_SIGNATURE, "fixed file information signature");
  checks.check(fixed->dwFileType == VFT_DLL, "the resource describes a DLL");
  checks.check(Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS) ==
                   Dotted(property, RCX_PROP_FILE_MAJOR),
               "fixed file version differs: resource " +
                   Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + ", identity " +
                   Dotted(property, RCX_PROP_FILE_MAJOR));
  checks.check(Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS) ==
                   Dotted(property, RCX_PROP_PRODUCT_MAJOR),
               "fixed product version differs: resource " +
                   Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS) + ", identity " +
                   Dotted(property, RCX_PROP_PRODUCT_MAJOR));
}

// `OriginalFilename` is compared three times: with the record, with the fixed name and with the
// file given on the command line. The last two tell a wrong resource from a DLL that was merely
// renamed. The comparison is exact, case included.
void CompareWithIdentity(const VersionResource &resource, const ComponentProperty &property,
                         const std::string &fileName) {
  const std::string identity = "identity record";
  CompareString(resource, L"LegalCopyright", property.texts[RCX_PROP_LEGAL_NOTICE], identity);
  CompareString(resource, L"CompanyName", property.texts[RCX_PROP_COMPANY], identity);
  CompareString(resource, L"ProductName", property.texts[RCX_PROP_PRODUCT], identity);
  CompareString(resource, L"ProductVersion", Dotted(property, RCX_PROP_PRODUCT_MAJOR), identity);
  CompareString(resource, L"FileDescription", property.texts[RCX_PROP_FILE_DESCRIPTION], identity);
  CompareString(resource, L"FileVersion", Dotted(property, RCX_PROP_FILE_MAJOR), identity);
  CompareString(resource, L"OriginalFilename", property.texts[RCX_PROP_FILE_NAME], identity);
  CompareString(resource, L"OriginalFilename", "pyrtessel.dll", "the component's file name");
  CompareString(resource, L"OriginalFilename", fileName, "the file on disk");
  CompareFixedInfo(resource, property);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::printf("usage: pyrtessel_version_check <path of pyrtessel.dll>\n");
    return 2;
  }
  // The argument is in the ANSI code page, so the default of UTF-8 would garble names with other
  // characters.
  const std::wstring path = host::Widen(argv[1], CP_ACP);

  VersionResource resource;
  // The resource is read from the file by path, before the DLL is loaded, so a missing resource
  // shows up without running any of the component's code.
  if (!ReadVersionResource(path, &resource)) return checks.finish();

  HMODULE module = LoadLibraryW(path.c_str());
  if (!checks.check(module != nullptr,
                    "LoadLibraryW (error " + std::to_string(GetLastError()) + ")"))
    return checks.finish();
  host::Exports rcx;
  const char *missing = nullptr;
  ComponentProperty *property = nullptr;
  // The `&&` keeps CreateProperty from being called through a null pointer when an export is
  // missing.
  if (checks.check(host::ResolveExports(module, &rcx, &missing),
                   std::string("GetProcAddress ") + (missing ? missing : "")) &&
      checks.equal(rcx.CreateProperty(&property), RCX_OK, "RCX_CreateProperty")) {
    // Has to come before the delete, since the comparison reads the texts straight from the
    // record.
    CompareWithIdentity(resource, *property, host::Narrow(host::FileNameOf(path)));
    checks.equal(rcx.DeleteProperty(&property), RCX_OK, "RCX_DeleteProperty");
  }
  // Comes after the record is handed back, because DeleteProperty is code inside the DLL.
  FreeLibrary(module);
  return checks.finish();
}

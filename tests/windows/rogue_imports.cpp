// A deliberately faulty DLL for the self-test of the export and import
// checks: it exports a name that is not one of the six, lacks the others,
// and takes the C++ runtime from libstdc++-6.dll instead of carrying it.
#include <cstdint>
#include <string>

extern "C" __declspec(dllexport) std::int32_t RCX_CreateHandle(void *, const void *) {
  std::string text("route");
  text += " control";
  return static_cast<std::int32_t>(text.size());
}

extern "C" __declspec(dllexport) std::int32_t RCX_Unlisted() { return 0; }

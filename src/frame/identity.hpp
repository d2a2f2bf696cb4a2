// The component identity record.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

inline constexpr const char *kComponentFileName = "pyrtessel.dll";
inline constexpr const char *kParentFileName = "pyrroute.dll";

// Start-up: fills the two file-name slots of the source text table.
void FillIdentityFileNames();
// The process-wide table of the 23 source texts.
const char *const *IdentitySourceTexts();

std::int32_t CreateProperty(ComponentProperty **property);
std::int32_t DeleteProperty(ComponentProperty **property);

} // namespace pyrtessel

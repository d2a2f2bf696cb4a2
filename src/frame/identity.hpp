// The component identity record.
#pragma once

#include <pyrtessel/pyrtessel.h>

#include <cstdint>

namespace pyrtessel {

// Start-up: fills the two file-name slots of the source text table.
void FillIdentityFileNames();

std::int32_t CreateProperty(ComponentProperty **property);
std::int32_t DeleteProperty(ComponentProperty **property);

} // namespace pyrtessel

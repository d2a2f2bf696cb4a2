// The generated header's identity texts are the build settings' texts, byte
// for byte: a quote or backslash in a setting arrives escaped, and so intact.
#include "expected_texts.hpp"

#include <pyrtessel_build_settings.h>

static_assert(std::string_view(PYRTESSEL_LEGAL_NOTICE) == kPYRTESSEL_LEGAL_NOTICE);
static_assert(std::string_view(PYRTESSEL_COMPANY) == kPYRTESSEL_COMPANY);
static_assert(std::string_view(PYRTESSEL_DIVISION) == kPYRTESSEL_DIVISION);
static_assert(std::string_view(PYRTESSEL_PRODUCT) == kPYRTESSEL_PRODUCT);

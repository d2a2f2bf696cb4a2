// Marks the six entry points for export; every other symbol stays hidden.
#pragma once

#if defined(_WIN32)
#define PYRTESSEL_EXPORT extern "C" __declspec(dllexport)
#else
#define PYRTESSEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

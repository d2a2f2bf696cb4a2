// Compiler hints of the route operations' hot paths.
#pragma once

// Inlines into the function every call it makes whose body is in sight:
// a route operation of a driver becomes one function, with its primitives
// and lookups in line and the scan-service calls the only calls left.
#if defined(__GNUC__)
#define PYRTESSEL_FLATTEN [[gnu::flatten]]
#else
#define PYRTESSEL_FLATTEN
#endif

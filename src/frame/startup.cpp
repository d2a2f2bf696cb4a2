// Load and unload of the library. A static object's constructor runs when
// the shared library is loaded (and when a program links the core
// directly); its destructor runs at unload. Nothing else runs at load: the
// identity record's file-name slots are filled and the empty registry of
// shared state blocks is created.
#include "frame/identity.hpp"
#include "handle/registry.hpp"

namespace pyrtessel {

namespace {

struct LibraryLifetime {
  LibraryLifetime() {
    FillIdentityFileNames();
    CreateRegistry();
  }
  ~LibraryLifetime() { ReleaseRegistry(); }
  LibraryLifetime(const LibraryLifetime &) = delete;
  LibraryLifetime &operator=(const LibraryLifetime &) = delete;
};

const LibraryLifetime libraryLifetime;

} // namespace

} // namespace pyrtessel

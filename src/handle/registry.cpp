// The process-wide registry of shared state blocks. Handles that drive the
// same probe (same driver file name and port) find one block by its share
// key. Entries stay in the order they were added; the search is linear,
// since there is one entry per probe in use.
#include "handle/registry.hpp"

#include "config/text.hpp"
#include "handle/handle.hpp"
#include "platform/heap.hpp"
#include "platform/library_files.hpp"

#include <cstring>

namespace pyrtessel {

namespace {

constexpr std::size_t kShareKeySize = kShareKeyLength + 1; // with its NUL
constexpr char kShareKeyPrefix[] = "NDL-";
constexpr std::size_t kShareKeyPrefixLength = sizeof kShareKeyPrefix - 1;
constexpr std::uint32_t kFirstRegistryCapacity = 4;

struct SharedStateEntry {
  char key[kShareKeySize];
  SharedRouteState *block;
  std::uint32_t referenceCount;
};

// Plain zero-initialised data: valid before any start-up code has run.
struct SharedStateRegistry {
  SharedStateEntry *entries;
  std::uint32_t count;
  std::uint32_t capacity;
};
constinit SharedStateRegistry registry{};

SharedStateEntry *FindEntry(const char *key) {
  for (std::uint32_t i = 0; i < registry.count; ++i) {
    if (std::memcmp(registry.entries[i].key, key, kShareKeySize) == 0) {
      return &registry.entries[i];
    }
  }
  return nullptr;
}

// Makes room for one more entry; false when no memory is left.
bool ReserveEntry() {
  if (registry.count < registry.capacity) return true;
  const std::uint32_t capacity =
      registry.capacity == 0 ? kFirstRegistryCapacity : registry.capacity * 2;
  auto *grown =
      static_cast<SharedStateEntry *>(platform::HeapAllocate(capacity * sizeof(SharedStateEntry)));
  if (grown == nullptr) return false;
  if (registry.count != 0) {
    std::memcpy(grown, registry.entries, registry.count * sizeof(SharedStateEntry));
  }
  platform::HeapRelease(registry.entries);
  registry.entries = grown;
  registry.capacity = capacity;
  return true;
}

// Removes an entry; those behind it move up one place. The array goes
// with the last entry, so an idle registry holds no memory.
void RemoveEntry(SharedStateEntry *entry) {
  const auto index = static_cast<std::uint32_t>(entry - registry.entries);
  const std::uint32_t behind = registry.count - index - 1;
  if (behind != 0) std::memmove(entry, entry + 1, behind * sizeof(SharedStateEntry));
  --registry.count;
  if (registry.count == 0) {
    platform::HeapRelease(registry.entries);
    registry.entries = nullptr;
    registry.capacity = 0;
  }
}

// Eight lower-case hex digits of `value`, most significant first, and a
// NUL: what "%08x" prints, without formatted printing at every join.
constexpr std::size_t kHexDigits = 8;
constexpr unsigned kBitsPerHexDigit = 4;
constexpr std::uint32_t kHexDigitMask = 0xF;

static_assert(kShareKeyPrefixLength + kHexDigits == kShareKeyLength);

void WriteHex8(std::uint32_t value, char *text) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < kHexDigits; ++i) {
    const unsigned shift = kBitsPerHexDigit * static_cast<unsigned>(kHexDigits - 1 - i);
    text[i] = kDigits[(value >> shift) & kHexDigitMask];
  }
  text[kHexDigits] = '\0';
}

std::uint32_t HashPortText(std::uint32_t hash, std::uint32_t port) {
  char portText[kHexDigits + 1];
  WriteHex8(port, portText);
  return HashText(hash, portText);
}

} // namespace

void BuildShareKey(const char *driverName, std::uint32_t port, char *key) {
  std::uint32_t hash = HashText(kHashSeed, "share");
  hash = HashText(hash, "control");
  hash = HashText(hash, platform::kComponentFileName);
  hash = HashText(hash, driverName);
  hash = HashPortText(hash, port);
  std::memcpy(key, kShareKeyPrefix, kShareKeyPrefixLength);
  WriteHex8(hash, key + kShareKeyPrefixLength);
}

std::int32_t JoinSharedState(RouteControlHandle *handle, std::uint8_t *created) {
  if (handle == nullptr || created == nullptr) return RCX_E_ARGUMENT;
  *created = 0;
  handle->sharedBlock = nullptr;
  handle->shareKeyCopy = nullptr;
  if (handle->sharedBlockSize == 0) return RCX_E_NO_SHARED_STATE;
  // Without an active probe there is no key to share by.
  const char *driverName = handle->probe.activeDriver;
  const std::uint32_t *port = handle->probe.activePort;
  if (driverName == nullptr || port == nullptr) return RCX_E_NO_SHARED_STATE;

  char *key = static_cast<char *>(platform::HeapAllocate(kShareKeySize));
  if (key == nullptr) return RCX_E_NO_SHARED_STATE;
  BuildShareKey(driverName, *port, key);

  if (SharedStateEntry *entry = FindEntry(key)) {
    ++entry->referenceCount;
    handle->shareKeyCopy = key;
    handle->sharedBlock = entry->block;
    return RCX_OK;
  }

  auto *block = static_cast<SharedRouteState *>(platform::HeapAllocate(handle->sharedBlockSize));
  if (block == nullptr || !ReserveEntry()) {
    platform::HeapRelease(block);
    platform::HeapRelease(key);
    return RCX_E_NO_SHARED_STATE;
  }
  SharedStateEntry &entry = registry.entries[registry.count++];
  std::memcpy(entry.key, key, kShareKeySize);
  entry.block = block;
  entry.referenceCount = 1;
  handle->shareKeyCopy = key;
  handle->sharedBlock = block;
  *created = 1;
  return RCX_OK;
}

std::int32_t LeaveSharedState(RouteControlHandle *handle) {
  if (handle == nullptr) return RCX_E_ARGUMENT;
  if (handle->sharedBlock != nullptr) {
    handle->sharedBlock = nullptr;
    handle->sharedBlockSize = 0;
  }
  if (handle->shareKeyCopy == nullptr) return RCX_OK;

  // A key no entry carries releases nothing but the key copy.
  if (SharedStateEntry *entry = FindEntry(handle->shareKeyCopy)) {
    if (entry->referenceCount > 1) {
      --entry->referenceCount;
    } else {
      platform::HeapRelease(entry->block);
      RemoveEntry(entry);
    }
  }
  platform::HeapRelease(handle->shareKeyCopy);
  handle->shareKeyCopy = nullptr;
  return RCX_OK;
}

void CreateRegistry() {
  // The registry starts out empty as plain data; an array already in use
  // is kept.
  if (registry.entries == nullptr) registry = SharedStateRegistry{};
}

// At unload the array is released; blocks of entries still present are
// dropped with it.
void ReleaseRegistry() {
  platform::HeapRelease(registry.entries);
  registry = SharedStateRegistry{};
}

#if PYRTESSEL_TEST_SEAMS
std::uint32_t RegistryEntryCount() { return registry.count; }

std::uint32_t RegistryReferenceCount(const char *key) {
  if (key == nullptr) return 0;
  for (std::uint32_t i = 0; i < registry.count; ++i) {
    if (std::strncmp(registry.entries[i].key, key, kShareKeySize) == 0) {
      return registry.entries[i].referenceCount;
    }
  }
  return 0;
}
#endif

} // namespace pyrtessel

// Share keys and the registry of shared state blocks, driven through
// JoinSharedState and LeaveSharedState on bare handles.
#include "handle/handle.hpp"
#include "handle/registry.hpp"

#include "frame_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using frame_test::kAbcPortOneKey;
using frame_test::LeakCheckedTest;
using pyrtessel::JoinSharedState;
using pyrtessel::LeaveSharedState;
using pyrtessel::RegistryEntryCount;
using pyrtessel::RegistryReferenceCount;
using pyrtessel::platform::FailAllocationAfter;
using pyrtessel::platform::LiveAllocations;

// The buffer has one byte beyond kShareKeyLength for the terminator, since that constant counts
// only the characters. Returning std::string copies the key out before the local array goes away.
std::string ShareKey(const char *driver, std::uint32_t port) {
  char key[pyrtessel::kShareKeyLength + 1];
  pyrtessel::BuildShareKey(driver, port, key);
  return key;
}

// A handle as creation leaves it just before the join: an ECOM probe with
// the given driver and port is active.
std::unique_ptr<RouteControlHandle> ReadyToJoin(const char *driver, std::uint32_t port) {
  // The probe's active pointers set below point into the handle itself, so the handle has to stay
  // at one address. Holding it through unique_ptr lets a test pass ownership around without moving
  // the object.
  auto handle = std::make_unique<RouteControlHandle>();
  // The copy is unbounded, so a test's driver name must fit ecomDriver with its terminator.
  std::strcpy(handle->probe.ecomDriver, driver);
  handle->probe.ecomPort = port;
  handle->probe.activeKind = pyrtessel::kProbeEcom;
  handle->probe.activeDriver = handle->probe.ecomDriver;
  handle->probe.activePort = &handle->probe.ecomPort;
  // A join is refused while this size is 0, and leaving resets it to 0. A handle that has left
  // therefore needs the size set again before it could rejoin; the tests build a new handle
  // instead.
  handle->sharedBlockSize = sizeof(pyrtessel::SharedRouteState);
  return handle;
}

// Looks at the two pointers only. sharedBlockSize is checked separately, in the tests where a
// leave must have cleared it.
bool Detached(const RouteControlHandle &handle) {
  return handle.sharedBlock == nullptr && handle.shareKeyCopy == nullptr;
}

// Compares with a literal key rather than a computed one. The registry tests look up the entry of
// "abc" at port 1 through the same constant, so their counts depend on this equality.
TEST(ShareKey, DriverAbcAtPortOneIsTheFixedPoint) { EXPECT_EQ(ShareKey("abc", 1), kAbcPortOneKey); }

// A byte above 0x7F enters the hash sign-extended: with the byte taken as
// unsigned the key would be NDL-9ef2c224.
TEST(ShareKey, DriverNameBytesAreSignExtended) {
  // The byte 0xE9 counts as -23 rather than 233 when sign-extended. The hex escape ends before 'p'
  // because that is not a hex digit; a name going on with a to f would be read into the escape.
  EXPECT_EQ(ShareKey("\xE9probe", 1), "NDL-b5546b24");
}

TEST(ShareKey, DependsOnDriverAndPort) {
  const std::string key = ShareKey("abc", 1);
  EXPECT_NE(ShareKey("abc", 2), key);
  EXPECT_NE(ShareKey("abd", 1), key);
  EXPECT_NE(ShareKey("ABC", 1), key); // driver file names compare exactly
  // The largest port must not lengthen the key, or it would overrun buffers sized from
  // kShareKeyLength.
  EXPECT_EQ(ShareKey("abc", 0xFFFFFFFFu).size(), pyrtessel::kShareKeyLength);
  // With a start position of 0, rfind can match only at index 0, which makes this a prefix test.
  EXPECT_EQ(ShareKey("abc", 0xFFFFFFFFu).rfind("NDL-", 0), 0u);
}

class RegistryTest : public LeakCheckedTest {};

TEST_F(RegistryTest, SecondJoinWithTheSameKeySharesTheBlock) {
  auto first = ReadyToJoin("abc", 1);
  auto second = ReadyToJoin("abc", 1);
  // Starts at a value that is neither 0 nor 1, so a join that forgot to write the flag would be
  // noticed.
  std::uint8_t created = 0xFF;
  ASSERT_EQ(JoinSharedState(first.get(), &created), RCX_OK);
  EXPECT_EQ(created, 1);
  EXPECT_STREQ(first->shareKeyCopy, kAbcPortOneKey);
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);

  ASSERT_EQ(JoinSharedState(second.get(), &created), RCX_OK);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(second->sharedBlock, first->sharedBlock);
  EXPECT_NE(second->shareKeyCopy, first->shareKeyCopy); // each handle has its own copy
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 2u);
  EXPECT_EQ(RegistryEntryCount(), 1u);

  // The handle that created the block leaves first. The block belongs to the entry's reference
  // count, not to its creator, so the count drops from 2 to 1 and the entry stays until the second
  // handle leaves.
  EXPECT_EQ(LeaveSharedState(first.get()), RCX_OK);
  EXPECT_TRUE(Detached(*first));
  EXPECT_EQ(first->sharedBlockSize, 0u);
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);
  EXPECT_EQ(LeaveSharedState(second.get()), RCX_OK);
  EXPECT_EQ(RegistryEntryCount(), 0u);

  // A later join with that key gets a fresh block.
  auto third = ReadyToJoin("abc", 1);
  ASSERT_EQ(JoinSharedState(third.get(), &created), RCX_OK);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(LeaveSharedState(third.get()), RCX_OK);
}

TEST_F(RegistryTest, GrowingAndShrinkingKeepsEveryOtherEntry) {
  constexpr std::uint32_t kPorts = 9; // past two growths of the array
  std::unique_ptr<RouteControlHandle> handles[kPorts];
  std::uint8_t created = 0;
  for (std::uint32_t i = 0; i < kPorts; ++i) {
    // The index doubles as the port, giving nine different keys. created must be 1 each time,
    // which shows that no join landed on another port's entry.
    handles[i] = ReadyToJoin("abc", i);
    ASSERT_EQ(JoinSharedState(handles[i].get(), &created), RCX_OK);
    ASSERT_EQ(created, 1);
  }
  EXPECT_EQ(RegistryEntryCount(), kPorts);
  // Remove from the middle and the front; the rest are still found with
  // their own blocks.
  for (std::uint32_t gone : {4u, 0u})
    EXPECT_EQ(LeaveSharedState(handles[gone].get()), RCX_OK);
  EXPECT_EQ(RegistryEntryCount(), kPorts - 2);
  for (std::uint32_t i = 0; i < kPorts; ++i) {
    const std::string key = ShareKey("abc", i);
    const bool left = i == 4 || i == 0;
    // Looking up a key whose entry is gone yields 0, not an error.
    EXPECT_EQ(RegistryReferenceCount(key.c_str()), left ? 0u : 1u) << "port " << i;
    if (left) continue;
    // A second handle joins under the same key to ask the registry which block it finds. Matching
    // the original handle's pointer shows that removals did not mix up keys and blocks; its leave
    // then takes the count from 2 back to 1.
    auto again = ReadyToJoin("abc", i);
    ASSERT_EQ(JoinSharedState(again.get(), &created), RCX_OK);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(again->sharedBlock, handles[i]->sharedBlock) << "port " << i;
    EXPECT_EQ(LeaveSharedState(again.get()), RCX_OK);
  }
  // This also covers handles 4 and 0, which have already left. Leaving again is accepted and must
  // not disturb the entries of the others.
  for (auto &handle : handles)
    EXPECT_EQ(LeaveSharedState(handle.get()), RCX_OK);
  EXPECT_EQ(RegistryEntryCount(), 0u);
}

TEST_F(RegistryTest, JoinRefusesMissingArguments) {
  auto handle = ReadyToJoin("abc", 1);
  std::uint8_t created = 0;
  EXPECT_EQ(JoinSharedState(nullptr, &created), RCX_E_ARGUMENT);
  EXPECT_EQ(JoinSharedState(handle.get(), nullptr), RCX_E_ARGUMENT);
  // Only a null handle is an argument error here; a handle that holds no shared state leaves with
  // RCX_OK.
  EXPECT_EQ(LeaveSharedState(nullptr), RCX_E_ARGUMENT);
}

TEST_F(RegistryTest, JoinWithoutBlockSizeOrActiveProbeGivesNoSharedState) {
  struct Case {
    const char *name;
    void (*spoil)(RouteControlHandle &);
  };
  const Case cases[] = {
      {"no block size", [](RouteControlHandle &h) { h.sharedBlockSize = 0; }},
      {"no active driver", [](RouteControlHandle &h) { h.probe.activeDriver = nullptr; }},
      {"no active port", [](RouteControlHandle &h) { h.probe.activePort = nullptr; }},
  };
  for (const Case &c : cases) {
    auto handle = ReadyToJoin("abc", 1);
    // Exactly one field is spoiled in an otherwise complete handle, so the refusal can be traced
    // to that field.
    c.spoil(*handle);
    std::uint8_t created = 0xFF;
    EXPECT_EQ(JoinSharedState(handle.get(), &created), RCX_E_NO_SHARED_STATE) << c.name;
    // The flag must be written on refusal too: it goes from 0xFF to 0.
    EXPECT_EQ(created, 0) << c.name;
    EXPECT_TRUE(Detached(*handle)) << c.name;
    EXPECT_EQ(LiveAllocations(), liveAtStart()) << c.name;
  }
}

// Allocations of a first join, in order: the key copy, the block, the
// registry's array (empty before).
TEST_F(RegistryTest, JoinWithoutMemoryGivesNoSharedStateAndLeaksNothing) {
  // The third failure depends on this. With room left in an existing array, the join would make
  // only two allocations and succeed.
  ASSERT_EQ(RegistryEntryCount(), 0u);
  for (std::uint32_t failing : {1u /* key */, 2u /* block */, 3u /* registry array */}) {
    auto handle = ReadyToJoin("abc", 1);
    std::uint8_t created = 0xFF;
    // Armed right before the join, after the handle is built, so that the count covers the join's
    // own allocations.
    FailAllocationAfter(failing);
    EXPECT_EQ(JoinSharedState(handle.get(), &created), RCX_E_NO_SHARED_STATE)
        << "allocation " << failing;
    // Lifts the injected failure before anything else runs.
    FailAllocationAfter(0);
    EXPECT_TRUE(Detached(*handle));
    EXPECT_EQ(RegistryEntryCount(), 0u);
    EXPECT_EQ(LiveAllocations(), liveAtStart()) << "allocation " << failing;
    // A handle whose join failed can still be passed to leave, so cleanup need not know whether
    // the join worked.
    EXPECT_EQ(LeaveSharedState(handle.get()), RCX_OK);
  }
}

TEST_F(RegistryTest, RegistryThatCannotGrowKeepsItsEntries) {
  // Four entries fill the first array; the fifth needs a larger one.
  constexpr std::uint32_t kFull = 4;
  ASSERT_EQ(RegistryEntryCount(), 0u);
  std::unique_ptr<RouteControlHandle> handles[kFull];
  std::uint8_t created = 0;
  for (std::uint32_t i = 0; i < kFull; ++i) {
    handles[i] = ReadyToJoin("abc", i);
    ASSERT_EQ(JoinSharedState(handles[i].get(), &created), RCX_OK);
  }
  // Taken with four entries in place, so the baseline includes their keys, blocks and the array.
  // After the failed fifth join the new key and block must be gone while the old array remains.
  const std::size_t liveBefore = LiveAllocations();
  auto extra = ReadyToJoin("abc", kFull);
  FailAllocationAfter(3); // key, block, then the larger array
  EXPECT_EQ(JoinSharedState(extra.get(), &created), RCX_E_NO_SHARED_STATE);
  FailAllocationAfter(0);
  EXPECT_TRUE(Detached(*extra));
  EXPECT_EQ(LiveAllocations(), liveBefore);
  EXPECT_EQ(RegistryEntryCount(), kFull);
  for (std::uint32_t i = 0; i < kFull; ++i) {
    EXPECT_EQ(RegistryReferenceCount(ShareKey("abc", i).c_str()), 1u);
  }
  for (auto &handle : handles)
    EXPECT_EQ(LeaveSharedState(handle.get()), RCX_OK);
}

TEST_F(RegistryTest, LeaveWithoutKeyCopyOnlyDropsTheBlockPointer) {
  auto holder = ReadyToJoin("abc", 1);
  std::uint8_t created = 0;
  ASSERT_EQ(JoinSharedState(holder.get(), &created), RCX_OK);
  auto handle = ReadyToJoin("abc", 1);
  // The pointer is set by hand, without a join, so this handle has a block but no counted
  // reference. The key copy is what leads a leave to its entry; without one the holder's count
  // must stay at 1.
  handle->sharedBlock = holder->sharedBlock;
  EXPECT_EQ(LeaveSharedState(handle.get()), RCX_OK);
  EXPECT_TRUE(Detached(*handle));
  EXPECT_EQ(handle->sharedBlockSize, 0u);
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);
  EXPECT_EQ(LeaveSharedState(holder.get()), RCX_OK);
}

TEST_F(RegistryTest, LeaveWithAKeyNoEntryHasReleasesOnlyTheKeyCopy) {
  auto holder = ReadyToJoin("abc", 1);
  std::uint8_t created = 0;
  ASSERT_EQ(JoinSharedState(holder.get(), &created), RCX_OK);
  // Measured before the stray key copy is allocated, so a return to this number shows that the
  // leave released the copy.
  const std::size_t liveBefore = LiveAllocations();

  auto stray = ReadyToJoin("abc", 2);
  pyrtessel::SharedRouteState notFromTheRegistry{};
  stray->sharedBlock = &notFromTheRegistry; // must not be released
  // The copy comes from the platform heap because leave releases it as if a join had made it.
  stray->shareKeyCopy =
      static_cast<char *>(pyrtessel::platform::HeapAllocate(pyrtessel::kShareKeyLength + 1));
  std::strcpy(stray->shareKeyCopy, ShareKey("abc", 2).c_str());
  EXPECT_EQ(LeaveSharedState(stray.get()), RCX_OK);
  EXPECT_TRUE(Detached(*stray));
  EXPECT_EQ(LiveAllocations(), liveBefore);
  // The stray handle's key is for port 2, so the entry for port 1 must keep its single reference.
  EXPECT_EQ(RegistryReferenceCount(kAbcPortOneKey), 1u);
  EXPECT_EQ(RegistryEntryCount(), 1u);
  EXPECT_EQ(LeaveSharedState(holder.get()), RCX_OK);
}

} // namespace

// The status names and texts of the public header: every code the
// component returns, and the pod's answer, has its own name and a text of
// its own; any other code has no name and the text of a host's status.
#include <pyrtessel/pyrtessel.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct NamedStatus {
  std::int32_t code;
  const char *name;
};

const NamedStatus kStatuses[] = {
    {0, "RCX_OK"},
    {-120, "RCX_E_POD_NOT_DONE"},
    {-122, "RCX_E_ARGUMENT"},
    {-131, "RCX_E_NO_MEMORY"},
    {-132, "RCX_E_NO_RECORD"},
    {-164, "RCX_E_NO_SHARED_STATE"},
    {-240, "RCX_E_UNKNOWN_FAMILY"},
    {-241, "RCX_E_PORT_STATUS"},
    {-242, "RCX_E_PORT_STATUS0"},
    {-275, "RCX_E_POLL_TIMEOUT"},
    {-292, "RCX_E_BAD_SERIAL"},
    {-293, "RCX_E_BAD_PORT"},
    {-300, "RCX_E_TCLK_PROGRAM"},
    {-320, "RCX_E_NO_CELL"},
    {-324, "RCX_E_LOOKUP"},
    {-325, "RCX_E_MEMBER_WALK"},
    {-445, "RCX_E_PROBE_TEXT"},
    {-446, "RCX_E_PROBE_VALUE"},
    {-448, "RCX_E_KEYWORD"},
    {-496, "RCX_E_SUBPATH_TYPE"},
    {-601, "RCX_E_NOT_IMPLEMENTED"},
};

const std::string kHostStatusText = RCX_StatusText(-1);

TEST(StatusName, EveryCodeOfTheHeaderHasItsNameAndATextOfItsOwn) {
  std::set<std::string> texts;
  for (const NamedStatus &s : kStatuses) {
    SCOPED_TRACE(s.name);
    ASSERT_NE(RCX_StatusName(s.code), nullptr);
    EXPECT_STREQ(RCX_StatusName(s.code), s.name);
    EXPECT_NE(RCX_StatusText(s.code), kHostStatusText);
    EXPECT_TRUE(texts.insert(RCX_StatusText(s.code)).second) << "text shared with another code";
  }
}

TEST(StatusName, OtherCodesHaveNoName) {
  for (std::int32_t code : {1, -1, -121, -243, -900, -990, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(RCX_StatusName(code), nullptr) << code;
    EXPECT_EQ(RCX_StatusText(code), kHostStatusText) << code;
  }
}

} // namespace

/*
 * Checks which member names OVRA_IsSafeMemberName accepts, judging by the text alone.
 */
#include "install/archive/archive_members.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ArchiveMembers, MemberNames) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Two dots are refused only as a whole path component: "..file" passes, "a/.." does not.
    const Case cases[] = {
        {"apps.tar.gz", true}, {"./QNX-IFS", true},     {"dir/sub/file", true},
        {"dir/", true},        {"..file", true},        {"a..b/c", true},
        {"", false},           {"/fs/mp/etc/x", false}, {"..", false},
        {"../x", false},       {"a/../../x", false},    {"a/..", false},
        {"a\\nb", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVRA_IsSafeMemberName(c.name), c.safe) << c.name;
    }
    // The explicit length keeps the NUL inside the name.
    EXPECT_FALSE(OVRA_IsSafeMemberName(std::string("a\0b", 3)));
    EXPECT_FALSE(OVRA_IsSafeMemberName("a\nb"));
}

}  // namespace

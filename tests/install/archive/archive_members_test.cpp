#include "install/archive/archive_members.h"

#include <gtest/gtest.h>

#include <string>

#include "install/targets/update_boot.h"

namespace {

TEST(ArchiveMembers, MemberNames) {
    struct Case {
        const char* name;
        bool safe;
    };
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
    EXPECT_FALSE(OVRA_IsSafeMemberName(std::string("a\0b", 3)));
    EXPECT_FALSE(OVRA_IsSafeMemberName("a\nb"));
}

// Lines as tar lists them with --numeric-owner --quoting-style=escape --full-time.
TEST(ArchiveMembers, Listings) {
    struct Case {
        const char* listing;
        bool accepted;
    };
    const Case cases[] = {
        {"-rw-r--r-- 0/0            2167 2020-01-01 00:00:00 Version.der\n"
         "-rw-r--r-- 0/0             192 2020-01-01 00:00:00 apps.tar.gz\n",
         true},
        {"drwxr-xr-x 0/0               0 2026-12-21 19:58:26 ./\n"
         "-rw-r--r-- 0/0               2 2026-12-21 19:58:26 ./with space\n"
         "-rw-r--r-- 0/0               1 2026-12-21 19:58:26 ./sub/ -lead\n",
         true},
        {"-rw-r--r-- 0/0 4 2020-01-01 00:00:00 ../../../../fs/mp/etc/quarv_traversal\n", false},
        {"-rw-r--r-- 0/0 4 2020-01-01 00:00:00 /fs/mp/etc/quarv_absolute\n", false},
        {"lrwxrwxrwx 0/0 0 2020-01-01 00:00:00 escape -> /fs/mp/etc\n", false},
        {"lrwxrwxrwx 0/0 0 2020-01-01 00:00:00 inside -> file\n", false},
        {"hrw-r--r-- 0/0 0 2020-01-01 00:00:00 f link to hl\n", false},
        {"crw-r--r-- 0/0 1,3 2020-01-01 00:00:00 null\n", false},
        {"prw-r--r-- 0/0 0 2020-01-01 00:00:00 fifo\n", false},
        {"-rw-r--r-- 0/0 4 2020-01-01\n", false},  // no name
        {"-rw-r--r-- 0/0 4 2020-01-01 00:00:00 \n", false},
        {"", false},
        {"\n\n", false},
    };
    for (const Case& c : cases) {
        std::string refused;
        EXPECT_EQ(OVRA_CheckArchiveListing(c.listing, &refused), c.accepted) << c.listing;
        EXPECT_EQ(refused.empty(), c.accepted) << c.listing;
    }
}

TEST(ArchiveMembers, RefusedLineIsTheFirstBadOne) {
    std::string refused;
    EXPECT_FALSE(
        OVRA_CheckArchiveListing("-rw-r--r-- 0/0 4 2020-01-01 00:00:00 good\n"
                                 "lrwxrwxrwx 0/0 0 2020-01-01 00:00:00 escape -> /fs/mp/etc\n"
                                 "-rw-r--r-- 0/0 4 2020-01-01 00:00:00 escape/quarv_symlink\n",
                                 &refused));
    EXPECT_EQ(refused, "lrwxrwxrwx 0/0 0 2020-01-01 00:00:00 escape -> /fs/mp/etc");
}

TEST(UpdateBootOutput, PrintedValue) {
    struct Case {
        const char* output;
        int value;
    };
    const Case cases[] = {
        {"0\n", 0}, {"  0", 0},    {"\t\n7 rest", 7}, {"1\n", 1}, {"-3", -3},
        {"", -1},   {"   \n", -1}, {"ok", -1},        {"+", -1},  {"99999999999", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVRA_ParseUpdateBootOutput(c.output), c.value) << '"' << c.output << '"';
    }
}

}  // namespace

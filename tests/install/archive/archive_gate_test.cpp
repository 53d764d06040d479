/*
 * Drives TarGate with tar blocks built in memory and checks the step it returns for each, so no
 * archive on disk is needed. Header lays out the raw fields, Seal writes the checksum over them,
 * and FeedOne seals a copy and feeds it. A header must be sealed after its last edit, while data
 * blocks go straight to Feed. Nearly every case gets a new gate, since a gate carries held blocks
 * and its end state from one Feed to the next. The pax record parser is also called directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "install/archive/tar_gate.h"
#include "install/archive/tar_pax_records.h"

namespace {

using Block = std::vector<uint8_t>;

// One header as GNU or POSIX tar writes it; `size` is the raw size field.
Block Header(const std::string& name, char type, const std::string& size, bool gnu = true) {
    // Fields not written below stay zero, the checksum included, so the block is no valid header
    // until Seal has run.
    Block b(TarGate::kBlock, 0);
    std::memcpy(b.data(), name.data(), std::min<size_t>(name.size(), 100));
    std::memcpy(b.data() + 100, "0000644", 7);
    // Copied without a terminator: twelve characters fill the field, and shorter text is followed
    // by the zeros already there.
    std::memcpy(b.data() + 124, size.data(), std::min<size_t>(size.size(), 12));
    b[156] = static_cast<uint8_t>(type);
    // Magic and version together are eight bytes. The POSIX literal is split because "\000" in one
    // piece would be read as a single octal escape and lose the two '0' characters.
    std::memcpy(b.data() + 257,
                gnu ? "ustar  \0"
                    : "ustar\0"
                      "00",
                8);
    return b;
}

// The sum is taken with the checksum field itself counted as eight blanks, so they must be in
// place before the loop. Six octal digits and a NUL then replace seven of them, and the last blank
// stays.
void Seal(Block* b, bool signedSum = false) {
    std::memset(b->data() + 148, ' ', 8);
    int sum = 0;
    for (uint8_t c : *b) {
        // The two sums differ only for bytes from 0x80 up: 0xe9 adds 233 unsigned but -23 signed.
        sum += signedSum ? static_cast<int8_t>(c) : c;
    }
    char field[9];
    std::snprintf(field, sizeof(field), "%06o", sum & 0777777);
    std::memcpy(b->data() + 148, field, 7);
}

// Takes the block by value, so the caller's copy stays unsealed. For headers only: sealing a data
// block would overwrite its bytes 148 to 155.
TarGate::Step FeedOne(TarGate* gate, Block b) {
    Seal(&b);
    return gate->Feed(b.data());
}

TEST(ArchiveGate, SizeFieldForms) {
    struct Case {
        std::string field;
        bool accepted;
        uint64_t size;
    };
    // Octal 1750 is 512 + 448 + 40 = 1000, which takes (1000 + 511) / 512 = 2 data blocks. Twelve
    // sevens are the largest octal value the field can hold. Strings with NULs inside need the
    // explicit length, or they would end at the first one. The base-256 form also spells 1000 and
    // is still refused, as is a field without digits.
    const Case cases[] = {
        {"00000001750 ", true, 1000},
        {std::string("0000001750\0", 11), true, 1000},
        {std::string("\0   1750 \0\0", 11), true, 1000},
        {"777777777777", true, 68719476735u},
        {"  17 50", false, 0},
        {"00000001750x", false, 0},
        {"-0000001750", false, 0},
        {"00000001758", false, 0},
        {std::string("\x80\0\0\0\0\0\0\0\0\0\x03\xe8", 12), false, 0},
        {std::string(12, '\0'), false, 0},
        {"            ", false, 0},
    };
    for (const Case& c : cases) {
        TarGate gate;
        const TarGate::Step step = FeedOne(&gate, Header("f", '0', c.field));
        EXPECT_EQ(step == TarGate::Step::kMember, c.accepted) << c.field;
        if (c.accepted) {
            EXPECT_EQ(gate.Member().size, c.size) << c.field;
            EXPECT_EQ(gate.DataBlocks(), (c.size + 511) / 512) << c.field;
        }
    }
}

TEST(ArchiveGate, ChecksumUnsignedOrSigned) {
    Block high = Header("\xe9t\xe9", '0', "0");
    for (bool signedSum : {false, true}) {
        Block b = high;
        Seal(&b, signedSum);
        TarGate gate;
        EXPECT_EQ(gate.Feed(b.data()), TarGate::Step::kMember) << signedSum;
        // Lowers either sum by one, so the stored checksum matches neither. The block goes to Feed
        // directly because FeedOne would seal it again.
        b[0] ^= 1;
        TarGate other;
        EXPECT_EQ(other.Feed(b.data()), TarGate::Step::kRefused) << signedSum;
    }
}

// The prefix field is part of the name in POSIX headers only.
TEST(ArchiveGate, PrefixField) {
    for (bool gnu : {false, true}) {
        Block b = Header("name", '0', "0", gnu);
        std::memcpy(b.data() + 345, "lead/part", 9);
        TarGate gate;
        ASSERT_EQ(FeedOne(&gate, b), TarGate::Step::kMember);
        EXPECT_EQ(gate.Member().name, gnu ? "name" : "lead/part/name");
    }
}

// A long name and its data blocks are held back and go to tar with the header they name.
TEST(ArchiveGate, LongNameIsHeldUntilItsMemberPassed) {
    const std::string name = std::string(300, 'n') + "/file";
    TarGate gate;
    char size[12];
    // The size counts the terminating NUL: 305 characters make 306 bytes, which fit one data
    // block.
    std::snprintf(size, sizeof(size), "%011o", static_cast<unsigned>(name.size() + 1));
    EXPECT_EQ(FeedOne(&gate, Header("././@LongLink", 'L', size)), TarGate::Step::kHold);
    Block data(TarGate::kBlock, 0);
    std::memcpy(data.data(), name.data(), name.size());
    EXPECT_EQ(gate.Feed(data.data()), TarGate::Step::kHold);
    EXPECT_EQ(FeedOne(&gate, Header(name.substr(0, 100), '0', "1")), TarGate::Step::kMember);
    EXPECT_EQ(gate.Member().name, name);
    // The held blocks are the long-name header and its data, without the member's own header. The
    // next Feed empties them, so a caller has to pass them on before it.
    EXPECT_EQ(gate.Held().size(), 2 * TarGate::kBlock);
    EXPECT_EQ(gate.Feed(data.data()), TarGate::Step::kForward);  // the member's data
    EXPECT_TRUE(gate.Held().empty());
    const Block zero(TarGate::kBlock, 0);
    // One zero block does not end the archive; the second in a row does, and after that even a
    // further zero block is refused.
    EXPECT_EQ(gate.Feed(zero.data()), TarGate::Step::kForward);
    EXPECT_EQ(gate.Feed(zero.data()), TarGate::Step::kEnd);
    EXPECT_TRUE(gate.Ended());
    EXPECT_EQ(gate.Feed(zero.data()), TarGate::Step::kRefused);
}

TEST(ArchiveGate, HeldHeadersRefused) {
    struct Case {
        const char* what;
        char type;
        std::string data;
    };
    // A pax length counts the whole record, its own digits and the line end included: "9 path=a\n"
    // is 1 + 1 + 6 + 1 = 9 bytes. Lengths are right except where the length is what the case
    // tests.
    const Case cases[] = {
        {"long name with junk after its end", 'L', std::string("name\0junk", 9)},
        {"long name too long", 'L', std::string(5000, 'n')},
        {"empty long name", 'L', ""},
        {"pax without line end", 'x', "10 path=ab"},
        {"pax length too long", 'x', "99 path=a\n"},
        {"pax length short", 'x', "5 path=a\n"},
        {"pax signed length", 'x', "+9 path=a\n"},
        {"pax without key", 'x', "6 =ab\n"},
        {"pax twice", 'x', "9 path=a\n9 path=b\n"},
        {"pax size not a number", 'x', "13 size=0x10\n"},
        {"pax sparse", 'x', "22 GNU.sparse.major=1\n"},
        {"pax trailing bytes", 'x', std::string("9 path=a\n\0", 10)},
    };
    for (const Case& c : cases) {
        TarGate gate;
        char size[12];
        std::snprintf(size, sizeof(size), "%011o", static_cast<unsigned>(c.data.size()));
        TarGate::Step step = FeedOne(&gate, Header("h", c.type, size));
        // Feeds the data in zero-padded blocks and stops at the first step that is not kHold, so
        // the refusal is not overwritten by a later step.
        for (size_t at = 0; at < c.data.size() && step == TarGate::Step::kHold; at += 512) {
            Block b(TarGate::kBlock, 0);
            std::memcpy(b.data(), c.data.data() + at, std::min<size_t>(512, c.data.size() - at));
            step = gate.Feed(b.data());
        }
        // Some faults may show only once the header that the held data applies to arrives, so a
        // plain file follows.
        if (step == TarGate::Step::kHold) {
            step = FeedOne(&gate, Header("f", '0', "0"));
        }
        EXPECT_EQ(step, TarGate::Step::kRefused) << c.what;
    }
}

TEST(ArchiveGate, PaxRecords) {
    PaxOverrides pax;
    std::string why;
    // The value starts after the first '=', so "path=a=b" gives "a=b". The mtime record is
    // accepted, while linkpath is refused even when empty.
    ASSERT_TRUE(
        Pax_ParseRecords("30 mtime=1600000000.123456789\n12 path=a=b\n11 size=42\n", &pax, &why))
        << why;
    EXPECT_EQ(pax.path, "a=b");
    EXPECT_EQ(pax.size, 42u);
    EXPECT_FALSE(Pax_ParseRecords("13 linkpath=\n", &pax, &why));
    EXPECT_NE(why.find("linkpath"), std::string::npos);
}

TEST(ArchiveGate, Members) {
    struct Case {
        const char* name;
        char type;
        const char* size;
        bool accepted;
        const char* seen;
    };
    // Directories lose their trailing slash in the reported name and must have size 0; a plain
    // file may not end in a slash. Type '\0' counts as a regular file, like '0'.
    const Case cases[] = {
        {"dir/", '5', "0", true, "dir"},
        {"./", '5', "0", true, "."},
        {"file", '\0', "0", true, "file"},
        {"dir/", '5', "1", false, ""},
        {"file/", '0', "0", false, ""},
        {"/", '5', "0", false, ""},
        {"a/../b", '0', "0", false, ""},
        {"x\\n", '0', "0", false, ""},
        {"f", '1', "0", false, ""},
        {"f", 'K', "0", false, ""},
        {"f", 'D', "0", false, ""},
        {"f", 'V', "0", false, ""},
        // Names are kept as they are, blanks included; links, devices and FIFOs
        // never pass, wherever they point.
        {"./with space", '0', "0", true, "./with space"},
        {"./sub/ -lead", '0', "0", true, "./sub/ -lead"},
        {"", '0', "0", false, ""},
        {"/fs/mp/etc/quarv_absolute", '0', "0", false, ""},
        {"../../../../fs/mp/etc/quarv_traversal", '0', "0", false, ""},
        {"inside", '2', "0", false, ""},
        {"null", '3', "0", false, ""},
        {"disk", '4', "0", false, ""},
        {"fifo", '6', "0", false, ""},
    };
    for (const Case& c : cases) {
        TarGate gate;
        const TarGate::Step step = FeedOne(&gate, Header(c.name, c.type, c.size));
        EXPECT_EQ(step == TarGate::Step::kMember, c.accepted) << c.name << " " << c.type;
        if (c.accepted) {
            EXPECT_EQ(gate.Member().name, c.seen);
            EXPECT_EQ(gate.Member().directory, c.type == '5');
        }
    }
}

}  // namespace

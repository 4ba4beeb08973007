// Genome listings: each instruction's text, the round trip from bytes to text and back on
// every short byte string and on random genomes, and the assembler's messages.
#include "creatures/disassembler.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Checks with EXPECT because ASSERT needs a function that returns void. When the assembler refuses
// the text, back stays empty, so the caller's comparison with a genome of one byte or more fails
// too.
Genome roundTrip(const Genome& genome) {
    Genome back;
    std::string error;
    EXPECT_TRUE(assemble(disassemble(genome), back, error)) << error;
    return back;
}

}  // namespace

TEST(Disassembler, EachInstructionReadsAsItActs) {
    struct Case {
        const char* name;
        Genome genome;
        const char* listing;
    };
    // The low four bits of a byte pick the instruction and the high four its register: 0x94 is
    // instruction 4, add, on register 9, look-ne. In a mov the instruction number is the target
    // and the high bits the source, so 0x52 copies register 5, energy, into r2.
    const Case cases[] = {
        {"load immediate", {0x20, 200}, "0000:  ld r2, 200        ; 20 c8\n"},
        {"add a look", {0x94}, "0000:  add look-ne       ; 94\n"},
        {"jump through a register", {0x2c}, "0000:  jmp r2            ; 2c\n"},
        {"the actions",
         {0x0e, 0x0f, 0x0d},
         "0000:  move              ; 0e\n"
         "0001:  eat               ; 0f\n"
         "0002:  div               ; 0d\n"},
        {"copies name their target",
         {0x81, 0x52, 0x43},
         "0000:  mov r1, look-n    ; 81\n"
         "0001:  mov r2, energy    ; 52\n"
         "0002:  mov r3, dir       ; 43\n"},
        {"arithmetic and comparisons",
         {0x05, 0x16, 0xb7, 0x69, 0xfa, 0x3b},
         "0000:  sub r0            ; 05\n"
         "0001:  mul r1            ; 16\n"
         "0002:  quot look-here    ; b7\n"
         "0003:  eq none           ; 69\n"
         "0004:  lt look-se        ; fa\n"
         "0005:  gt r3             ; 3b\n"},
        {"an unread operand is kept",
         {0x68, 0xfe},
         "0000:  inc (n=6)         ; 68\n"
         "0001:  move (n=15)       ; fe\n"},
        {"a load into the senses is shown as written",
         {0xc0, 7},
         "0000:  ld look-e, 7      ; c0 07\n"},
        // The genome is circular: a load in the last byte takes byte 0.
        {"a load in the last byte",
         {0x08, 0x40},
         "0000:  inc               ; 08\n"
         "0001:  ld dir, [0]       ; 40 (immediate from byte 0: 8)\n"},
        {"a one-byte load is its own immediate",
         {0x40},
         "0000:  ld dir, [0]       ; 40 (immediate from byte 0: 64)\n"},
    };
    for (const Case& c : cases) {
        // Compared as a whole string, so the padding before the semicolon and the final newline
        // count as well as the words.
        EXPECT_EQ(disassemble(c.genome), c.listing) << c.name;
        EXPECT_EQ(roundTrip(c.genome), c.genome) << c.name;
    }
}

// The loops try 256 single bytes and 2 x 256 x 16 = 8192 pairs instead of all 65536, then longer
// genomes.
TEST(Disassembler, EveryByteAndEveryLoadInBothPlacesAndRandomGenomesRoundTrip) {
    // Two bytes depend on each other only through a load: as the first byte it takes the
    // second as its immediate, as the last it wraps round to the first.
    for (int a = 0; a < 256; ++a) {
        const Genome one = {static_cast<unsigned char>(a)};
        ASSERT_EQ(roundTrip(one), one) << a;
        for (int n = 0; n < 16; ++n) {
            // A load has 0 in its low four bits, so shifting n up gives the load into register n:
            // 3 becomes 0x30, ld r3.
            const auto load = static_cast<unsigned char>(n << 4);
            const Genome first = {load, static_cast<unsigned char>(a)};
            ASSERT_EQ(roundTrip(first), first) << n << " " << a;
            // If a is itself a load, it takes this last byte as its immediate and nothing wraps:
            // 0x20 followed by 0x30 is the single instruction ld r2, 48.
            const Genome last = {static_cast<unsigned char>(a), load};
            ASSERT_EQ(roundTrip(last), last) << a << " " << n;
        }
    }
    std::mt19937 draw(12345);
    for (int i = 0; i < 300; ++i) {
        // Lengths run from 1 to 400. The 1 + keeps out the empty genome, which could not be read
        // back because the assembler wants at least one instruction.
        Genome genome(1 + draw() % 400);
        for (unsigned char& byte : genome) byte = static_cast<unsigned char>(draw());
        ASSERT_EQ(roundTrip(genome), genome) << "genome " << i;
    }
    // Past 65536 bytes the offsets grow a digit and still read back.
    Genome big(70000);
    // 70000 bytes take the offsets up to 0x1116f, five digits where shorter genomes have four.
    for (unsigned char& byte : big) byte = static_cast<unsigned char>(draw());
    EXPECT_EQ(roundTrip(big), big);
}

TEST(Assembler, ReadsHandWrittenTextAndNamesTheLineOfEachMistake) {
    struct Case {
        const char* name;
        const char* text;
        Genome genome;        // when it assembles
        const char* message;  // when it does not
    };
    // The order of the text alone places the bytes; offsets may be missing or wrong. An
    // instruction written without the operand it does not read gets 0 in its high bits, so a bare
    // eat is 0x0f. An empty message marks a text that must assemble.
    const Case cases[] = {
        {"bare instructions, comments, hex and blank lines",
         "# a critter that eats and walks\n\nld r1, 0x10\neat ; then\n  move\njmp r1\n",
         {0x10, 0x10, 0x0f, 0x0e, 0x1c},
         ""},
        {"offsets are not checked", "0100: inc\n0000: inc\n", {0x08, 0x08}, ""},
        {"uppercase hex offsets", "00FF: eat\n", {0x0f}, ""},
        {"nothing", "# only a comment\n", {}, "no instructions: a genome has at least one byte"},
        {"unknown", "inc\nfly r1\n", {}, "line 2: unknown instruction 'fly r1'"},
        {"not a register", "add r4\n", {}, "line 1: 'r4' is not a register"},
        {"value too big",
         "ld r0, 256\n",
         {},
         "line 1: '256' is not a byte value (0 to 255, or [0] in the last instruction)"},
        {"missing value",
         "ld r0\n",
         {},
         "line 1: ld takes a register and a value, as in ld r2, 200"},
        {"mov into energy",
         "mov energy, r1\n",
         {},
         "line 1: mov writes r1, r2 or r3, not 'energy'"},
        {"operand where none is read",
         "eat r1\n",
         {},
         "line 1: eat takes no operand (only an unused (n=K))"},
        {"unused operand too big", "inc (n=16)\n", {}, "line 1: (n=K) takes K from 0 to 15"},
        {"add without operand", "add\n", {}, "line 1: add takes one register"},
        {"wrapped load not last",
         "ld r0, [0]\ninc\n",
         {},
         "line 1: ld with [0] (its immediate is byte 0) must be the last instruction"},
        {"bad offset", "zz: inc\n", {}, "line 1: a ':' must follow an offset in hex"},
    };
    for (const Case& c : cases) {
        // Starts with a byte that no row expects, which shows both that success replaces the old
        // content instead of adding to it and that failure leaves it untouched.
        Genome genome = {0x99};
        std::string error;
        const bool ok = assemble(c.text, genome, error);
        if (c.message[0] == '\0') {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            EXPECT_EQ(genome, c.genome) << c.name;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(error, c.message) << c.name;
            EXPECT_EQ(genome, (Genome{0x99})) << c.name << ": left alone on failure";
        }
    }
}

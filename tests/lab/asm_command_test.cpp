// The listings through the commands: disasm and asm undo each other, and a hand-written
// genome joins the world.
#include "lab_support.h"

TEST(LabCommands, DisasmAndAsmAreInverseThroughTheCommandLine) {
    const Result listing = lab({"disasm"}, "20c8 94\n2c 0e 0f\t0d 40");
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_EQ(listing.out,
              "0000:  ld r2, 200        ; 20 c8\n"
              "0002:  add look-ne       ; 94\n"
              "0003:  jmp r2            ; 2c\n"
              "0004:  move              ; 0e\n"
              "0005:  eat               ; 0f\n"
              "0006:  div               ; 0d\n"
              "0007:  ld dir, [0]       ; 40 (immediate from byte 0: 32)\n");
    const Result bytes = lab({"asm"}, listing.out);
    ASSERT_EQ(bytes.status, 0) << bytes.err;
    EXPECT_EQ(bytes.out, "20 c8 94 2c 0e 0f 0d 40\n");

    struct Case {
        const char* command;
        const char* input;
        const char* message;
    };
    const Case bad[] = {
        {"disasm", "20 c8 zz",
         "pondmice-lab disasm: standard input, byte 6: 'z' is not a hex digit\n"},
        {"disasm", "20 c 8",
         "pondmice-lab disasm: standard input, byte 3: a lone hex digit; bytes are two digits\n"},
        {"disasm", " \n",
         "pondmice-lab disasm: standard input, no bytes: a genome has at least one\n"},
        {"asm", "eat\nadd r9\n",
         "pondmice-lab asm: standard input, line 2: 'r9' is not a register\n"},
    };
    for (const Case& c : bad) {
        const Result r = lab({c.command}, c.input);
        EXPECT_EQ(r.status, 2) << c.input;
        EXPECT_EQ(r.err, c.message) << c.input;
        EXPECT_EQ(r.out, "") << c.input;
    }
}

TEST(LabCommands, AHandWrittenGenomeJoinsTheWorldAsSerialZero) {
    ScratchFolder dir;
    std::ofstream(dir.file("g.hex")) << lab({"asm"}, "ld r1, 3\neat\nmove\njmp r1\n").out;
    const Result r =
        lab({"run", "--seed", "3", "--days", "1", "--add-genome", dir.file("g.hex"), "--top", "100",
             "--genomes", dir.file("top.txt"), "--manifest", dir.file("run.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = readFile(dir.file("top.txt"));
    EXPECT_NE(report.find("5 bytes, founder c0, depth 0 (oldest carrier c0)\n"
                          "0000:  ld r1, 3          ; 10 03\n"),
              std::string::npos)
        << report;
    EXPECT_NE(readFile(dir.file("run.json")).find("\"added_genome\": \"10 03 0f 0e 1c\\n\""),
              std::string::npos)
        << "the manifest keeps the genome itself";
}

// Genomes as readable text and back: one instruction a line, with the register map's names.
#pragma once

#include <string>
#include <string_view>

#include "creatures/critter.h"

// The listing of a genome, one instruction a line: its offset in hex, the instruction, and
// after "; " the bytes it occupies, e.g.
//   0000:  ld r2, 200        ; 20 c8
//   0002:  add look-ne       ; 94
//   0003:  jmp r2            ; 2c
// Mnemonics: ld (load immediate), mov r1/r2/r3 (copy to that register), add, sub, mul, quot
// (divide, 255 for a zero divisor), inc, eq, lt, gt, jmp, div (divide the critter), move,
// eat. Operands: r0-r3, dir, energy, none, and the nine looks look-nw, look-n, look-ne,
// look-w, look-here, look-e, look-sw, look-s, look-se. An instruction that does not read
// its operand (inc, div, move, eat) shows a nonzero one as "(n=K)" so that no bit is lost.
// A load in the last byte takes its immediate from byte 0, written "[0]". Every byte string
// has a listing, and assemble turns the listing back into the same bytes.
std::string disassemble(const Genome& genome);

// The instruction that starts at offset `at`, as the listing writes it ("ld r2, 200"), for
// an offset the listing may not start an instruction at. REQUIRES: at below the length.
std::string describeInstruction(const Genome& genome, std::size_t at);

// The name of register `number` (0 to 15) in listings.
std::string_view registerName(int number);

// Reads a listing back. Offsets before a ':' and everything after ';' or '#' on a line are
// ignored, as are empty lines; a number may be decimal or 0x hex. On success returns true
// and fills genome; otherwise returns false and sets error to one line naming the line
// number and what is wrong.
bool assemble(std::string_view text, Genome& genome, std::string& error);

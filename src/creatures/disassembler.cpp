/*
 * Turns genome bytes into a text listing and parses such a listing back into bytes. An instruction
 * byte carries its opcode in the low four bits and its operand in the high four, and a load
 * (opcode 0) takes a second byte. disassemble walks from offset 0, stepping by the size that
 * instructionText reports, while describeInstruction formats a single instruction at a given
 * offset. assemble goes line by line: instructionPart strips comment and offset, then
 * encodeInstruction appends bytes to a local genome. Both directions use the same name tables, so
 * a change to the text one writes must be matched in what the other accepts.
 */
#include "creatures/disassembler.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <vector>

namespace {

// The index is the register number, the value an instruction holds in its high four bits. Listing
// looks names up by index and assembling searches for them, so the order is part of the encoding.
constexpr std::array<std::string_view, 16> registerNames = {
    "r0",     "r1",      "r2",     "r3",        "dir",    "energy",  "none",   "look-nw",
    "look-n", "look-ne", "look-w", "look-here", "look-e", "look-sw", "look-s", "look-se"};

// The index is the opcode. "mov" stands three times because opcodes 1 to 3 name their target
// register themselves; a search by name therefore always stops at 1.
constexpr std::array<std::string_view, 16> mnemonics = {"ld",  "mov",  "mov",  "mov", "add", "sub",
                                                        "mul", "quot", "inc",  "eq",  "lt",  "gt",
                                                        "jmp", "div",  "move", "eat"};

// Opcodes whose operand field is not read.
bool ignoresOperand(int opcode) {
    return opcode == 8 || opcode == 13 || opcode == 14 || opcode == 15;
}

std::string hexByte(unsigned char b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", b);
    return text;
}

// Returns a view into the caller's text, not a copy. The casts to unsigned char are needed because
// isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The match is exact and case-sensitive, and -1 is free to mean "no such name" because register
// numbers start at 0.
int findRegister(std::string_view name) {
    for (int i = 0; i < 16; ++i) {
        if (registerNames[static_cast<std::size_t>(i)] == name) return i;
    }
    return -1;
}

// A byte value in decimal or 0x hex; -1 when it is none.
int parseByte(std::string_view s) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    // At most four digits are left after any 0x, so the sum below stays at or under 65535 and
    // cannot overflow an int. A bare "0x" keeps base 10 and fails at the 'x'.
    if (s.empty() || s.size() > 4) return -1;
    int value = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            // Letters count from 10 in either case: "0xC8" gives 12, then 12 * 16 + 8 = 200.
            digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            return -1;
        }
        value = value * base + digit;
    }
    return value <= 255 ? value : -1;
}

std::vector<std::string_view> splitOperands(std::string_view s) {
    std::vector<std::string_view> parts;
    s = trim(s);
    // Blank text means no operands, not one empty operand; instructions without operands depend on
    // that. Past this point an empty piece is kept, so "r1," yields two parts and fails the
    // caller's checks.
    if (s.empty()) return parts;
    for (;;) {
        const std::size_t comma = s.find(',');
        parts.push_back(trim(s.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return parts;
}

}  // namespace

std::string_view registerName(int number) {
    // The mask keeps the index inside the table for any int: 17 gives r1.
    return registerNames[static_cast<std::size_t>(number & 15)];
}

namespace {

// The instruction at `at` as a listing shows it, the hex of the bytes it occupies and its
// size.
std::string instructionText(const Genome& genome, std::size_t at, std::string& bytes,
                            std::size_t& size) {
    const std::size_t length = genome.size();
    const unsigned char b = genome[at];
    const int opcode = b & 15;
    const int n = b >> 4;
    std::string text(mnemonics[static_cast<std::size_t>(opcode)]);
    bytes = hexByte(b);
    size = 1;
    if (opcode == 0) {
        text += ' ';
        text += registerName(n);
        // The immediate is shown only if it has a byte of its own. Otherwise size stays 1, so the
        // listing ends here and byte 0 is not listed twice.
        if (at + 1 < length) {
            text += ", " + std::to_string(genome[at + 1]);
            bytes += ' ' + hexByte(genome[at + 1]);
            size = 2;
        } else {
            // The genome is circular: the last byte's immediate is byte 0.
            text += ", [0]";
            bytes += " (immediate from byte 0: " + std::to_string(genome[0]) + ")";
        }
    } else if (opcode >= 1 && opcode <= 3) {
        // The target comes from the opcode and the source from the high bits: 0x82 reads "mov r2,
        // look-n".
        text += " r" + std::to_string(opcode) + ", " + std::string(registerName(n));
    } else if (ignoresOperand(opcode)) {
        // 0x38 becomes "inc (n=3)", while 0x08 is plain "inc".
        if (n != 0) text += " (n=" + std::to_string(n) + ")";
    } else {
        text += ' ';
        text += registerName(n);
    }
    return text;
}

}  // namespace

std::string describeInstruction(const Genome& genome, std::size_t at) {
    std::string bytes;
    std::size_t size;
    return instructionText(genome, at, bytes, size);
}

std::string disassemble(const Genome& genome) {
    const std::size_t length = genome.size();
    // Four hex digits serve genomes of up to 65536 bytes; one byte more makes the last offset
    // 0x10000 and widens every offset to five.
    int digits = 4;
    while (digits < 16 && (length - 1) >> (4 * digits) != 0) ++digits;
    std::string out;
    for (std::size_t at = 0; at < length;) {
        std::string bytes;
        std::size_t size;
        const std::string text = instructionText(genome, at, bytes, size);
        static const char hexDigits[] = "0123456789abcdef";
        for (int d = digits - 1; d >= 0; --d) out += hexDigits[(at >> (4 * d)) & 15];
        out += ":  ";
        out += text;
        // Pads the instruction to 18 columns so that the comments line up; longer text still gets
        // one space before the ';'.
        out.append(text.size() < 18 ? 18 - text.size() : 1, ' ');
        out += "; " + bytes + "\n";
        // A load moves two bytes on, so its immediate is not listed as an instruction.
        at += size;
    }
    return out;
}

namespace {

// The instruction part of a listing's line: without its comment and its offset. False when
// what stands before a ':' is not an offset in hex.
bool instructionPart(std::string_view& line) {
    // The comment goes first, so that a ':' inside it is not taken for the end of an offset.
    const std::size_t comment = line.find_first_of(";#");
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    line = trim(line);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view offset = line.substr(0, colon);
    bool allHex = !offset.empty();
    for (char c : offset) allHex = allHex && std::isxdigit(static_cast<unsigned char>(c));
    // The line is cut even when the offset is bad. Only the form of an offset is checked, not its
    // value, so lines can be added or moved without renumbering.
    line = trim(line.substr(colon + 1));
    return allHex;
}

// Appends the bytes of one instruction to `out`: "" when it is well formed, else what is
// wrong. `wrapped` is set for a load whose immediate is byte 0 (no byte of its own).
std::string encodeInstruction(std::string_view line, Genome& out, bool& wrapped) {
    std::size_t nameEnd = 0;
    while (nameEnd < line.size() && std::isalpha(static_cast<unsigned char>(line[nameEnd]))) {
        ++nameEnd;
    }
    const std::string_view name = line.substr(0, nameEnd);
    const std::vector<std::string_view> operands = splitOperands(line.substr(nameEnd));
    int opcode = -1;
    // Stops at the first match, so opcode is 1 for every mov.
    for (int i = 0; i < 16 && opcode < 0; ++i) {
        if (mnemonics[static_cast<std::size_t>(i)] == name) opcode = i;
    }
    if (opcode < 0) return "unknown instruction '" + std::string(line) + "'";
    auto notRegister = [](std::string_view operand) {
        return "'" + std::string(operand) + "' is not a register";
    };

    if (opcode == 0) {
        if (operands.size() != 2) return "ld takes a register and a value, as in ld r2, 200";
        const int target = findRegister(operands[0]);
        if (target < 0) return notRegister(operands[0]);
        // Any of the 16 registers is accepted as target, even one that cannot be written, since a
        // listing of arbitrary bytes can contain it.
        out.push_back(static_cast<unsigned char>(target << 4));
        if (operands[1] == "[0]") {
            // No second byte is written: the machine will read byte 0 in its place. The caller has
            // to make sure that nothing follows.
            wrapped = true;
            return "";
        }
        const int value = parseByte(operands[1]);
        if (value < 0) {
            return "'" + std::string(operands[1]) +
                   "' is not a byte value (0 to 255, or [0] in the last instruction)";
        }
        out.push_back(static_cast<unsigned char>(value));
    } else if (opcode == 1) {
        if (operands.size() != 2) return "mov takes a target and a source, as in mov r1, look-n";
        const int target = findRegister(operands[0]);
        if (target < 1 || target > 3) {
            return "mov writes r1, r2 or r3, not '" + std::string(operands[0]) + "'";
        }
        const int source = findRegister(operands[1]);
        if (source < 0) return notRegister(operands[1]);
        // The target number doubles as the opcode, which is why it must be 1 to 3: "mov r2,
        // look-n" gives 8 << 4 | 2 = 0x82.
        out.push_back(static_cast<unsigned char>(source << 4 | target));
    } else if (ignoresOperand(opcode)) {
        int n = 0;
        if (operands.size() == 1 && operands[0].size() > 4 && operands[0].substr(0, 3) == "(n=" &&
            operands[0].back() == ')') {
            // Drops the three characters "(n=" and the closing bracket: "(n=12)" has six
            // characters, so two are taken from index 3.
            n = parseByte(operands[0].substr(3, operands[0].size() - 4));
            if (n < 0 || n > 15) return "(n=K) takes K from 0 to 15";
        } else if (!operands.empty()) {
            return std::string(name) + " takes no operand (only an unused (n=K))";
        }
        out.push_back(static_cast<unsigned char>(n << 4 | opcode));
    } else {
        if (operands.size() != 1) return std::string(name) + " takes one register";
        const int source = findRegister(operands[0]);
        if (source < 0) return notRegister(operands[0]);
        out.push_back(static_cast<unsigned char>(source << 4 | opcode));
    }
    return "";
}

}  // namespace

bool assemble(std::string_view text, Genome& genome, std::string& error) {
    Genome out;
    int lineNumber = 0;
    int wrappedLine = 0;  // the line of a load whose immediate is byte 0
    // Holds lineNumber by reference, so a message names whatever line that variable stands at when
    // fail is called.
    auto fail = [&](const std::string& message) {
        error = "line " + std::to_string(lineNumber) + ": " + message;
        return false;
    };
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!instructionPart(line)) return fail("a ':' must follow an offset in hex");
        if (line.empty()) continue;
        // Tested only once another instruction turns up, so blank and comment lines may follow a
        // wrapped load. The error is then put on the load's line, not on the current one.
        if (wrappedLine != 0) {
            lineNumber = wrappedLine;
            return fail("ld with [0] (its immediate is byte 0) must be the last instruction");
        }
        bool wrapped = false;
        const std::string fault = encodeInstruction(line, out, wrapped);
        if (!fault.empty()) return fail(fault);
        if (wrapped) wrappedLine = lineNumber;
    }
    if (out.empty()) {
        error = "no instructions: a genome has at least one byte";
        return false;
    }
    // The caller's genome is replaced only here, so a failed call leaves it as it was.
    genome = std::move(out);
    return true;
}

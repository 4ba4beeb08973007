// A genome on its own: read from a hex file or standard input, found as a saved critter, or
// set down as the only founder of a fresh world. What trace and assay start from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "creatures/critter.h"
#include "lab/core/arena.h"

struct LoadedRun;
namespace CLI {
class App;
class Option;
}  // namespace CLI

// Reads a genome in hex (as asm writes it) from path, or from standard input for "-". The
// error is "LABEL: what is wrong", the label being the path (or "standard input") unless
// one is given.
Error readGenomeFile(const std::string& path, Genome& genome, const std::string& label = {});

// A serial number as the lab prints it, "c12", or as a bare number.
bool parseSerial(const std::string& text, std::uint64_t& serial);

// The living critter of a loaded run with this serial number; nullptr when none has it.
Critter* critterWithSerial(const LoadedRun& run, std::uint64_t serial);

// Declares where a command's critter comes from: GENOME (a hex file, - for standard input),
// or --load FILE with --critter SERIAL; `what` ends the critter's help ("to trace"). Returns
// the --load option, for the options that exclude it.
CLI::Option* addCritterSourceOptions(CLI::App* command, std::string& genomePath,
                                     std::string& loadPath, std::optional<std::string>& critter,
                                     const std::string& what);

// Loads the snapshot at loadPath and finds its living critter of the serial `critterText`;
// refuses parameter options, which come from the file. The error is one line; `verb` names
// what the command does with it ("assay").
Error loadCritter(const std::string& loadPath, const std::optional<std::string>& critterText,
                  const std::vector<std::optional<std::string>>& parameters, const char* verb,
                  LoadedRun& run, Critter*& critter, std::uint64_t& serial);

// A fresh world of config whose only critter is genome: the generator seeded with seed, the
// field filled as for any new world, then the founder added. No founders are topped up.
std::unique_ptr<Sim> loneWorld(const Config* config, std::uint32_t seed, const Genome& genome);

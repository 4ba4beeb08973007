// A genome on its own: read from a hex file or standard input, found as a saved critter, or
// set down as the only founder of a fresh world. What trace and assay start from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "creatures/critter.h"

struct LoadedRun;

// Reads a genome in hex (as asm writes it) from path, or from standard input for "-". The
// error is "PATH: what is wrong".
Error readGenomeFile(const std::string& path, Genome& genome);

// A serial number as the lab prints it, "c12", or as a bare number.
bool parseSerial(const std::string& text, std::uint64_t& serial);

// The living critter of a loaded run with this serial number; nullptr when none has it.
Critter* critterWithSerial(const LoadedRun& run, std::uint64_t serial);

// A fresh world of config whose only critter is genome: the generator seeded with seed, the
// field filled as for any new world, then the critter added at a random free cell, facing
// east, with the initial energy, as run's --add-genome adds one. No founders are topped up.
std::unique_ptr<Sim> loneWorld(const Config* config, std::uint32_t seed, const Genome& genome);

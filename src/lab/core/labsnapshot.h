// What pondmice-lab keeps in a snapshot besides the world: its counters and member records,
// the ancestry a run with --lod keeps, the command that saved it and the CSV written so far,
// so that a loaded or resumed run goes on where the saved one stopped, with the same serial
// numbers, totals, rows and line of descent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lab/core/labstate.h"
#include "lab/core/stats.h"
#include "world/environment.h"

class Sim;

struct LabSnapshot {
    std::vector<std::string> command;  // the saving run's arguments, --resume left out
    std::uint32_t seed = 0;
    bool seedFromClock = false;
    std::int64_t done = 0;  // days the run had simulated, from the world's first day
    std::int64_t end = 0;   // the day count at which the run ends
    LabState state;         // members keyed by the members of the world it was saved with
    // How much of the CSV file belongs to the run so far, header included, and the CRC-32
    // of those bytes; zero without --csv. The rows live in the file, not here.
    std::uint64_t csvBytes = 0;
    std::uint32_t csvChecksum = 0;
    // The run's environment, when it has one: its schedules, its events still to come and
    // the hash of its file; the terrain lives in the world's field. A section read back holds
    // the terrain in loadedWeights and loadedBarriers until it is laid on its world.
    bool environmental = false;
    Environment environment;
    std::string environmentHash;
    std::vector<unsigned char> loadedWeights;
    std::vector<unsigned char> loadedBarriers;
    // A section of the first version held the CSV itself: its text, which a resumed run
    // writes out before its own rows. Empty for later sections.
    std::string oldCsv;
};

// The most days one run may simulate.
constexpr std::int64_t kMaxRunDays = 2000000000;

// The CRC-32 of text, going on from sum (0 to start).
std::uint32_t csvChecksum(std::uint32_t sum, std::string_view text);

// The tool section for a snapshot of sim. REQUIRES: state holds a record for every member
// of sim's tree.
std::vector<unsigned char> encodeLabSection(const LabSnapshot& lab, const Sim& sim);

// Reads a tool section back for the world loaded with it, keying the member records by that
// world's members. Refuses counts that world could never have reached. The error is one
// line, "byte N of the lab's section: what is wrong".
Error decodeLabSection(const std::vector<unsigned char>& bytes, const Sim& sim, LabSnapshot& lab);

// A world read from a snapshot, with the lab's record of it.
struct LoadedRun {
    std::unique_ptr<Config> config;  // before sim, which points at it
    std::unique_ptr<Sim> sim;
    LabSnapshot lab;
};

// Loads the snapshot at path and sets the generator to its saved state. A world saved
// without the lab's section gets fresh records: serial numbers in the tree's order, born
// on the day it was loaded, and its days so far counted as done. The error is
// "path: what is wrong".
Error loadLabRun(const std::string& path, LoadedRun& run);
// The same for a snapshot's bytes; the error has no path before it.
Error decodeLabRun(const unsigned char* data, std::size_t size, LoadedRun& run);

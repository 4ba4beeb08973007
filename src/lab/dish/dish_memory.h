// What a world and its snapshots take in the page's memory, estimated before they are made.
// The page's module can grow to a fixed most (2 GiB) and no further: past it an allocation
// fails in the middle of building a world, so the dish refuses beforehand, with a message,
// what its estimate says would not fit. Measured in the page: a world's start within 7% of
// the estimate, and the peak of opening a 205 MiB snapshot (924 MiB) within 8% below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "world/config.h"

class Sim;
struct LabState;

// The sizes a snapshot's header states, with the file's own size.
struct SnapshotSizes {
    Config config{};
    bool compressed = false;
    std::uint64_t world = 0;  // the world part's length, unpacked
    std::uint64_t tool = 0;   // the tool section's length, unpacked
    std::uint64_t file = 0;   // the whole file's size
};

// What a world of these parameters takes at its start: its field, its founders and the
// lab's records of them (genome and executed map). The population may grow to a critter a
// cell later; this counts only the start, as the lab's own check does.
std::uint64_t worldStartBytes(const Config& config);

// Reads the sizes from the first `size` bytes of a file of fileSize bytes. False when these
// are not a header whose sizes can be trusted (no magic number, parameters out of range,
// lengths that disagree with each other or with the file): the snapshot's loader then says
// what is wrong, with the file in memory, which the caller checks fits first.
bool readSnapshotSizes(const unsigned char* header, std::size_t size, std::uint64_t fileSize,
                       SnapshotSizes& sizes);

// What opening the snapshot takes at its peak: the file's copy, its content unpacked (for a
// compressed file), the tool section's copy, and the world it holds with the lab's records,
// counting every critter at the parameters' genome length.
std::uint64_t openBytes(const SnapshotSizes& sizes);

// The world part and lab section a snapshot of this world holds (within a few bytes).
std::uint64_t snapshotContentBytes(const Sim& sim, const Config& config, const LabState& state);

// "a world of 8.4 GiB ...": bytes in MiB below a GiB and in GiB above, one decimal.
std::string memoryText(std::uint64_t bytes);

// Snapshots: a whole world between days in one file, so that a run can be saved, moved and
// resumed exactly. docs/snapshot-format.md describes the file field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "world/random.h"
#include "world/sim.h"

// A world read back from a snapshot. The Sim and its critters point at the Config, which
// lives on the heap so that the record can be moved; config is declared first so that it
// is destroyed last.
struct LoadedWorld {
    std::unique_ptr<Config> config;
    std::unique_ptr<Sim> sim;
    // The generator as it was saved; the loaded Sim's own generator is set to it, so that the
    // world goes on drawing the very values it would have.
    RandomState random{};
    // The saving tool's own section, as it was handed to the writer.
    std::vector<unsigned char> tool;
};

struct OutputTarget;

enum class SnapshotCompression : std::uint32_t { none = 0, zstd = 1 };

// The largest tool section a snapshot holds.
constexpr std::uint64_t kMaxToolSection = std::uint64_t{1} << 30;
// The fixed header before the content; offsets in the content count on from it.
constexpr std::size_t kSnapshotHeaderSize = 104;

// One field of a written snapshot: its name as the loader's messages give it and its byte
// offset in the file (in the uncompressed content past the header). For tests that damage
// every field.
struct SnapshotField {
    std::string name;
    std::uint64_t offset;
};

// The bytes of a snapshot of a world between days, with the generator's state and the
// tool's section. Fills layout, when given, with every field of the world part in order.
// REQUIRES: the world passes checkInvariants; tool no longer than kMaxToolSection.
std::vector<unsigned char> encodeSnapshot(const Sim& sim, const Config& config,
                                          const RandomState& random,
                                          const std::vector<unsigned char>& tool,
                                          SnapshotCompression compression,
                                          std::vector<SnapshotField>* layout = nullptr);

// The world part alone (generator, date, field, critters, tree), as encodeSnapshot lays it
// out, and the sealing of a world part and a tool section into a file: the header with the
// parameters, lengths and checksum, then the content, compressed or not. Tests use the two
// to build damaged files whose checksum is right.
std::vector<unsigned char> encodeWorldPart(const Sim& sim, const RandomState& random,
                                           std::vector<SnapshotField>* layout = nullptr);
std::vector<unsigned char> sealSnapshot(const Config& config,
                                        const std::vector<unsigned char>& world,
                                        const std::vector<unsigned char>& tool,
                                        SnapshotCompression compression);

// Reads a snapshot from memory. Fills world on success; otherwise the error is one line,
// "byte N: what is wrong", with the offset N, and world is left empty. Checks every length
// against what is left and against what the parameters allow before allocating, every
// index and link against what exists, and the loaded world against checkInvariants.
Error decodeSnapshot(const unsigned char* data, std::size_t size, LoadedWorld& world);

// Writes a snapshot as an output of the file layer (base/files.h): a file appears whole or
// not at all, written beside it, synced and renamed over it; a device or FIFO is written in
// place. The error is "path: what failed". The second form writes to an output found
// before, in the folder it holds, as a run does at every save.
Error saveSnapshot(const std::string& path, const Sim& sim, const Config& config,
                   const RandomState& random, const std::vector<unsigned char>& tool,
                   SnapshotCompression compression = SnapshotCompression::zstd);
Error saveSnapshot(const OutputTarget& target, const Sim& sim, const Config& config,
                   const RandomState& random, const std::vector<unsigned char>& tool,
                   SnapshotCompression compression = SnapshotCompression::zstd);

// Reads the snapshot in the regular file at path as decodeSnapshot does, the header first:
// a file whose size is not what its header's lengths say is refused before the rest of it
// is read. A file that cannot be read gets its own line, "cannot open path: reason".
Error loadSnapshot(const std::string& path, LoadedWorld& world);

// The tree's members in the order a snapshot lists them: preorder, founders and children
// each in their own order. A tool that keeps something per member writes it in this order
// and finds it again in the loaded tree by the same walk.
std::vector<const Member*> snapshotMemberOrder(const Population& population);

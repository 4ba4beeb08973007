// Fuzz target for the snapshot loader: any bytes either load into a consistent world or
// get one line of fault, never a crash, a hang or a runaway allocation. An input that
// loads must save to a file that loads again into the same bytes, and the loaded world
// must run a few days and stay consistent. Built with clang's libFuzzer; the suite
// replays the kept corpus through the same function on both of its builds.
//
//   snapshot_fuzz [libFuzzer options] [corpus directory]
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/graphics_error.h"
#include "world/invariants.h"
#include "world/snapshot.h"

namespace {

[[noreturn]] void fail(const std::string& fault) {
    std::fprintf(stderr, "snapshot fault: %s\n", fault.c_str());
    std::abort();
}

// Most inputs would stop at the checksum; a stored (uncompressed) input gets the checksum
// it needs, so that the fuzzer reaches the fields behind it. Compressed inputs keep theirs.
void sealStored(std::vector<unsigned char>& file) {
    if (file.size() < kSnapshotHeaderSize) return;
    if (file[12] != 0 || file[13] != 0 || file[14] != 0 || file[15] != 0) return;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, file.data(), 100);
    crc = crc32(crc, file.data() + kSnapshotHeaderSize,
                static_cast<uInt>(file.size() - kSnapshotHeaderSize));
    for (int i = 0; i < 4; ++i)
        file[100 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(crc >> (8 * i));
}

// The same bytes as a file, read through the loader's own path: the header first, the
// file's size checked against it, then the rest. A file in memory, so that no run writes
// to the disk.
std::string loadAsFile(const std::vector<unsigned char>& file, LoadedWorld& world) {
    static const int fd = memfd_create("snapshot", MFD_CLOEXEC);
    if (fd < 0) fail("no memory file for the loader's file path");
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size()))
        fail("cannot fill the memory file");
    return loadSnapshot("/proc/self/fd/" + std::to_string(fd), world).message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> file(data, data + size);
    sealStored(file);
    LoadedWorld world;
    const std::string error = decodeSnapshot(file.data(), file.size(), world).message();
    {
        LoadedWorld fromFile;
        const std::string fileError = loadAsFile(file, fromFile);
        if (fileError != error)
            fail("from a file: \"" + fileError + "\", from memory: \"" + error + "\"");
        if (error.empty() && encodeSnapshot(*fromFile.sim, *fromFile.config, fromFile.random,
                                            fromFile.tool, SnapshotCompression::none) !=
                                 encodeSnapshot(*world.sim, *world.config, world.random, world.tool,
                                                SnapshotCompression::none))
            fail("the file and the memory load into different worlds");
    }
    if (!error.empty()) {
        if (world.sim != nullptr) fail("a world was kept after: " + error);
        if (error.rfind("byte ", 0) != 0 || error.find('\n') != std::string::npos)
            fail("not one line that starts with the byte: " + error);
        return 0;
    }
    if (world.sim == nullptr || world.config == nullptr) fail("loaded without a world");

    const std::vector<unsigned char> again = encodeSnapshot(*world.sim, *world.config, world.random,
                                                            world.tool, SnapshotCompression::none);
    LoadedWorld second;
    const std::string reload = decodeSnapshot(again.data(), again.size(), second).message();
    if (!reload.empty()) fail("a saved loaded world does not load: " + reload);
    if (encodeSnapshot(*second.sim, *second.config, second.random, second.tool,
                       SnapshotCompression::none) != again)
        fail("a saved loaded world loads into different bytes");

    // A few days, where they are cheap: the loaded world must be one the world can run.
    const Config& config = *world.config;
    const std::int64_t cells = std::int64_t{config.width} * config.height;
    const std::int64_t work =
        std::int64_t{world.sim->getNumCritters() + config.minPopulation} *
        (std::int64_t{config.thinkSteps} + config.genomeLength + 2 * config.mutations);
    if (cells > 4096 || work > 200000) return 0;
    // The date may be near the last value its type holds: such a world loads, but a few more
    // days would take it past the last day the world counts. The spread counter needs no such
    // care: it stops at its bound.
    if (world.sim->getDate() > std::numeric_limits<decltype(world.sim->getDate())>::max() - 3)
        return 0;
    try {
        for (int day = 0; day < 3; ++day) {
            simulateDay(*world.sim, &config);
            const std::string fault = checkInvariants(*world.sim);
            if (!fault.empty()) fail("after a day of a loaded world: " + fault);
        }
    } catch (const GraphicsError&) {
        // The tree's depth limit: a loaded member may stand at the deepest depth there is.
    }
    return 0;
}

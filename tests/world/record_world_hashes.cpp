// Writes the per-day world hashes of every kept run into a folder, one file a run:
//   record_world_hashes DIR
// Run it only to record the world as it is before a change that must not alter it.
#include <cinttypes>
#include <cstdio>

#include "support/hash_runs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_world_hashes DIR\n");
        return 2;
    }
    for (const HashRun& run : hashRuns()) {
        const std::string path = std::string(argv[1]) + "/" + run.name + ".txt";
        std::FILE* out = std::fopen(path.c_str(), "w");
        if (out == nullptr) {
            std::perror(path.c_str());
            return 1;
        }
        std::fprintf(out, "# day hash, seed %u, %d days\n", run.seed, run.days);
        runHashed(run, [&](int day, std::uint64_t hash) {
            std::fprintf(out, "%d %016" PRIx64 "\n", day, hash);
            return true;
        });
        if (std::fclose(out) != 0) {
            std::perror(path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

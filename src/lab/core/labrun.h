// One run of the lab, day by day: the parameters, the world, the lab's record of it, the row
// mark and the days done, with nothing of files, signals, progress or the command line.
// pondmice-lab run, the dish and the Python module drive their worlds through it, so that
// a day, a row and a snapshot are made one way wherever the world runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "creatures/critter.h"
#include "lab/core/environment_file.h"
#include "lab/core/labsnapshot.h"
#include "lab/core/labstate.h"
#include "lab/core/stats.h"
#include "world/snapshot.h"

struct Config;
class Sim;

// The most threads --threads takes for one world.
inline constexpr int kMaxWorldThreads = 64;
// The threads that `--threads auto` gives a world of config: 1 on a field of fewer than
// kAutoThreadedCells cells or to a process with fewer than kAutoLeastCores cores, else
// kAutoThreads or the cores the process may use, the fewer. The threaded day pays only on
// large fields with cores to spare (its helpers think and carry out turns ahead that the
// world's thread must still check, and a helper that shares the world's core slows it),
// and the default world stays on the plain path. `cores` 0: the ones this process may use.
inline constexpr std::int64_t kAutoThreadedCells = std::int64_t{1600} * 1200;
inline constexpr int kAutoLeastCores = 4;
inline constexpr int kAutoThreads = 8;
int autoThreads(const Config& config, int cores = 0);
// --threads N|auto as typed: N from 1 to kMaxWorldThreads, or 0 for auto. The error names
// the option: "--threads X: give a whole number from 1 to 64, or auto".
Error parseThreads(const std::string& option, const std::string& text, int& threads);

// Owns the Config, the lab's record with its observer, and the Sim, built and destroyed in
// that order (the Sim points at the Config and tells the observer, which writes the record).
// Empty until start or load succeeds; a failed start or load leaves it empty. Neither
// copied nor moved: the world holds the observer's address.
class LabRun {
public:
    LabRun();
    ~LabRun();
    LabRun(const LabRun&) = delete;
    LabRun& operator=(const LabRun&) = delete;

    // A fresh world of these parameters and seed, on its first day, as pondmice-lab run
    // makes one. One critter of founder, when not empty, joins before day 1 (run's
    // --add-genome). Refuses parameters that checkConfig refuses and a founder longer than
    // the world's genomes; the error is one line. With ancestry, the line of descent is kept
    // from the world's first critter, the founder included (keepAncestry).
    // With an environment (read for these parameters by readEnvironment), its terrain is
    // laid on the field before anyone joins, and its schedules and events go with the run.
    Error start(const Config& config, std::uint32_t seed, const Genome& founder = {},
                bool ancestry = false, const LoadedEnvironment* environment = nullptr);
    // The world and the lab's record of a snapshot's bytes, to go on from where it was saved
    // (decodeLabRun): its parameters, generator, serial numbers, totals and days done. The
    // error is decodeLabRun's, "byte N: what is wrong".
    Error load(const unsigned char* data, std::size_t size);
    // The same for a world read elsewhere, as loadLabRun reads a file. REQUIRES: loaded holds
    // a world and its record.
    void adopt(LoadedRun&& loaded);
    bool empty() const { return world == nullptr; }

    // The days between rows (a row is due when the days done are a multiple); 100 unless set.
    // REQUIRES: every >= 1.
    void setEvery(std::int64_t days) { every = days; }
    std::int64_t getEvery() const { return every; }
    // The days done at which the run ends, as its snapshot records it for --resume; a run
    // whose end is not set, or is behind it, ends where it stands.
    void setEnd(std::int64_t done) { record.end = done; }
    std::int64_t getEnd() const { return std::max(record.end, record.done); }
    // One critter of genome joins on a random free cell when the world shows `day`, before
    // that day's turn (run's --add-genome-at-day). REQUIRES: not empty; day >= 1.
    Error setLateGenome(std::int64_t day, const Genome& genome);
    // Whether the late genome is still to join on the day the world shows: after a day that
    // failed, the late genome found no free cell.
    bool lateGenomeDue() const;
    // One critter of genome joins now on a random free cell, before the next day's turn, as
    // the late genome does on its day. Refuses an empty genome, one longer than the world's
    // genomes, and a field with no free cell, changing nothing.
    Error join(const Genome& genome);
    // The first day's founders join now, as that day's top-up would bring them (its first
    // draws, born on that day), so that the field shows them before the day's turns; that
    // day's top-up then finds nothing to add. Returns how many joined. REQUIRES: not empty.
    int foundersNow();

    // The settings of the CSV's genotype groups and MODES columns. A persistence filter other
    // than the record's starts the MODES columns afresh.
    void setGroupDistance(std::uint32_t distance);
    void setPersistence(std::int64_t days);
    // Keeps the ancestry of every division from now on (the line of descent), or none.
    void keepAncestry(bool keep);
    // The threads of the world's days (Sim::setThreads), kept for the worlds that start or
    // load later; 0 is auto (autoThreads of the world's parameters). Not part of the run:
    // every row, snapshot and hash is the same on any number. 1 unless set.
    void setThreads(int n);
    // The threads the world runs on now: 1 while empty.
    int getThreads() const;

    // One day, the late genome first when its day has come, then what the environment does
    // on the world's date (applyEnvironmentDay). Fails, with the world as it was, on the
    // world's last date and when the late genome or the environment's genomes find no free
    // cell.
    Error day();
    // Whether the day just run ends with a row.
    bool rowDue() const { return record.done % every == 0; }
    // The row at the world's day, since the last one; the row mark goes on to it. Each row
    // once: its phenotypes and MODES columns take the record on.
    Row row();
    // The row a row now would be, measured on a copy of the record: the run's rows go on
    // as if it had never been asked for.
    Row peekRow() const;
    static std::string header() { return csvHeader(); }

    // The snapshot's bytes: the world and the lab's section (with getEnd as its end), which
    // counts the CSV so far as csvBytes bytes whose checksum (csvChecksum) is csvSum. Fails
    // when the lab's section is larger than a snapshot holds and when compression runs out of
    // memory.
    Error save(std::uint64_t csvBytes, std::uint32_t csvSum, SnapshotCompression compression,
               std::vector<unsigned char>& bytes);

    // Another run of this world as it stands, through the snapshot's bytes, with a generator
    // of its own: looking at the copy changes nothing here. Founders that foundersNow brought
    // are born on the copy's day. Fails as load does, and when compression runs out of
    // memory. REQUIRES: not empty.
    Error copyTo(LabRun& other) const;

    // REQUIRES for each: not empty.
    Sim& getSim() { return *world; }
    const Sim& getSim() const { return *world; }
    const Config& getConfig() const { return *parameters; }
    // The lab's record: seed, command, days done, the run's end, the state.
    LabSnapshot& getRecord() { return record; }
    const LabSnapshot& getRecord() const { return record; }
    LabState& getState() { return record.state; }
    const LabState& getState() const { return record.state; }
    // Whether the run has an environment, and its hash (LoadedEnvironment::hash).
    bool hasEnvironment() const { return record.environmental; }
    const std::string& environmentHash() const { return record.environmentHash; }
    // Days the run has simulated, counted from the world's first.
    std::int64_t getDone() const { return record.done; }

private:
    // Listens to the world and sets the days the run counts from.
    void attach();
    void clear();

    std::unique_ptr<Config> parameters;
    LabSnapshot record;
    std::unique_ptr<LabObserver> observer;
    std::unique_ptr<Sim> world;
    std::int64_t every = 100;
    std::int64_t lateDay = 0;  // 0: no late genome
    Genome lateGenome;
    int threads = 1;  // as set; 0 for auto
};

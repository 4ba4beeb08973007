// The lab's run of one world, day by day (labrun.h).
#include "lab/core/labrun.h"

#ifndef __EMSCRIPTEN__
#include <sched.h>

#include <thread>
#endif

#include "base/graphics_error.h"
#include "lab/core/parameters.h"
#include "world/configcheck.h"
#include "world/sim.h"

int autoThreads(const Config& config, int cores) {
    if (std::int64_t{config.width} * config.height < kAutoThreadedCells) return 1;
#ifdef __EMSCRIPTEN__
    (void)cores;
    return 1;
#else
    if (cores <= 0) {
        cpu_set_t set;
        cores = sched_getaffinity(0, sizeof set, &set) == 0
                    ? CPU_COUNT(&set)
                    : static_cast<int>(std::thread::hardware_concurrency());
    }
    return cores < kAutoLeastCores ? 1 : std::min(cores, kAutoThreads);
#endif
}

Error parseThreads(const std::string& option, const std::string& text, int& threads) {
    if (text == "auto") {
        threads = 0;
        return {};
    }
    std::int64_t n = 0;
    if (parseWholeOption(option, text, 1, kMaxWorldThreads, n))
        return Error(option + " " + text + ": give a whole number from 1 to " +
                     std::to_string(kMaxWorldThreads) + ", or auto");
    threads = static_cast<int>(n);
    return {};
}

LabRun::LabRun() = default;

LabRun::~LabRun() {
    clear();
}

void LabRun::clear() {
    world.reset();
    observer.reset();
    record = LabSnapshot{};
    parameters.reset();
    lateDay = 0;
    lateGenome.clear();
}

void LabRun::attach() {
    LabState& state = record.state;
    observer = std::make_unique<LabObserver>(state);
    world->setObserver(observer.get());
    forgetExecutedMaps(state);
    state.firstDay = world->getDate() - record.done;
    world->setThreads(threads == 0 ? autoThreads(*parameters) : threads);
}

void LabRun::setThreads(int n) {
    threads = std::max(n, 0);
    if (world) world->setThreads(threads == 0 ? autoThreads(*parameters) : threads);
}

int LabRun::getThreads() const {
    return world ? world->getThreads() : 1;
}

Error LabRun::start(const Config& config, std::uint32_t seed, const Genome& founder, bool ancestry,
                    const LoadedEnvironment* environment) {
    clear();
    const std::string refused = checkConfig(config);
    if (!refused.empty()) return Error(refused);
    if (founder.size() > static_cast<std::size_t>(config.genomeLength))
        return Error("a genome of " + std::to_string(founder.size()) +
                     " bytes is longer than the world's genome length " +
                     std::to_string(config.genomeLength));
    const std::size_t cells = static_cast<std::size_t>(config.width) * config.height;
    if (environment != nullptr &&
        ((!environment->weights.empty() && environment->weights.size() != cells) ||
         (!environment->barriers.empty() && environment->barriers.size() != cells)))
        return Error("the environment was made for a field of another size");
    parameters = std::make_unique<Config>(config);
    world = std::make_unique<Sim>(parameters.get(), seed);
    record.seed = seed;
    if (environment != nullptr) {
        layTerrain(*world, environment->weights, environment->barriers);
        record.environmental = true;
        record.environment = environment->environment;
        record.environmentHash = environment->hash;
    }
    attach();
    LabState& state = record.state;
    state.day = world->getDate();
    if (ancestry) ::keepAncestry(*world, state);
    if (!founder.empty()) joinGenome(*world, parameters.get(), founder);
    state.lastRow = markOf(*world, state);
    return {};
}

Error LabRun::load(const unsigned char* data, std::size_t size) {
    clear();
    LoadedRun loaded;
    if (Error e = decodeLabRun(data, size, loaded)) return e;
    adopt(std::move(loaded));
    return {};
}

void LabRun::adopt(LoadedRun&& loaded) {
    clear();
    parameters = std::move(loaded.config);
    record = std::move(loaded.lab);
    world = std::move(loaded.sim);
    attach();
}

Error LabRun::setLateGenome(std::int64_t day, const Genome& genome) {
    if (genome.size() > static_cast<std::size_t>(parameters->genomeLength))
        return Error("a genome of " + std::to_string(genome.size()) +
                     " bytes is longer than the world's genome length " +
                     std::to_string(parameters->genomeLength));
    lateDay = day;
    lateGenome = genome;
    return {};
}

bool LabRun::lateGenomeDue() const {
    return lateDay > 0 && world != nullptr && world->getDate() == lateDay;
}

Error LabRun::join(const Genome& genome) {
    if (genome.empty()) return Error("a genome has one byte or more");
    if (genome.size() > static_cast<std::size_t>(parameters->genomeLength))
        return Error("a genome of " + std::to_string(genome.size()) +
                     " bytes is longer than the world's genome length " +
                     std::to_string(parameters->genomeLength));
    if (!joinGenome(*world, parameters.get(), genome)) return Error("the field has no free cell");
    return {};
}

int LabRun::foundersNow() {
    LabState& state = record.state;
    state.day = world->getDate() + 1;
    // What the environment does on this day comes before its top-up, as in day(), which
    // finds it done: its events are spent and its schedules give the same values again.
    if (record.environmental) applyEnvironmentDay(*world, *parameters, record.environment);
    const int founders = topUpPopulation(*world, parameters.get());
    state.topUps += founders;
    state.day = world->getDate();
    return founders;
}

void LabRun::setGroupDistance(std::uint32_t distance) {
    record.state.groupDistance = distance;
}

void LabRun::setPersistence(std::int64_t days) {
    LabState& state = record.state;
    if (days == state.persistence) return;
    state.persistence = days;
    state.modes = ModesTracker{};
    state.filter = PersistenceFilter{};
}

void LabRun::keepAncestry(bool keep) {
    if (keep)
        ::keepAncestry(*world, record.state);
    else
        dropAncestry(record.state);
}

Error LabRun::day() {
    if (lateGenomeDue() && !joinGenome(*world, parameters.get(), lateGenome))
        return Error("no free cell on day " + std::to_string(lateDay));
    if (lateGenomeDue()) {
        // Joined: the day may still fail, and the world goes on without a second one.
        lateDay = 0;
        lateGenome.clear();
    }
    try {
        if (record.environmental) {
            world->requireNextDay();
            // Those the environment removes die on the day to come, as its founders are born.
            record.state.day = world->getDate() + 1;
            if (!applyEnvironmentDay(*world, *parameters, record.environment))
                return Error("no free cell for the genomes of day " +
                             std::to_string(world->getDate()));
        }
        simulateLabDay(*world, parameters.get(), record.state);
    } catch (const GraphicsError& e) {
        // The world's last date, or the genealogy tree's depth limit.
        return Error(e.getMessage());
    }
    ++record.done;
    return {};
}

Row LabRun::row() {
    LabState& state = record.state;
    Row r = measureRow(*world, state, state.lastRow);
    state.lastRow = markOf(*world, state);
    if (record.environmental)
        r.environment = environmentLabel(record.environment, world->getDate() - 1);
    return r;
}

Row LabRun::peekRow() const {
    LabState copy = record.state;
    Row r = measureRow(*world, copy, copy.lastRow);
    if (record.environmental)
        r.environment = environmentLabel(record.environment, world->getDate() - 1);
    return r;
}

Error LabRun::save(std::uint64_t csvBytes, std::uint32_t csvSum, SnapshotCompression compression,
                   std::vector<unsigned char>& bytes) {
    record.csvBytes = csvBytes;
    record.csvChecksum = csvSum;
    record.end = getEnd();
    const std::vector<unsigned char> section = encodeLabSection(record, *world);
    if (section.size() > kMaxToolSection)
        return Error("the lab's section is larger than a snapshot holds");
    bytes = encodeSnapshot(*world, *parameters, world->getRandom().getRandomState(), section,
                           compression);
    if (bytes.empty()) return Error("out of memory while compressing the snapshot");
    return {};
}

Error LabRun::copyTo(LabRun& other) const {
    LabSnapshot lab = record;
    lab.end = getEnd();
    // A snapshot's records are of days gone by: the founders of today's top-up, born
    // tomorrow, are born today in the copy.
    const std::int64_t today = world->getDate();
    for (auto& [member, r] : lab.state.members) r.born = std::min(r.born, today);
    for (auto& [serial, r] : lab.state.ancestry) r.born = std::min(r.born, today);
    const std::vector<unsigned char> bytes =
        encodeSnapshot(*world, *parameters, world->getRandom().getRandomState(),
                       encodeLabSection(lab, *world), SnapshotCompression::none);
    if (bytes.empty()) return Error("out of memory while copying the world");
    return other.load(bytes.data(), bytes.size());
}

#include "world/sim.h"

#include <algorithm>
#include <iterator>

#include "base/graphics_error.h"
#include "creatures/bacteria.h"
#include "world/crew.h"

Config defaultConfig() {
    Config config;
    config.width = 100;
    config.height = 75;
    config.initialFood = 240000;
    config.foodGrowthStride = 50;
    config.foodSpreadInterval = 4;
    config.minPopulation = 50;
    config.genomeLength = 256;
    config.initialEnergy = 64;
    config.maxEnergy = 255;
    config.thinkSteps = 32;
    config.foodEnergy = 4;
    config.reproduceEnergy = 96;
    config.reproduceCost = 32;
    config.mutations = 4;
    return config;
}

Sim::Sim(const Config* config, std::uint32_t seed)
    : random(seed),
      date(1),
      numCritters(0),
      field(config, random),
      population(config, pools),
      colorSim(config, random, pools),
      observer(nullptr) {}

Sim::Sim(const Config* config, Field::Unfilled unfilled)
    : date(1),
      numCritters(0),
      field(config, random, unfilled),
      population(config, pools),
      colorSim(config, random, pools),
      observer(nullptr) {}

Sim::~Sim() {
    // The colour map and the tree release their molecules and members themselves; the
    // critters are ours.
    for (Critter* critter : critters) delete critter;
}

void Sim::add(Critter* critter) {
    critter->setSim(this);
    critters.pushFront(critter);
    field.add(critter);
    colorSim.add(critter);
    population.add(critter);
    ++numCritters;
    if (observer != nullptr) observer->founded(*critter);
}

void Sim::add(Critter* critter, Critter* parent) {
    critter->setSim(this);
    critters.pushFront(critter);
    field.add(critter);
    colorSim.add(critter, parent);
    population.add(critter, parent);
    ++numCritters;
    if (observer != nullptr) observer->born(*critter, *parent);
}

void CritterList::pushFront(Critter* critter) {
    if (head == 0) {
        // Room at the front for as many again as there are entries, so that a world that
        // grows by births moves its entries a logarithmic number of times.
        const std::size_t room = std::max<std::size_t>(16, entries());
        slots.insert(slots.begin(), room, nullptr);
        head = room;
    }
    slots[--head] = critter;
    ++count;
}

void CritterList::pushBack(Critter* critter) {
    slots.push_back(critter);
    ++count;
    // Every entry is one place further from the back.
    if (emptiedFrom != 0) ++emptiedFrom;
}

void CritterList::closeUpFrom() {
    const auto from = slots.end() - static_cast<std::ptrdiff_t>(emptiedFrom);
    slots.erase(std::remove(from, slots.end(), nullptr), slots.end());
    emptiedFrom = 0;
}

// The walk meets critters scattered over memory, and a turn jumps about the first 256 bytes
// of its genome. While one critter takes its turn the walk asks for what the coming turns
// will read, each stage three turns before it is needed: the critter six ahead, and the
// genome and the cells around the critter three ahead. On a large field one turn's notice
// is too short for memory to answer; on the default field the distance makes no difference.
// Inlined by force: a prefetch changes nothing the compiler can see, so a call that only
// prefetches would be dropped as useless.
[[gnu::always_inline]] inline void Sim::prefetchAhead(std::size_t place) const {
    if (place <= 3) return;
    // Entries ahead of the walk are never empty.
    const Critter* coming = critters.fromBack(place - 3);
    const Genome& genome = coming->getGenome();
    const std::size_t reach = std::min<std::size_t>(genome.size(), 256);
    for (std::size_t offset = 0; offset < reach; offset += 64)
        __builtin_prefetch(genome.data() + offset);
    field.prefetchAround(coming->getX(), coming->getY());
    if (place <= 6) return;
    const Critter* later = critters.fromBack(place - 6);
    // Every line the critter spans: its block starts on any 16-byte boundary, so a critter
    // of 104 bytes may touch three lines. Addresses no more than a line apart, from its first
    // byte to its last, fall in each of them.
    const char* block = reinterpret_cast<const char*>(later);
    for (std::size_t offset = 0; offset < sizeof(Critter); offset += 64)
        __builtin_prefetch(block + offset);
    __builtin_prefetch(block + sizeof(Critter) - 1);
}

void Sim::append(Critter* critter) {
    critter->setSim(this);
    critters.pushBack(critter);
    field.add(critter);
    ++numCritters;
}

void Sim::requireNextDay() const {
    if (date == kLastDate) throw GraphicsError("Reached the last day the world counts.");
}

[[gnu::always_inline]] inline void Sim::bury(std::size_t place, Critter* critter) {
    if (observer != nullptr) observer->died(*critter);
    critters.emptyAt(place);
    field.remove(critter);
    colorSim.remove(critter);
    population.remove(critter);
    delete critter;
    --numCritters;
}

void Sim::update() {
#if defined(PONDMICE_WORLD_THREADS)
    if (crew != nullptr) {
        crewDay();
        return;
    }
#endif
    day([](Critter* critter) { return critter->update(); });
}

void Sim::update(TurnTaker& taker) {
    day([&taker](Critter* critter) { return taker.takeTurn(*critter); });
}

template <typename TakeTurn>
void Sim::day(TakeTurn&& take) {
    requireNextDay();
    ++date;
    field.update();
    // Entries a day cut short by a throw left empty. The walk holds no object to clean up
    // after a throw, so that where exceptions are emulated (WebAssembly) its calls stay
    // plain calls.
    critters.closeUp();
    // Children are inserted at the front, behind the walk, so they first act tomorrow; the
    // walk counts its place from the back, which they leave where it is.
    for (std::size_t place = critters.entries(); place > 0; --place) {
        Critter* critter = critters.fromBack(place);
        prefetchAhead(place);
        // Below zero counts as dead too: a negative foodEnergy or initialEnergy could
        // otherwise make a critter that never dies.
        if (critter->getEnergy() <= 0) {
            bury(place, critter);
        } else {
            instructionsRun += static_cast<std::uint64_t>(take(critter));
            ++turnsTaken;
        }
    }
    critters.closeUp();
}

#if defined(PONDMICE_WORLD_THREADS)

void Sim::setThreads(int n) {
    if (n == getThreads() && (crew == nullptr || !crew->plansFirst())) return;
    crew.reset();
    if (n > 1) crew = std::make_unique<Crew>(n);
}

void Sim::setThreadsPlanningFirst(int n) {
    crew.reset();
    if (n > 1) crew = std::make_unique<Crew>(n, true);
}

int Sim::getThreads() const {
    return crew == nullptr ? 1 : crew->threads();
}

CrewCounts Sim::getCrewCounts() const {
    return crew == nullptr ? CrewCounts{} : crew->counts();
}

namespace {

constexpr std::size_t kTurnsAhead = 24;

// Closes the crew's day however the walk ends, at the position it reached.
struct ClosedAtEnd {
    Crew& crew;
    const std::size_t& reached;
    ~ClosedAtEnd() { crew.close(reached); }
};

}  // namespace

// The walk of day() on the calling thread, in the same order and with the same calls, but
// each turn's thinking taken from the crew's plan when its looks still hold.
void Sim::crewDay() {
    requireNextDay();
    ++date;
    field.update();
    critters.closeUp();
    const std::size_t entries = critters.entries();
    Critter** order = crew->begin(entries, field.getWidth(), field.getHeight());
    for (std::size_t k = 0; k < entries; ++k) order[k] = critters.fromBack(entries - k);
    std::size_t k = 0;
    const ClosedAtEnd closer{*crew, k};
    crew->open();
    for (; k < entries; ++k) {
        Critter* critter = order[k];
        // What this thread reads and writes of the turn kTurnsAhead on, asked for further
        // ahead than prefetchAhead asks, since this thread's turns are shorter, and no more
        // than the turn needs: the fewer lines it asks for, the more turns' lines are on their
        // way at once. Nothing of a turn a helper carries out but the stamps it is checked by;
        // for one planned, a move or a division, the part of the critter a turn writes and the
        // cells around it; for one not planned, the critter. The looks a plan read are read
        // again only when the stamps say they may have changed.
        if (k + kTurnsAhead < entries) {
            const Crew::Turn coming = crew->peek(k + kTurnsAhead);
            if (!coming.carried) {
                // For writing: a helper has read the critter, and this thread writes it.
                const Critter* later = order[k + kTurnsAhead];
                __builtin_prefetch(later->turnStateFirst(), 1);
                __builtin_prefetch(later->turnStateLast(), 1);
                if (coming.plan != nullptr) field.prefetchAround(coming.plan->x, coming.plan->y);
            }
        }
        const Crew::Turn turn = crew->take(k);
        const TurnPlan* plan = turn.plan;
        if (turn.carried) {
            // Neither thinking nor eating changes a look, and the critter was alive when
            // its turn was planned.
            const bool held = crew->quietAround(k) || critter->planHolds(*plan);
            crew->countCarried(held);
            if (held) {
                instructionsRun += static_cast<std::uint64_t>(plan->ran);
                ++turnsTaken;
                continue;
            }
            crew->undo(k);
            plan = nullptr;
        }
        // A look changes only where a critter leaves or enters a cell.
        const int x = critter->getX();
        const int y = critter->getY();
        if (critter->getEnergy() <= 0) {
            bury(entries - k, critter);
            crew->changed(x, y, k);
            continue;
        }
        int ran;
        if (plan != nullptr && (crew->quietAround(k) || critter->planHolds(*plan))) {
            ran = critter->carryOut(*plan);
            crew->countUsed();
        } else {
            if (plan != nullptr) crew->countRedone();
            ran = critter->update();
        }
        if (critter->getX() != x || critter->getY() != y) {
            crew->changed(x, y, k);
            crew->changed(critter->getX(), critter->getY(), k);
        }
        instructionsRun += static_cast<std::uint64_t>(ran);
        ++turnsTaken;
    }
    critters.closeUp();
}

#else

void Sim::setThreads(int) {}

void Sim::setThreadsPlanningFirst(int) {}

int Sim::getThreads() const {
    return 1;
}

CrewCounts Sim::getCrewCounts() const {
    return {};
}

#endif

int topUpPopulation(Sim& sim, const Config* config) {
    int added = 0;
    for (int n = sim.getNumCritters(); n < config->minPopulation; ++n) {
        sim.add(Critter::makeIn<Bacteria>(sim.getPools(), config, sim.getRandom()));
        ++added;
    }
    return added;
}

int simulateDay(Sim& sim, const Config* config) {
    sim.requireNextDay();
    const int added = topUpPopulation(sim, config);
    sim.update();
    return added;
}

int Sim::removeWhere(const std::function<bool(const Critter&)>& pick) {
    critters.closeUp();
    int removed = 0;
    for (std::size_t place = critters.entries(); place > 0; --place) {
        Critter* critter = critters.fromBack(place);
        if (pick(*critter)) {
            bury(place, critter);
            ++removed;
        }
    }
    critters.closeUp();
    return removed;
}

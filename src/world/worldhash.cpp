#include "world/worldhash.h"

// Header-only: nothing to link, on every platform the world builds for.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "creatures/critter.h"
#include "world/random.h"
#include "world/sim.h"

namespace {

// Feeds little-endian integers, every one in eight bytes, and raw bytes to one streaming
// hash.
class Hasher {
public:
    Hasher() : state(XXH3_createState()) { XXH3_64bits_reset(state); }
    ~Hasher() { XXH3_freeState(state); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void u64(std::uint64_t v) {
        unsigned char bytes[8];
        putLe64(bytes, v);
        raw(bytes, sizeof bytes);
    }
    // A signed number, sign-extended to eight bytes.
    void signed64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    // A float's 32 bits, widened to eight bytes.
    void floatBits64(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void raw(const void* data, std::size_t size) { XXH3_64bits_update(state, data, size); }
    std::uint64_t digest() const { return XXH3_64bits_digest(state); }

private:
    XXH3_state_t* state;
};

}  // namespace

std::uint64_t hashWorld(const Sim& sim) {
    Hasher h;
    h.signed64(sim.getDate());
    h.u64(sim.getRandom().randomDrawCount());

    const Field& field = sim.getField();
    h.signed64(field.getWidth());
    h.signed64(field.getHeight());
    h.signed64(field.getSpreadCounter());
    std::vector<unsigned char> food;
    food.reserve(static_cast<std::size_t>(field.getWidth()) * field.getHeight());
    for (int y = 0; y < field.getHeight(); ++y)
        for (int x = 0; x < field.getWidth(); ++x)
            food.push_back(static_cast<unsigned char>(field.getFood(x, y)));
    h.raw(food.data(), food.size());

    // Critters are named by their place in the list, which the tree walk below refers to.
    std::unordered_map<const Critter*, std::int64_t> place;
    h.signed64(sim.getNumCritters());
    std::int64_t index = 0;
    for (const Critter* critter : sim.getCritters()) {
        place[critter] = index++;
        h.signed64(critter->getAppearance());
        h.signed64(critter->getX());
        h.signed64(critter->getY());
        h.signed64(critter->getDirection());
        h.signed64(critter->getEnergy());
        for (int r = 0; r < 4; ++r) h.signed64(critter->getReg(r));
        h.u64(critter->getProgramCounter());
        h.u64(critter->getGenome().size());
        h.raw(critter->getGenome().data(), critter->getGenome().size());
        const Molecule* molecule = critter->getMolecule();
        h.signed64(molecule != nullptr);
        if (molecule != nullptr) {
            h.floatBits64(molecule->getX());
            h.floatBits64(molecule->getY());
            h.floatBits64(molecule->getRed());
            h.floatBits64(molecule->getGreen());
            h.floatBits64(molecule->getBlue());
        }
    }

    // The tree in preorder, founders and children in their own order; no recursion, since a
    // lineage can make a deep tree.
    const auto& founders = sim.getPopulation().getFounders();
    h.u64(founders.size());
    forEachMemberPreorder(sim.getPopulation(), [&](const Member& m) {
        h.u64(m.getDepth());
        const auto found = m.getCritter() ? place.find(m.getCritter()) : place.end();
        h.signed64(found == place.end() ? -1 : found->second);
        h.u64(m.childList().size());
        return true;
    });
    return h.digest();
}

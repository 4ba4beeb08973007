// The colour map: colours from positions, colours as shown, and placing founders and
// children with their draws.
#include "lineage/colorsim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "creatures/critter.h"
#include "support/world_support.h"

TEST(Molecule, ColourFromPositionAndAsShown) {
    struct Case {
        const char* name;
        float x, y;
        float red, green, blue;
        int energy;
        int r, g, b;
    };
    const Case cases[] = {
        {"centre, full energy", 0.5f, 0.5f, 1, 1, 1, 255, 254, 254, 254},
        {"centre, energy 64", 0.5f, 0.5f, 1, 1, 1, 64, 111, 111, 111},
        {"right rim: violet", 1.0f, 0.5f, 0.5f, 0, 1, 255, 158, 63, 254},
        {"left rim: yellow-green", 0.0f, 0.5f, 0.5f, 1, 0, 255, 158, 254, 63},
        {"bottom rim: cyan", 0.5f, 1.0f, 0, 1, 1, 255, 63, 254, 254},
        {"top rim: red", 0.5f, 0.0f, 1, 0, 0, 255, 254, 63, 63},
        {"halfway right", 0.75f, 0.5f, 0.75f, 0.5f, 1, 64, 99, 87, 111},
        {"no energy is grey", 0.75f, 0.5f, 0.75f, 0.5f, 1, 0, 63, 63, 63},
    };
    for (const Case& c : cases) {
        Critter critter(0, 0, 0, c.energy, Genome{0x08}, nullptr);
        Molecule m(nullptr, &critter);
        m.setPos(c.x, c.y);
        EXPECT_FLOAT_EQ(m.getRed(), c.red) << c.name;
        EXPECT_FLOAT_EQ(m.getGreen(), c.green) << c.name;
        EXPECT_FLOAT_EQ(m.getBlue(), c.blue) << c.name;
        EXPECT_EQ(m.getR(), c.r) << c.name;
        EXPECT_EQ(m.getG(), c.g) << c.name;
        EXPECT_EQ(m.getB(), c.b) << c.name;
    }
}

TEST(Molecule, ShownValuesWrapModulo256ForLargeEnergies) {
    Critter critter(0, 0, 0, 300, Genome{0x08}, nullptr);
    Molecule m(nullptr, &critter);
    m.setPos(0.5f, 0.5f);
    EXPECT_EQ(m.getR(), (63 + 225) % 256);
}

class Map : public ::testing::Test {
protected:
    Critter* critter() {
        critters.push_back(std::make_unique<Critter>(0, 0, 0, 100, Genome{0x08}, nullptr));
        return critters.back().get();
    }
    Pools pools;
    Random random{1};
    std::vector<std::unique_ptr<Critter>> critters;
    ColorSim map{nullptr, random, pools};
};

TEST_F(Map, AFounderDrawsPairsUntilOneLiesInTheDisc) {
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        // Predict the attempts from the draws: x first, a pair discarded whole.
        Random predicted(seed);
        int attempts = 0;
        float x, y;
        do {
            ++attempts;
            x = static_cast<float>(predicted.nextRandom()) / 32768.0f;
            y = static_cast<float>(predicted.nextRandom()) / 32768.0f;
        } while ((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5) > 0.25);
        random.seedRandom(seed);
        Critter* c = critter();
        EXPECT_EQ(drawsOf(random, [&] { map.add(c); }), 2u * attempts) << "seed " << seed;
        ASSERT_NE(c->getMolecule(), nullptr);
        EXPECT_EQ(c->getMolecule()->getX(), x);
        EXPECT_EQ(c->getMolecule()->getY(), y);
        EXPECT_EQ(c->getMolecule()->getCritter(), c);
        EXPECT_EQ(map.getMolecules().at(c), c->getMolecule());
    }
}

// A generator state whose next two draws are `first` and `second`. A draw is the top 15
// bits of the state after a step of the generator's congruence, so the state of the second
// draw is sought among those with its top bits whose step back gives the first.
RandomState drawingNext(std::uint64_t first, std::uint64_t second) {
    constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;
    constexpr std::uint64_t kIncrement = 1442695040888963407ULL;
    // The multiplier's inverse modulo 2^64, by Newton's iteration.
    std::uint64_t inverse = kMultiplier;
    for (int i = 0; i < 6; ++i) inverse *= 2 - kMultiplier * inverse;
    const auto back = [&](std::uint64_t state) { return (state - kIncrement) * inverse; };
    for (std::uint64_t low = 0; low < (1u << 24); ++low) {
        const std::uint64_t state = (second << 49) | low;
        if (back(state) >> 49 == first) return {back(back(state)), 0};
    }
    return {0, 0};
}

// A founder's point exactly on the rim lies in the disc; one just outside is drawn again.
TEST_F(Map, AFounderExactlyOnTheRimIsKept) {
    struct Case {
        const char* name;
        int x, y;  // the first two draws
        bool kept;
    };
    const Case cases[] = {
        {"top rim", 16384, 0, true},
        {"left rim", 0, 16384, true},
        {"just outside the left rim", 0, 16383, false},
        {"just inside the top rim", 16384, 1, true},
    };
    for (const Case& c : cases) {
        const RandomState state =
            drawingNext(static_cast<std::uint64_t>(c.x), static_cast<std::uint64_t>(c.y));
        Random check;
        check.setRandomState(state);
        ASSERT_EQ(check.nextRandom(), c.x) << c.name;
        ASSERT_EQ(check.nextRandom(), c.y) << c.name;

        random.setRandomState(state);
        Critter* founder = critter();
        const auto draws = drawsOf(random, [&] { map.add(founder); });
        const float x = founder->getMolecule()->getX();
        const float y = founder->getMolecule()->getY();
        const bool atFirstPair =
            x == static_cast<float>(c.x) / 32768.0f && y == static_cast<float>(c.y) / 32768.0f;
        EXPECT_EQ(atFirstPair, c.kept) << c.name;
        EXPECT_EQ(draws == 2u, c.kept) << c.name << ": " << draws << " draws";
        EXPECT_LE((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5), 0.25) << c.name;
    }
}

TEST_F(Map, AChildLiesAtDistance003AndInsideTheDiscEvenFromTheRim) {
    for (float px : {0.5f, 1.0f, 0.0f, 0.9f}) {
        Critter* parent = critter();
        map.add(parent);
        parent->getMolecule()->setPos(px, 0.5f);
        for (std::uint32_t seed = 1; seed <= 30; ++seed) {
            random.seedRandom(seed);
            Critter* child = critter();
            const auto draws = drawsOf(random, [&] { map.add(child, parent); });
            const float x = child->getMolecule()->getX();
            const float y = child->getMolecule()->getY();
            EXPECT_NEAR(std::hypot(x - px, y - 0.5f), 0.03, 1e-6) << px << " seed " << seed;
            EXPECT_LE((x - 0.5) * (x - 0.5) + (y - 0.5) * (y - 0.5), 0.25) << px;
            if (px == 0.5f) {
                EXPECT_EQ(draws, 1u) << "from the centre every direction fits";
            }
        }
    }
}

TEST_F(Map, TheFirstChildAngleIsTheFirstDraw) {
    Critter* parent = critter();
    map.add(parent);
    parent->getMolecule()->setPos(0.5f, 0.5f);
    Random predicted(8);
    const float angle = static_cast<float>(predicted.nextRandom() / 32768.0 * 6.28318530718);
    random.seedRandom(8);
    Critter* child = critter();
    map.add(child, parent);
    EXPECT_EQ(child->getMolecule()->getX(),
              static_cast<float>(0.5f + 0.03 * std::cos(static_cast<double>(angle))));
    EXPECT_EQ(child->getMolecule()->getY(),
              static_cast<float>(0.5f + 0.03 * std::sin(static_cast<double>(angle))));
}

TEST_F(Map, RemoveUnlinksAndForgets) {
    Critter* a = critter();
    Critter* b = critter();
    map.add(a);
    map.add(b);
    map.remove(a);
    EXPECT_EQ(a->getMolecule(), nullptr);
    EXPECT_EQ(map.getMolecules().count(a), 0u);
    EXPECT_EQ(map.getMolecules().size(), 1u);
}

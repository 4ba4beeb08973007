// The parameter ranges: every field's bounds and the record's invariants, each with its
// message, and worlds at the corners of the ranges that run without overflow or a hang.
#include "world/configcheck.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/world_support.h"
#include "world/invariants.h"

namespace {

struct Case {
    const char* name;
    std::function<void(Config&)> change;
    const char* message;  // "" when the record is accepted
};

}  // namespace

TEST(ConfigCheck, EveryFieldItsRangeAndTheInvariants) {
    const Case cases[] = {
        {"the defaults", [](Config&) {}, ""},
        {"width 0", [](Config& c) { c.width = 0; }, "width 0 is out of range: allowed 1 to 16384"},
        {"width past the side limit", [](Config& c) { c.width = 16385; },
         "width 16385 is out of range: allowed 1 to 16384"},
        {"height negative", [](Config& c) { c.height = -3; },
         "height -3 is out of range: allowed 1 to 16384"},
        // 46341 squared no longer fits a signed 32-bit int.
        {"a 46341 by 46341 field", [](Config& c) { c.width = c.height = 46341; },
         "width 46341 is out of range: allowed 1 to 16384"},
        {"too many cells", [](Config& c) { c.width = c.height = 8192; },
         "height 8192 is out of range: allowed 1 to 2048 (width x height at most 16777216)"},
        {"exactly the cell limit",
         [](Config& c) {
             c.width = 16384;
             c.height = 1024;
         },
         ""},
        {"initialFood negative", [](Config& c) { c.initialFood = -1; },
         "initialFood -1 is out of range: allowed 0 to 1000000000"},
        {"initialFood past a few seconds of scattering",
         [](Config& c) { c.initialFood = 1000000001; },
         "initialFood 1000000001 is out of range: allowed 0 to 1000000000"},
        // A stride of 0 never advances the growth pass.
        {"foodGrowthStride 0", [](Config& c) { c.foodGrowthStride = 0; },
         "foodGrowthStride 0 is out of range: allowed 1 to 1000000000"},
        {"foodGrowthStride larger than the field", [](Config& c) { c.foodGrowthStride = 1000000; },
         ""},
        {"foodSpreadInterval negative", [](Config& c) { c.foodSpreadInterval = -1; },
         "foodSpreadInterval -1 is out of range: allowed 0 to 1000000000"},
        // A fresh critter on a full field searches for a free cell for ever.
        {"minPopulation the cell count", [](Config& c) { c.minPopulation = 7500; },
         "minPopulation 7500 is out of range: allowed 0 to 7499 (one less than width x height)"},
        {"minPopulation one below the cell count", [](Config& c) { c.minPopulation = 7499; }, ""},
        {"minPopulation negative", [](Config& c) { c.minPopulation = -1; },
         "minPopulation -1 is out of range: allowed 0 to 16777215"},
        {"genomeLength 0", [](Config& c) { c.genomeLength = 0; },
         "genomeLength 0 is out of range: allowed 1 to 65536"},
        {"genomeLength huge", [](Config& c) { c.genomeLength = 65537; },
         "genomeLength 65537 is out of range: allowed 1 to 65536"},
        // energy + foodEnergy overflowed at the first meal.
        {"initialEnergy 2147483647", [](Config& c) { c.initialEnergy = 2147483647; },
         "initialEnergy 2147483647 is out of range: allowed 1 to 1000000000"},
        // A world whose critters are dead before their first turn was accepted.
        {"initialEnergy 0", [](Config& c) { c.initialEnergy = 0; },
         "initialEnergy 0 is out of range: allowed 1 to 1000000000"},
        {"maxEnergy negative", [](Config& c) { c.maxEnergy = -1; },
         "maxEnergy -1 is out of range: allowed 0 to 1000000000"},
        {"thinkSteps negative", [](Config& c) { c.thinkSteps = -1; },
         "thinkSteps -1 is out of range: allowed 0 to 65536"},
        {"foodEnergy below the limit", [](Config& c) { c.foodEnergy = -1000000001; },
         "foodEnergy -1000000001 is out of range: allowed -1000000000 to 1000000000"},
        {"foodEnergy negative within the limit", [](Config& c) { c.foodEnergy = -5; }, ""},
        {"reproduceEnergy below cost + 2", [](Config& c) { c.reproduceEnergy = 33; },
         "reproduceEnergy 33 is out of range: allowed 34 to 1000000000 (at least reproduceCost + "
         "2)"},
        {"reproduceEnergy exactly cost + 2", [](Config& c) { c.reproduceEnergy = 34; }, ""},
        {"reproduceCost negative", [](Config& c) { c.reproduceCost = -1; },
         "reproduceCost -1 is out of range: allowed 0 to 999999998"},
        {"mutations huge", [](Config& c) { c.mutations = 100000; },
         "mutations 100000 is out of range: allowed 0 to 65536"},
        {"the first wrong field is named",
         [](Config& c) {
             c.mutations = -1;
             c.width = 0;
         },
         "width 0 is out of range: allowed 1 to 16384"},
    };
    for (const Case& c : cases) {
        Config config = defaultConfig();
        c.change(config);
        EXPECT_EQ(checkConfig(config), c.message) << c.name;
    }
}

TEST(ConfigCheck, TheTableListsTheRecordInOrderAndAcceptsItsOwnBounds) {
    const auto& fields = configFields();
    const char* names[] = {"width",
                           "height",
                           "initialFood",
                           "foodGrowthStride",
                           "foodSpreadInterval",
                           "minPopulation",
                           "genomeLength",
                           "initialEnergy",
                           "maxEnergy",
                           "thinkSteps",
                           "foodEnergy",
                           "reproduceEnergy",
                           "reproduceCost",
                           "mutations"};
    for (int i = 0; i < kConfigFieldCount; ++i) EXPECT_STREQ(fields[i].name, names[i]) << i;
    // Each fixed bound alone, the other fields at their defaults, passes unless the bound
    // breaks one of the dependent rules.
    for (const ConfigField& f : fields) {
        for (std::int64_t bound : {f.min, f.max}) {
            Config config = defaultConfig();
            config.*f.member = static_cast<std::int32_t>(bound);
            const std::string message = checkConfig(config);
            if (!message.empty()) {
                EXPECT_NE(message.find('('), std::string::npos)
                    << f.name << " " << bound
                    << ": a plain range failure at its own bound: " << message;
            }
        }
    }
}

TEST(ConfigCheck, OtherNamesSpeakOfTheOptions) {
    std::array<std::string_view, kConfigFieldCount> options = {"--width",
                                                               "--height",
                                                               "--initial-food",
                                                               "--food-growth-stride",
                                                               "--food-spread-interval",
                                                               "--min-population",
                                                               "--genome-length",
                                                               "--initial-energy",
                                                               "--max-energy",
                                                               "--think-steps",
                                                               "--food-energy",
                                                               "--reproduce-energy",
                                                               "--reproduce-cost",
                                                               "--mutations"};
    Config config = defaultConfig();
    config.reproduceEnergy = 3;
    EXPECT_EQ(checkConfig(config, &options),
              "--reproduce-energy 3 is out of range: allowed 34 to 1000000000 (at least "
              "--reproduce-cost + 2)");
    config = defaultConfig();
    config.minPopulation = 20;
    config.width = 4;
    config.height = 5;
    EXPECT_EQ(checkConfig(config, &options),
              "--min-population 20 is out of range: allowed 0 to 19 (one less than --width x "
              "--height)");
}

TEST(ConfigCheck, WorldsAtTheCornersOfTheRangesRunWithoutOverflowOrHang) {
    // Under the sanitizer build any signed overflow here ends the test.
    struct Corner {
        const char* name;
        std::function<void(Config&)> change;
    };
    const Corner corners[] = {
        {"largest energies",
         [](Config& c) {
             c.initialEnergy = 1000000000;
             c.maxEnergy = 1000000000;
             c.foodEnergy = 1000000000;
             c.reproduceEnergy = 1000000000;
             c.reproduceCost = 0;
         }},
        {"most negative food energy",
         [](Config& c) {
             c.initialEnergy = 1000000000;
             c.foodEnergy = -1000000000;
         }},
        {"a full field but one cell",
         [](Config& c) {
             c.width = 3;
             c.height = 3;
             c.minPopulation = 8;
         }},
        {"a one-cell field",
         [](Config& c) {
             c.width = 1;
             c.height = 1;
             c.minPopulation = 0;
         }},
        {"widest stride and no spreading",
         [](Config& c) {
             c.foodGrowthStride = 1000000000;
             c.foodSpreadInterval = 1000000000;
         }},
        {"a one-byte genome, no thinking, many mutations",
         [](Config& c) {
             c.genomeLength = 1;
             c.thinkSteps = 0;
             c.mutations = 65536;
         }},
    };
    for (const Corner& corner : corners) {
        Config config = defaultConfig();
        config.width = 20;
        config.height = 15;
        config.initialFood = 4000;
        config.minPopulation = 10;
        corner.change(config);
        ASSERT_EQ(checkConfig(config), "") << corner.name;
        Sim sim(&config, 5);
        for (int day = 0; day < 200; ++day) simulateDay(sim, &config);
        EXPECT_EQ(checkInvariants(sim), "") << corner.name;
    }
}

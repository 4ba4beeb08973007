// The critter the world is made of: it reproduces by division with mutation.
#pragma once

#include "creatures/critter.h"

class Bacteria : public Critter {
public:
    using Critter::Critter;

    // With enough energy and a free cell ahead, steps forward and leaves a mutated child in
    // the cell it left, splitting the energy left after the cost. Leaves 1 in the
    // accumulator when a child was made, else 0.
    void reproduce() override;
    // Too little energy, or the cell ahead taken: the accumulator gets 0 and nothing else
    // changes.
    bool planFailedDivision(TurnPlan& plan) const override;
};

// The living genealogy tree written out: Newick for phylogenetics tools, and the standard
// phylogeny CSV of artificial-life tools. Both describe the same tree.
#pragma once

#include <string>

struct LabState;
class Sim;

// One line ending in ";". Every member of the tree is a node named "c" and its critter's
// serial number, its branch as long as the divisions between it and its parent member; an
// unnamed root joins the founders at length 0. A living critter is always a leaf: one that
// has descendants in the tree is also the internal node of the same name, with itself as
// a leaf of length 0 among its children. So the leaves are exactly the living critters.
std::string newickTree(const Sim& sim, const LabState& state);

// A header and one row a member, ids from 0 in a walk that puts every parent before its
// children (founders in the tree's order, each followed by its descendants):
// id, ancestor_list ("[none]" or "[id]"), origin_time (day of birth), destruction_time
// (day of death, "inf" while alive), depth (divisions since the founder), alive ("True" or
// "False"), serial (the critter's serial, as in the Newick names).
std::string phylogenyCsv(const Sim& sim, const LabState& state);

// The figures of one CSV row, computed from what the world exposes and the lab's totals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "creatures/critter.h"
#include "lab/core/labstate.h"
#include "lab/core/modes.h"

class Sim;

// The 64-bit hash under which genomes are told apart and named (XXH3 of the bytes).
std::uint64_t genomeHash(const Genome& genome);
// The hash as 16 hex digits.
std::string hashText(std::uint64_t hash);

// The figures of one row; the CSV's columns (csvColumns) take their values from it.
struct Row {
    std::int64_t day;
    int population;
    std::int64_t births;         // since the previous row
    std::int64_t deaths;         // since the previous row
    std::int64_t topUps;         // fresh critters of the top-up since the previous row
    std::int64_t food;           // units on the whole field
    double meanEnergy;           // 0 with no critter
    int maxEnergy;               // 0 with no critter
    std::uint64_t instructions;  // executed since the previous row
    std::size_t lineages;        // founders with living descendants
    std::size_t treeMembers;     // members of the genealogy tree, living and dead
    std::uint32_t greatestDepth;
    std::size_t distinctGenomes;
    std::size_t commonCount;   // carriers of the most common genome
    std::uint64_t commonHash;  // its hash; the smallest hash among equally common ones
    // Diversity. Branch lengths count divisions, as member depths do.
    std::uint64_t phylogeneticDiversity;  // the sum of the living tree's branch lengths
    bool hasAncestor;                     // the living have one common ancestor
    std::uint64_t ancestorSerial;         // the most recent one
    std::uint32_t ancestorDepth;
    std::int64_t ancestorAge;       // days since it appeared
    std::uint64_t ancestorChanges;  // times the ancestor became another critter
    double meanPairwiseDistance;    // over pairs of living critters, when there are two
    double genomeShannon;           // -sum p ln p over the genomes' shares of the living
    double genomeSimpson;           // 1 - sum p^2: two critters drawn differ in genome
    // And the same over standard-test phenotypes (phenotype.h).
    std::size_t distinctPhenotypes;
    double phenotypeShannon;
    double phenotypeSimpson;
    std::size_t genotypeGroups;  // single linkage at the state's group distance
    double groupShannon;         // over the groups' shares of the living
    // The two indices over ln(population), when two critters or more live.
    double groupEvenness;
    double phenotypeEvenness;
    // The MODES measures over the persistent set's phenotypes; not known while day - the
    // persistence filter is before the run's first day.
    ModesRow modes;
    // What the run's environment has in force (environmentLabel), empty without one.
    std::string environment;
};

// The row at the world's day. Tests the genomes no row has met yet (the state's phenotype
// cache) and takes the MODES measures on to this row (the state's tracker): each row once.
Row measureRow(const Sim& sim, LabState& state, const RowMark& since);
// The diversity columns of row (the other columns are left as they are), through the
// state's phenotype cache.
void measureDiversity(const Sim& sim, LabState& state, Row& row);
// The MODES columns of row, taking the state's tracker on to it.
void measureModes(const Sim& sim, LabState& state, Row& row);
// A phenotype: the program a genome has shown, the bytes of its genome at the offsets an
// executed map marks, with those offsets. Genomes that differ only in bytes never run have
// one phenotype.
std::uint64_t phenotypeHash(const Genome& genome, const std::vector<unsigned char>& executed);
// Shannon's index (natural log) and Simpson's (1 - sum of squared shares) of a population
// split into groups of these sizes; 0 for no one.
double shannonIndex(const std::vector<std::size_t>& groups);
double simpsonIndex(const std::vector<std::size_t>& groups);
RowMark markOf(const Sim& sim, const LabState& state);

// One field of a CSV row: a whole number (signed or not), a real written with `digits` digits
// after the point, a genome's hash (16 hex digits), words (never a comma or a quote), or
// nothing: an empty field, where what the
// column measures does not exist in the row. The row's text and a script's table of it come
// from these.
struct CsvValue {
    enum class Kind { empty, integer, natural, real, hash, text };
    Kind kind = Kind::empty;
    std::int64_t integer = 0;
    std::uint64_t natural = 0;  // and the hash
    double real = 0;
    int digits = 0;
    std::string text;
};
// The field as the CSV writes it.
std::string csvText(const CsvValue& value);

// A column of the CSV: its name, what its values are, what it means (empty for a column the
// guide's table tells of together with the one before it), and its value in a row.
struct CsvColumn {
    const char* name;
    const char* format;
    const char* meaning;
    CsvValue (*value)(const Row& row);
};
// The CSV's columns, in order: the header, every row and the guide's table are made of it.
const std::vector<CsvColumn>& csvColumns();
std::string csvHeader();
std::string csvLine(const Row& row);
// The guide's table of the columns (docs/lab.md), in Markdown: a line a column, or a few that share
// one meaning, with what their values are.
std::string csvColumnTable();

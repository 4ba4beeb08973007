#include "lab/lone.h"

#include <CLI/CLI.hpp>
#include <charconv>

#include "base/files.h"
#include "lab/commands/commands.h"
#include "lab/core/labsnapshot.h"
#include "world/sim.h"

namespace {

// A genome file holds two hex digits and a space a byte at most in any sane layout; this
// leaves room for comments of whitespace and stops a device of endless bytes.
constexpr std::uint64_t kMaxGenomeFile = std::uint64_t{64} << 20;

}  // namespace

Error readGenomeFile(const std::string& path, Genome& genome, const std::string& label) {
    std::vector<unsigned char> bytes;
    const std::string name = !label.empty() ? label : path == "-" ? "standard input" : path;
    if (Error e = readWholeFile(path, {kMaxGenomeFile, "The file is too large for a genome"}, bytes,
                                true))
        return e.within(name);
    if (Error e = parseHexGenome(std::string(bytes.begin(), bytes.end()), genome))
        return e.within(name);
    return {};
}

bool parseSerial(const std::string& text, std::uint64_t& serial) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == 'c') ++begin;
    if (begin == end) return false;
    const auto [at, fault] = std::from_chars(begin, end, serial);
    return fault == std::errc() && at == end;
}

Critter* critterWithSerial(const LoadedRun& run, std::uint64_t serial) {
    for (Critter* critter : run.sim->getCritters()) {
        const auto record = run.lab.state.members.find(critter->getMember());
        if (record != run.lab.state.members.end() && record->second.serial == serial)
            return critter;
    }
    return nullptr;
}

CLI::Option* addCritterSourceOptions(CLI::App* command, std::string& genomePath,
                                     std::string& loadPath, std::optional<std::string>& critter,
                                     const std::string& what) {
    auto* genome =
        command->add_option("GENOME", genomePath, "A genome in hex, - for standard input")
            ->check(nonEmptyPath());
    auto* load = command->add_option("--load", loadPath, "A snapshot holding the critter")
                     ->type_name("FILE")
                     ->check(nonEmptyPath())
                     ->excludes(genome);
    command->add_option("--critter", critter, "The serial number of the critter " + what)
        ->type_name("SERIAL")
        ->needs(load);
    return load;
}

Error loadCritter(const std::string& loadPath, const std::optional<std::string>& critterText,
                  const std::vector<std::optional<std::string>>& parameters, const char* verb,
                  LoadedRun& run, Critter*& critter, std::uint64_t& serial) {
    if (!critterText)
        return Error(std::string("--load needs --critter SERIAL, the critter to ") + verb);
    if (!parseSerial(*critterText, serial))
        return Error("--critter " + *critterText + " is not a serial number, as in c12");
    if (Error e = parametersWithLoad(parameters)) return e;
    if (Error e = loadLabRun(loadPath, run)) return e;
    critter = critterWithSerial(run, serial);
    if (critter == nullptr)
        return Error("--critter " + *critterText + ": no living critter of " + loadPath +
                     " has serial " + std::to_string(serial));
    return {};
}

std::unique_ptr<Sim> loneWorld(const Config* config, std::uint32_t seed, const Genome& genome) {
    auto sim = std::make_unique<Sim>(config, seed);
    addLoneFounder(*sim, config, genome);
    return sim;
}

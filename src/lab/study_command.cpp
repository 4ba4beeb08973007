// `pondmice-lab study plan|status|merge FILE`: a study's runs laid out for a job array,
// where they stand, and all their rows in one CSV with one manifest.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/files.h"
#include "lab/commands.h"
#include "lab/study.h"
#include "lab/version.h"
#include "world/configcheck.h"

namespace {

constexpr std::uint64_t kMaxManifestBytes = 16 << 20;

// The folders of path that are missing, made from the outside in.
Error makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        struct stat st;
        if (stat(part.c_str(), &st) != 0) {
            if (errno != ENOENT || mkdir(part.c_str(), 0777) != 0)
                return Error::system(part + ": " + std::strerror(errno), errno);
        } else if (!S_ISDIR(st.st_mode)) {
            return Error::system(part + ": not a folder", ENOTDIR);
        }
        if (slash == std::string::npos) return {};
    }
}

std::string planPath(const Study& study) {
    return study.runsDir + "/plan.tsv";
}

// The plan on disk must be this description's, or the array's indices mean other runs.
Error checkPlan(const Study& study, const std::string& plan) {
    std::vector<unsigned char> bytes;
    const std::string path = planPath(study);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return Error(path + " is missing: run pondmice-lab study plan " + study.file + " first");
    if (Error e = readWholeFile(path, {plan.size(), "It is not the plan of " + study.file}, bytes))
        return e.within(path);
    if (bytes.size() != plan.size() || !std::equal(bytes.begin(), bytes.end(), plan.begin()))
        return Error(path + " is not the plan of " + study.file +
                     " as it reads now: run pondmice-lab study plan again (when no run is under "
                     "way), or undo the change");
    return {};
}

int planStudy(const StudySettings& s, const Study& study, std::ostream& out, std::ostream& err) {
    const std::string plan = studyPlan(study);
    const std::string path = s.outPath.empty() ? planPath(study) : s.outPath;
    if (s.outPath.empty()) {
        if (Error e = makeFolders(study.runsDir)) {
            err << "pondmice-lab study plan: " << e.message() << "\n";
            return kFailed;
        }
    }
    if (Error e = writeWholeFile(path, plan)) {
        err << "pondmice-lab study plan: " << e.message() << "\n";
        return kFailed;
    }
    std::ostream& said = path == "-" ? err : out;
    said << "study " << study.name << ": " << study.runCount() << " runs ("
         << study.conditions.size() << " conditions x " << study.seeds.size() << " seeds) in "
         << path << "\n";
    if (s.outPath.empty())
        said << "  on Slurm:  sbatch --array=1-" << study.runCount() << " tools/study.sbatch "
             << path << "\n"
             << "  or:        parallel --joblog " << study.runsDir
             << "/parallel.log --resume-failed tools/study.sbatch " << path << " ::: {1.."
             << study.runCount() << "}\n";
    return kDone;
}

const char* stateName(RunState state) {
    switch (state) {
        case RunState::done:
            return "done";
        case RunState::running:
            return "running";
        case RunState::failed:
            return "failed";
        case RunState::missing:
            break;
    }
    return "missing";
}

int statusStudy(const StudySettings& s, const Study& study, std::ostream& out, std::ostream& err) {
    if (Error e = checkPlan(study, studyPlan(study))) {
        err << "pondmice-lab study status: " << e.message() << "\n";
        return kBadUsage;
    }
    const std::size_t n = study.runCount();
    std::vector<std::array<std::size_t, 4>> byCondition(study.conditions.size());
    std::array<std::size_t, 4> total{};
    std::ostringstream runs;
    std::size_t width = 9;
    for (const StudyCondition& c : study.conditions) width = std::max(width, c.name.size());
    for (std::size_t i = 1; i <= n; ++i) {
        const StudyRun run = studyRun(study, i);
        const RunCheck check = checkRun(study.runsDir + "/" + run.folder);
        const auto state = static_cast<std::size_t>(check.state);
        ++byCondition[(i - 1) / study.seeds.size()][state];
        ++total[state];
        if (check.state == RunState::done && !s.all) continue;
        runs << std::setw(7) << i << "  " << std::left << std::setw(static_cast<int>(width))
             << run.condition->name << std::right << std::setw(11) << run.seed << "  ";
        if (check.detail.empty())
            runs << stateName(check.state) << "\n";
        else
            runs << std::left << std::setw(8) << stateName(check.state) << std::right << "  "
                 << check.detail << "\n";
    }
    out << "study " << study.name << ": " << n << " runs, " << total[0] << " done, " << total[1]
        << " running, " << total[2] << " failed, " << total[3] << " missing\n\n";
    out << std::left << std::setw(static_cast<int>(width)) << "condition" << std::right
        << "      done   running    failed   missing\n";
    for (std::size_t c = 0; c < study.conditions.size(); ++c) {
        out << std::left << std::setw(static_cast<int>(width)) << study.conditions[c].name
            << std::right;
        for (std::size_t k = 0; k < 4; ++k) out << std::setw(10) << byCondition[c][k];
        out << "\n";
    }
    if (!runs.str().empty()) {
        out << "\n    run  " << std::left << std::setw(static_cast<int>(width)) << "condition"
            << std::right << "       seed  state\n"
            << runs.str();
    }
    out << std::flush;
    return out ? kDone : kFailed;
}

// What merging one run adds to the study's manifest.
struct MergedRun {
    double wallSeconds = 0;
    std::uint64_t outputBytes = 0;
};

// The run's manifest must be the planned run's: its seed and every parameter.
Error checkManifest(const Study& study, const StudyRun& run, const std::string& folder,
                    MergedRun& merged) {
    const std::string path = folder + "/" + runfiles::kManifest;
    std::vector<unsigned char> bytes;
    if (Error e = readWholeFile(path, {kMaxManifestBytes, "Too large for a run's manifest"}, bytes))
        return e.within(path);
    const nlohmann::json m = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    const std::string other = ": the folder holds a run of another study; run it again";
    if (m.is_discarded() || !m.is_object() || !m.contains("seed") || !m.contains("parameters"))
        return Error(path + " is not a manifest of pondmice-lab run");
    if (m["seed"] != run.seed)
        return Error(path + " is of seed " + m["seed"].dump() + ", the plan's is " +
                     std::to_string(run.seed) + other);
    const nlohmann::json& parameters = m["parameters"];
    if (!parameters.is_object()) return Error(path + " is not a manifest of pondmice-lab run");
    for (const ConfigField& f : configFields()) {
        const auto value = parameters.find(f.name);
        const std::int32_t planned = run.condition->config.*f.member;
        if (value == parameters.end() || *value != planned)
            return Error(path + " has " + f.name + " " +
                         (value == parameters.end() ? std::string("missing") : value->dump()) +
                         ", the condition " + run.condition->name + " has " +
                         std::to_string(planned) + other);
    }
    if (m.contains("wall_time_s") && m["wall_time_s"].is_number())
        merged.wallSeconds = m["wall_time_s"].get<double>();
    // The outputs are named from the runs' folder, where the run was started; the snapshot
    // counts too.
    std::vector<std::string> files = {folder + "/" + runfiles::kSnapshot, path};
    if (m.contains("outputs") && m["outputs"].is_object())
        for (const auto& [key, name] : m["outputs"].items())
            if (name.is_string()) files.push_back(study.runsDir + "/" + name.get<std::string>());
    for (const std::string& file : files) {
        struct stat st;
        if (stat(file.c_str(), &st) == 0)
            merged.outputBytes += static_cast<std::uint64_t>(st.st_size);
    }
    return {};
}

// Copies the run's CSV into out, each row after the run's columns; the header once, checked
// against the first run's.
Error appendRows(const std::string& path, const std::string& columns, const std::string& before,
                 std::string& header, OutputFile& out, std::uint64_t& rows) {
    InputFile in;
    if (Error e = in.open(path)) return e.within(path);
    std::vector<unsigned char> block;
    std::string pending;
    bool first = true;
    for (;;) {
        block.clear();
        if (Error e = in.read(1 << 20, block)) return e.within(path);
        pending.append(block.begin(), block.end());
        std::size_t from = 0;
        for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
            const std::string_view line(pending.data() + from, nl - from);
            if (first) {
                first = false;
                if (header.empty()) {
                    header = line;
                    out.write(before + header + "\n");
                }
                if (line != header)
                    return Error(path + ": its columns are not those of the study's first run");
                continue;
            }
            out.write(columns);
            out.write(line);
            out.write("\n");
            ++rows;
        }
        pending.erase(0, from);
        if (block.empty()) break;
    }
    if (!pending.empty()) return Error(path + ": its last row is cut short");
    if (first) return Error(path + " is empty: not a run's CSV");
    return {};
}

// The merged CSV's own columns, before the runs'.
std::string mergedColumns(const Study& study) {
    std::string header = "condition";
    for (int field : study.setFields) header += "," + parameterOption(field).substr(2);
    return header + ",seed,";
}

// A run's values of those columns.
std::string runColumns(const Study& study, const StudyRun& run) {
    std::string values = run.condition->name;
    for (int field : study.setFields)
        values += "," + std::to_string(run.condition->config.*
                                       configFields()[static_cast<std::size_t>(field)].member);
    return values + "," + std::to_string(run.seed) + ",";
}

}  // namespace

namespace {

// The study's manifest: what it is, what was merged, and what its runs cost.
nlohmann::ordered_json studyManifest(const StudySettings& s, const Study& study) {
    nlohmann::ordered_json m;
    m["program"] = "pondmice-lab study merge";
    m["version"] = labVersion();
    m["command_line"] = s.commandLine;
    m["study"] = study.file;
    m["name"] = study.name;
    m["runs_folder"] = study.runsDir;
    m["days"] = study.days;
    m["every"] = study.every;
    m["save_every"] = study.saveEvery;
    m["seeds"] = study.seeds;
    m["outputs"] = study.outputs;
    nlohmann::ordered_json conditions = nlohmann::ordered_json::array();
    for (const StudyCondition& c : study.conditions) {
        nlohmann::ordered_json parameters;
        for (const ConfigField& f : configFields()) parameters[f.name] = c.config.*f.member;
        conditions.push_back({{"name", c.name}, {"parameters", parameters}});
    }
    m["conditions"] = conditions;
    return m;
}

// The indices of the runs not done, in order.
std::vector<std::size_t> runsNotDone(const Study& study) {
    std::vector<std::size_t> missing;
    for (std::size_t i = 1; i <= study.runCount(); ++i)
        if (checkRun(study.runsDir + "/" + studyRun(study, i).folder).state != RunState::done)
            missing.push_back(i);
    return missing;
}

std::string notDone(const Study& study, const std::vector<std::size_t>& missing) {
    const StudyRun first = studyRun(study, missing[0]);
    const bool none = missing.size() == study.runCount();
    return std::to_string(missing.size()) + " of " + std::to_string(study.runCount()) +
           " runs are not done (the first is run " + std::to_string(first.index) + ", " +
           first.condition->name + " seed " + std::to_string(first.seed) +
           "): see pondmice-lab study status " + study.file +
           (none ? "" : ", or merge the done ones with --partial");
}

int mergeStudy(const StudySettings& s, const Study& study, std::ostream& out, std::ostream& err) {
    auto failed = [&](int status, const std::string& line) {
        err << "pondmice-lab study merge: " << line << "\n" << std::flush;
        return status;
    };
    if (Error e = checkPlan(study, studyPlan(study))) return failed(kBadUsage, e.message());
    const std::string csvPath = s.csvPath.empty() ? study.runsDir + "/merged.csv" : s.csvPath;
    const std::string manifestPath =
        s.manifestPath.empty() ? study.runsDir + "/study.json" : s.manifestPath;
    OutputTarget csvTarget, manifestTarget;
    if (Error e = findOutput(csvPath, csvTarget))
        return failed(kBadUsage, csvPath + ": " + e.message());
    if (Error e = findOutput(manifestPath, manifestTarget))
        return failed(kBadUsage, manifestPath + ": " + e.message());
    if (!csvTarget.characterDevice && csvTarget.sameFileAs(manifestTarget))
        return failed(kBadUsage, csvPath + " and " + manifestPath + " name the same file");

    const std::size_t n = study.runCount();
    const std::vector<std::size_t> missing = runsNotDone(study);
    if (!missing.empty() && (!s.partial || missing.size() == n))
        return failed(kFailed, notDone(study, missing));
    OutputFile csv;
    if (Error e = csv.open(csvTarget)) return failed(kFailed, e.message());
    nlohmann::ordered_json m = studyManifest(s, study);
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    std::string header;
    std::uint64_t rows = 0, outputBytes = 0;
    double seconds = 0;
    const std::string before = mergedColumns(study);
    for (std::size_t i = 1, next = 0; i <= n; ++i) {
        if (next < missing.size() && missing[next] == i) {
            ++next;
            continue;
        }
        const StudyRun run = studyRun(study, i);
        const std::string folder = study.runsDir + "/" + run.folder;
        MergedRun merged;
        if (Error e = checkManifest(study, run, folder, merged))
            return failed(kFailed, e.message());
        if (Error e = appendRows(folder + "/" + runfiles::kCsv, runColumns(study, run), before,
                                 header, csv, rows))
            return failed(kFailed, e.message());
        seconds += merged.wallSeconds;
        outputBytes += merged.outputBytes;
        runs.push_back({{"index", i},
                        {"condition", run.condition->name},
                        {"seed", run.seed},
                        {"folder", run.folder},
                        {"wall_time_s", merged.wallSeconds},
                        {"output_bytes", merged.outputBytes}});
    }
    const std::uint64_t csvBytes = csv.written();
    if (Error e = csv.commit()) return failed(kFailed, e.message());
    m["merged"] = {
        {"csv", csvPath}, {"runs", n - missing.size()}, {"rows", rows}, {"bytes", csvBytes}};
    m["missing_runs"] = missing;
    m["run_wall_time_s"] = seconds;
    m["core_hours"] = seconds / 3600;
    m["run_output_bytes"] = outputBytes;
    m["runs"] = runs;
    if (Error e = writeWholeFile(manifestPath, m.dump(2) + "\n"))
        return failed(kFailed, e.message());
    std::ostream& said = csvPath == "-" || manifestPath == "-" ? err : out;
    said << "study " << study.name << ": " << n - missing.size() << " of " << n << " runs, " << rows
         << " rows in " << csvPath << ", the manifest in " << manifestPath << "\n";
    return kDone;
}

}  // namespace

CLI::App* addStudyCommand(CLI::App& app, StudySettings& s) {
    CLI::App* study = app.add_subcommand(
        "study", "Lay out a study's runs for a job array, see where they stand, merge them.");
    study->require_subcommand(1);
    study->footer(
        "A study is a TOML file: the days, --every, the seeds (replicates = N or seeds = [...]),\n"
        "the parameters every run shares ([parameters]), a grid of values ([grid]) and named\n"
        "conditions ([[conditions]]); the README describes every key. Each run is one\n"
        "`pondmice-lab run` in the folder CONDITION/seed-N of the runs' folder, with a rolling\n"
        "snapshot, so that a stopped run goes on where it stopped.\n\n"
        "Example: plan, run on every core, see, merge and plot:\n"
        "  pondmice-lab study plan mutation.toml\n"
        "  parallel --joblog mutation-runs/parallel.log --resume-failed \\\n"
        "      tools/study.sbatch mutation-runs/plan.tsv ::: {1..32}\n"
        "  pondmice-lab study status mutation.toml\n"
        "  pondmice-lab study merge mutation.toml\n"
        "  /usr/bin/python3 tools/plot_runs.py --out mutation.png mutation-runs/merged.csv");
    CLI::App* plan = study->add_subcommand(
        "plan", "Write the plan: one line a run (array index, condition, seed, folder, command).");
    plan->add_option("FILE", s.file, "The study's description")->required()->check(nonEmptyPath());
    plan->add_option("--out", s.outPath,
                     "Where the plan goes (default RUNS/plan.tsv; - for "
                     "standard output)")
        ->type_name("FILE")
        ->check(nonEmptyPath());
    plan->callback([&s] { s.action = StudySettings::Action::plan; });
    CLI::App* status = study->add_subcommand(
        "status", "Count the runs done, running, failed (with the last error line) and missing.");
    status->add_option("FILE", s.file, "The study's description")
        ->required()
        ->check(nonEmptyPath());
    status->add_flag("--all", s.all, "List the runs that are done too");
    status->callback([&s] { s.action = StudySettings::Action::status; });
    CLI::App* merge = study->add_subcommand(
        "merge",
        "Write every run's rows, after its condition's parameters and seed, as one CSV, "
        "and the study's manifest.");
    merge->add_option("FILE", s.file, "The study's description")->required()->check(nonEmptyPath());
    merge->add_option("--csv", s.csvPath, "The merged CSV (default RUNS/merged.csv)")
        ->type_name("FILE")
        ->check(nonEmptyPath());
    merge
        ->add_option("--manifest", s.manifestPath, "The study's manifest (default RUNS/study.json)")
        ->type_name("FILE")
        ->check(nonEmptyPath());
    merge->add_flag("--partial", s.partial, "Merge the runs that are done, and name the others");
    merge->callback([&s] { s.action = StudySettings::Action::merge; });
    return study;
}

int studyCommand(const StudySettings& s, std::ostream& out, std::ostream& err) {
    Study study;
    if (Error e = loadStudy(s.file, study)) {
        err << "pondmice-lab study: " << e.message() << "\n" << std::flush;
        return kBadUsage;
    }
    switch (s.action) {
        case StudySettings::Action::plan:
            return planStudy(s, study, out, err);
        case StudySettings::Action::status:
            return statusStudy(s, study, out, err);
        case StudySettings::Action::merge:
            break;
    }
    return mergeStudy(s, study, out, err);
}

// `pondmice-lab study plan|status|merge FILE`: a study's runs laid out for a job array,
// where they stand, and all their rows in one CSV with one manifest.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/files.h"
#include "lab/commands.h"
#include "lab/labsnapshot.h"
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

// The job log of GNU parallel in the line the plan prints.
std::string jobLogPath(const Study& study) {
    return study.runsDir + "/parallel.log";
}

// The plan on disk must be this description's, or the array's indices mean other runs.
Error checkPlan(const Study& study, const std::string& plan) {
    std::vector<unsigned char> bytes;
    const std::string path = planPath(study);
    const std::string shown = shownPath(path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return Error(shown + " is missing: run pondmice-lab study plan " + shellWord(study.file) +
                     " first");
    if (Error e = readWholeFile(
            path, {plan.size(), "It is not the plan of " + shownPath(study.file)}, bytes))
        return e.within(shown);
    if (bytes.size() != plan.size() || !std::equal(bytes.begin(), bytes.end(), plan.begin()))
        return Error(shown + " is not the plan of " + shownPath(study.file) +
                     " as it reads now: run pondmice-lab study plan again (when no run is under "
                     "way), or undo the change");
    return {};
}

// Whether the file at path holds plan, read a block at a time.
bool holdsPlan(const std::string& path, const std::string& plan) {
    InputFile in;
    if (in.open(path) || in.size() != plan.size()) return false;
    std::vector<unsigned char> block;
    for (std::size_t at = 0; at < plan.size(); at += block.size()) {
        block.clear();
        if (in.read(1 << 20, block) || block.empty() ||
            !std::equal(block.begin(), block.end(), plan.begin() + static_cast<std::ptrdiff_t>(at)))
            return false;
    }
    return true;
}

// Renames from to `to` unless `to` is there.
int renameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system that cannot rename so: a second link, then the first one gone.
    if (link(from.c_str(), to.c_str()) != 0) return -1;
    return unlink(from.c_str());
}

// GNU parallel's --resume-failed names a job by its index alone: after a change of the plan,
// an index that an old run ended well at would be skipped, though it now names another run.
// So when the plan changes, its job log goes aside (to parallel.log.1, .2, ..., never over a
// file) and the next pass starts every index, the script skipping the runs that are done.
// movedTo is where it went, empty when it stays.
Error setAsideJobLog(const Study& study, const std::string& plan, std::string& movedTo) {
    const std::string log = jobLogPath(study);
    struct stat st;
    if (lstat(log.c_str(), &st) != 0 || holdsPlan(planPath(study), plan)) return {};
    for (int k = 1;; ++k) {
        const std::string to = log + "." + std::to_string(k);
        if (renameNoReplace(log, to) == 0) {
            movedTo = to;
            return {};
        }
        if (errno != EEXIST)
            return Error::system(shownPath(log) + ": cannot move it aside: " + std::strerror(errno),
                                 errno);
    }
}

int planStudy(const StudySettings& s, const Study& study, std::ostream& out, std::ostream& err) {
    const std::string plan = studyPlan(study);
    const std::string path = s.outPath.empty() ? planPath(study) : s.outPath;
    std::string movedTo;
    std::vector<NamedOutput> outputs = {{"--out", s.outPath, {}}};
    if (Error e = checkOutputSet(outputs, {{"study plan", study.file}})) {
        err << "pondmice-lab study plan: " << e.message() << "\n";
        return kBadUsage;
    }
    if (s.outPath.empty()) {
        Error e = makeFolders(study.runsDir);
        if (!e) e = setAsideJobLog(study, plan, movedTo);
        if (e) {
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
         << shownPath(path) << "\n";
    if (!movedTo.empty())
        said << "  the plan changed, and with it what the indices of GNU parallel's job log "
                "name: "
             << shownPath(jobLogPath(study)) << " moved to " << shownPath(movedTo) << "\n";
    // Quoted for the shell that reads the line, and for GNU parallel, which hands its command
    // to a shell of its own, by -q.
    const std::string n = std::to_string(study.runCount());
    if (s.outPath.empty())
        said << "  on Slurm:  sbatch --array=1-" << n << " tools/study.sbatch " << shellWord(path)
             << "\n"
             << "  or:        parallel -q --joblog " << shellWord(jobLogPath(study))
             << " --resume-failed tools/study.sbatch " << shellWord(path) << " ::: {1.." << n
             << "}\n";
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
    const std::string file = folder + "/" + runfiles::kManifest;
    const std::string path = shownPath(file);
    std::vector<unsigned char> bytes;
    if (Error e = readWholeFile(file, {kMaxManifestBytes, "Too large for a run's manifest"}, bytes))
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
    std::vector<std::string> files = {folder + "/" + runfiles::kSnapshot, file};
    if (m.contains("outputs") && m["outputs"].is_object())
        for (const auto& [key, name] : m["outputs"].items())
            if (name.is_string()) files.push_back(study.runsDir + "/" + name.get<std::string>());
    for (const std::string& output : files) {
        struct stat st;
        if (stat(output.c_str(), &st) == 0)
            merged.outputBytes += static_cast<std::uint64_t>(st.st_size);
    }
    return {};
}

// What the run's snapshot counts of its CSV: the bytes its run wrote, and their checksum.
struct CsvRecord {
    std::uint64_t bytes = 0;
    std::uint32_t checksum = 0;
};

// Copies the run's CSV into out, each row after the run's columns; the header once, checked
// against the first run's. The CSV must be the bytes its snapshot counts, every row as many
// fields as the header.
Error appendRows(const std::string& path, const CsvRecord& record, const std::string& columns,
                 const std::string& before, std::string& header, OutputFile& out,
                 std::uint64_t& rows) {
    const std::string shown = shownPath(path);
    InputFile in;
    if (Error e = in.open(path)) return e.within(shown);
    const std::string notWritten = shown + " is not the CSV its run wrote: ";
    if (in.size() != record.bytes)
        return Error(notWritten + "it holds " + std::to_string(*in.size()) +
                     " bytes, the run's snapshot counts " + std::to_string(record.bytes));
    std::vector<unsigned char> block;
    std::string pending;
    std::uint64_t lines = 0;
    std::size_t fields = 0;
    std::uint32_t checksum = 0;
    for (;;) {
        block.clear();
        if (Error e = in.read(1 << 20, block)) return e.within(shown);
        pending.append(block.begin(), block.end());
        checksum = csvChecksum(
            checksum, std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
        std::size_t from = 0;
        for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
            const std::string_view line(pending.data() + from, nl - from);
            const auto count = static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
            if (++lines == 1) {
                if (header.empty()) {
                    header = line;
                    out.write(before + header + "\n");
                }
                if (line != header)
                    return Error(shown + ": its columns are not those of the study's first run");
                fields = count;
                continue;
            }
            if (count != fields)
                return Error(shown + ": its line " + std::to_string(lines) + " has " +
                             std::to_string(count + 1) + " fields, its header " +
                             std::to_string(fields + 1));
            out.write(columns);
            out.write(line);
            out.write("\n");
            ++rows;
        }
        pending.erase(0, from);
        if (block.empty()) break;
    }
    if (!pending.empty()) return Error(shown + ": its last row is cut short");
    if (lines == 0) return Error(shown + " is empty: not a run's CSV");
    if (checksum != record.checksum)
        return Error(notWritten + "its " + std::to_string(record.bytes) +
                     " bytes are not those the run's snapshot counts");
    return {};
}

// What the run's snapshot counts of its CSV.
Error readCsvRecord(const std::string& folder, CsvRecord& record) {
    LoadedRun saved;
    if (Error e = loadLabRun(folder + "/" + runfiles::kSnapshot, saved)) return e;
    record = {saved.lab.csvBytes, saved.lab.csvChecksum};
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

// "run 3 (mutations-1, seed 2)", as tools/study.sbatch names it too.
std::string runName(const StudyRun& run) {
    return "run " + std::to_string(run.index) + " (" + run.condition->name + ", seed " +
           std::to_string(run.seed) + ")";
}

// No output may be a file of any run, done or not, there already or not: merging would
// write over a run it reads, or make a run that is not done look done.
Error checkNoRunsFile(const Study& study, const std::vector<NamedOutput>& outputs) {
    const std::vector<std::string> names = runFileNames();
    for (std::size_t i = 1; i <= study.runCount(); ++i) {
        const StudyRun run = studyRun(study, i);
        const std::string folder = study.runsDir + "/" + run.folder;
        struct stat st;
        if (stat(folder.c_str(), &st) != 0) continue;
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            FileId id;
            const bool there = !identifyFile(path, id);
            for (const NamedOutput& o : outputs) {
                if (o.target.characterDevice) continue;
                bool same = false;
                if (o.target.exists) {
                    same = there && o.target.id == id;
                } else if (std::filesystem::path(o.target.file).filename() == name) {
                    OutputTarget target;
                    same = !findOutput(path, target) && target.sameFileAs(o.target);
                }
                if (same)
                    return Error(o.option + " " + shownPath(o.path) + " is the file " +
                                 shownPath(path) + " of " + runName(run));
            }
        }
    }
    return {};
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
           "): see pondmice-lab study status " + shellWord(study.file) +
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
    std::vector<NamedOutput> outputs = {{"--csv", csvPath, {}}, {"--manifest", manifestPath, {}}};
    if (Error e = checkOutputSet(outputs,
                                 {{"study merge", study.file}, {"study merge", planPath(study)}}))
        return failed(kBadUsage, e.message());
    if (Error e = checkNoRunsFile(study, outputs)) return failed(kBadUsage, e.message());
    const OutputTarget& csvTarget = outputs[0].target;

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
        const std::string which = runName(run) + ": ";
        MergedRun merged;
        if (Error e = checkManifest(study, run, folder, merged))
            return failed(kFailed, which + e.message());
        CsvRecord record;
        if (Error e = readCsvRecord(folder, record)) return failed(kFailed, which + e.message());
        if (Error e = appendRows(folder + "/" + runfiles::kCsv, record, runColumns(study, run),
                                 before, header, csv, rows))
            return failed(kFailed, which + e.message());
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
         << " rows in " << shownPath(csvPath) << ", the manifest in " << shownPath(manifestPath)
         << "\n";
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
        "  parallel -q --joblog mutation-runs/parallel.log --resume-failed \\\n"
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

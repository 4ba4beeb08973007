// `pondmice-lab study plan|status|merge|summary FILE`: a study's runs laid out for a job
// array, where they stand, all their rows in one CSV with one manifest, and each run's mean
// over a span of days compared between conditions, one seed one value.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "base/files.h"
#include "lab/commands/commands.h"
#include "lab/core/labsnapshot.h"
#include "lab/core/parameters.h"
#include "lab/study.h"
#include "lab/summary.h"
#include "lab/version.h"
#include "world/configcheck.h"

namespace {

// 16 MiB (16,777,216 bytes), the most that checkManifest lets readWholeFile take in for one run's
// manifest.
constexpr std::uint64_t kMaxManifestBytes = 16 << 20;

// The folders of path that are missing, made from the outside in.
Error makeFolders(const std::string& path) {
    // The search starts at 1 so that a leading slash does not give an empty first part. For
    // "/data/runs" the parts are "/data" and then, with no slash left, the whole path: substr(0,
    // npos) is the string itself, so the last folder needs no code of its own.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        struct stat st;
        if (stat(part.c_str(), &st) != 0) {
            // The order of the test matters to the message: when stat fails for a reason other
            // than a missing folder, mkdir is not called and errno is still stat's; otherwise
            // errno is mkdir's.
            if (errno != ENOENT || mkdir(part.c_str(), 0777) != 0)
                return Error::system(part + ": " + std::strerror(errno), errno);
        } else if (!S_ISDIR(st.st_mode)) {
            return Error::system(part + ": not a folder", ENOTDIR);
        }
        // npos means the part just handled was the whole path. The test stands at the end of the
        // body so that this last part is made too.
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
    // The plan is made afresh from the description by the caller and compared byte for byte with
    // the file. The read is bounded by the expected plan's size, so a much longer file is refused
    // without being held in memory, and a shorter one falls to the comparison below.
    std::vector<unsigned char> bytes;
    const std::string path = planPath(study);
    const std::string shown = shownPath(path);
    struct stat st;
    // Tested before the read so that a study not yet planned gets the command to run, not a bare
    // read error.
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
    // A file that cannot be opened, or whose size differs or is not known, counts as another plan.
    // The answer errs towards "changed", which makes setAsideJobLog move the log and costs a pass
    // over runs already done, where the opposite mistake would skip runs.
    if (in.open(path) || in.size() != plan.size()) return false;
    std::vector<unsigned char> block;
    for (std::size_t at = 0; at < plan.size(); at += block.size()) {
        block.clear();
        // An empty block before the plan's end means the file shrank while it was read. Without
        // this test `at` would stop growing and the loop would not end.
        if (in.read(1 << 20, block) || block.empty() ||
            !std::equal(block.begin(), block.end(), plan.begin() + static_cast<std::ptrdiff_t>(at)))
            return false;
    }
    return true;
}

// Renames from to `to` unless `to` is there.
int renameNoReplace(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the test for an existing target and the rename one step in the
    // kernel. A plain rename would silently replace an earlier log, and a test before it would
    // leave a gap between the two.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL is the answer of a file system without the flag, ENOSYS that of a kernel without the
    // call. Other errors, EEXIST among them, go back to the caller in errno. The link used instead
    // also fails with EEXIST when the target is there, so the caller's search for a free name
    // works the same either way.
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
    // Nothing moves when there is no log, or when the plan on disk is the one about to be written
    // and its indices keep their meaning. The comparison reads the old plan.tsv, so this must run
    // before planStudy writes the new one. A log with no plan beside it counts as changed and is
    // moved.
    if (lstat(log.c_str(), &st) != 0 || holdsPlan(planPath(study), plan)) return {};
    // Tries the numbers upward until one is free: with parallel.log.1 and parallel.log.2 there, k
    // = 1 and k = 2 fail with EEXIST and the log becomes parallel.log.3. Another error ends the
    // search, since a higher number would not cure it.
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

// Writes the plan to RUNS/plan.tsv, or to --out. With --out the plan is just a copy to look at: no
// folder is made, no job log is moved and no line for Slurm or parallel is printed, as status,
// merge and summary read the plan in the runs' folder.
int planStudy(const StudySettings& s, const Study& study, std::ostream& out, std::ostream& err) {
    const std::string plan = studyPlan(study);
    const std::string path = s.outPath.empty() ? planPath(study) : s.outPath;
    std::string movedTo;
    std::vector<NamedOutput> outputs = {{"--out", s.outPath, {}}};
    if (Error e = checkOutputSet(outputs, {{"study plan", study.file}})) {
        err << "pondmice-lab study plan: " << e.message() << "\n";
        return kBadUsage;
    }
    // The folder comes first because the plan and the log live in it. The log is moved before the
    // plan is written: if the program stops between the two, the old plan stands without a log and
    // the next pass merely tries each index again. The other way round, a new plan could stand
    // beside a log of the old indices.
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
    // With --out - the plan itself goes to standard output, so the words about it go to the error
    // stream and do not mix with the plan's lines.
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
    // For 4 conditions of 8 seeds n is 32, so the lines say --array=1-32 and {1..32}. Both count
    // from 1, as studyRun and the plan's index column do.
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
    // RunState::missing leaves the switch and ends here, and so would a value outside the
    // enumeration, so the caller gets a string in either case.
    return "missing";
}

// Checks the plan first, then asks checkRun about each planned run once and prints two tables: the
// counts by condition, and the runs not done, or with --all the done ones too. A plan that does
// not match is bad usage, since the indices listed would not be those of the array.
int statusStudy(const StudySettings& s, const Study& study, std::ostream& out, std::ostream& err) {
    if (Error e = checkPlan(study, studyPlan(study))) {
        err << "pondmice-lab study status: " << e.message() << "\n";
        return kBadUsage;
    }
    const std::size_t n = study.runCount();
    // The four counts are indexed by the numeric value of RunState. The headings and the totals
    // printed below need the enumeration to be numbered done 0, running 1, failed 2, missing 3;
    // another order would put counts under the wrong heading.
    std::vector<std::array<std::size_t, 4>> byCondition(study.conditions.size());
    std::array<std::size_t, 4> total{};
    // The list of runs is gathered here during the one pass over the folders, because the totals
    // and the table by condition, known only after that pass, are printed above it.
    std::ostringstream runs;
    // 9 is the length of the heading "condition"; a longer condition name widens the column.
    std::size_t width = 9;
    for (const StudyCondition& c : study.conditions) width = std::max(width, c.name.size());
    for (std::size_t i = 1; i <= n; ++i) {
        const StudyRun run = studyRun(study, i);
        const RunCheck check = checkRun(study.runsDir + "/" + run.folder);
        const auto state = static_cast<std::size_t>(check.state);
        // Needs studyRun to number the runs condition by condition, the seed changing fastest.
        // With 8 seeds, run 8 gives 7 / 8 = 0, the first condition, and run 9 gives 8 / 8 = 1, the
        // second.
        ++byCondition[(i - 1) / study.seeds.size()][state];
        ++total[state];
        // The skip comes after the counting, so the done runs are in both tables of counts even
        // when they are not listed.
        if (check.state == RunState::done && !s.all) continue;
        runs << std::setw(7) << i << "  " << std::left << std::setw(static_cast<int>(width))
             << run.condition->name << std::right << std::setw(11) << run.seed << "  ";
        // The state is padded only when a detail follows it, which keeps the details in one column
        // and leaves no trailing blanks on the other lines.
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
    // Tested after the flush, so that output that could not be written, on a full disk for
    // instance, ends in a failing status.
    return out ? kDone : kFailed;
}

// What merging one run adds to the study's manifest.
struct MergedRun {
    // Filled by checkManifest. A manifest with no numeric wall time leaves 0 here, so such a run
    // adds nothing to the study's time but is still merged.
    double wallSeconds = 0;
    std::uint64_t outputBytes = 0;
};

// The run's manifest must be the planned run's: its seed and every parameter.
Error checkManifest(const Study& study, const StudyRun& run, const std::string& folder,
                    MergedRun& merged) {
    // Works in two halves: first it refuses a folder whose manifest is not that of the planned
    // run, then it adds up what the run cost. Both merge and summary call it before they read the
    // run's rows, so rows of another study do not slip in under this condition's name.
    const std::string file = folder + "/" + runfiles::kManifest;
    const std::string path = shownPath(file);
    std::vector<unsigned char> bytes;
    if (Error e = readWholeFile(file, {kMaxManifestBytes, "Too large for a run's manifest"}, bytes))
        return e.within(path);
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // is refused below together with JSON of the wrong shape.
    const nlohmann::json m = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    const std::string other = ": the folder holds a run of another study; run it again";
    if (m.is_discarded() || !m.is_object() || !m.contains("seed") || !m.contains("parameters"))
        return Error(path + " is not a manifest of pondmice-lab run");
    // JSON values are compared here, so a seed stored as the string "3" does not equal the number
    // 3 and is refused. dump() prints the stored value whatever its type.
    if (m["seed"] != run.seed)
        return Error(path + " is of seed " + m["seed"].dump() + ", the plan's is " +
                     std::to_string(run.seed) + other);
    const nlohmann::json& parameters = m["parameters"];
    if (!parameters.is_object()) return Error(path + " is not a manifest of pondmice-lab run");
    // Goes through all the fields of the configuration, not just those the study sets. A run made
    // with another value of a parameter the study leaves alone is thus refused too.
    for (const ConfigField& f : configFields()) {
        const auto value = parameters.find(f.name);
        const std::int32_t planned = run.condition->config.*f.member;
        // The test for a missing parameter comes first because `value` may be dereferenced only
        // when it was found. The same order holds in the message.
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
    // An outputs entry that is not a string is passed over, as there is no file to measure. Each
    // name is joined to the runs' folder, not to the run's own.
    if (m.contains("outputs") && m["outputs"].is_object())
        for (const auto& [key, name] : m["outputs"].items())
            if (name.is_string()) files.push_back(study.runsDir + "/" + name.get<std::string>());
    for (const std::string& output : files) {
        struct stat st;
        // A file that is not there adds nothing and is no error: the sizes only feed the report of
        // what the study takes up, and the CSV itself is checked by readRunRows.
        if (stat(output.c_str(), &st) == 0)
            merged.outputBytes += static_cast<std::uint64_t>(st.st_size);
    }
    return {};
}

// What the run's snapshot counts of its CSV: the bytes its run wrote, and their checksum.
struct CsvRecord {
    // Read from the snapshot by readCsvRecord and compared by readRunRows: the size before the
    // first block is read, the checksum after the last.
    std::uint64_t bytes = 0;
    std::uint32_t checksum = 0;
};

// Reads the run's CSV a block at a time, handing each row to `row`; the header is checked
// against the first run's, which is kept in header and handed to `first` when header was
// empty. The CSV must be the bytes its snapshot counts, every row as many fields as the
// header.
Error readRunRows(const std::string& path, const CsvRecord& record, std::string& header,
                  const std::function<void(std::string_view)>& first,
                  const std::function<void(std::string_view)>& row) {
    const std::string shown = shownPath(path);
    InputFile in;
    if (Error e = in.open(path)) return e.within(shown);
    const std::string notWritten = shown + " is not the CSV its run wrote: ";
    // The size is compared before reading, so a CSV cut short or added to is refused before a row
    // of it is handed on.
    if (in.size() != record.bytes)
        return Error(notWritten + "it holds " + std::to_string(*in.size()) +
                     " bytes, the run's snapshot counts " + std::to_string(record.bytes));
    std::vector<unsigned char> block;
    // Holds the start of a line whose end is still to come. If one block ends in "3,1" and the
    // next begins with "7\n", the line is put together here as "3,17".
    std::string pending;
    std::uint64_t lines = 0;
    std::size_t fields = 0;
    std::uint32_t checksum = 0;
    for (;;) {
        block.clear();
        if (Error e = in.read(1 << 20, block)) return e.within(shown);
        pending.append(block.begin(), block.end());
        // The running value is fed back in with each block, so the result covers the whole file
        // although no more than a block and an unfinished line are held at once.
        checksum = csvChecksum(
            checksum, std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
        std::size_t from = 0;
        for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
            // A view into `pending`, good only until the erase after this loop. A callback that
            // keeps a row must copy it.
            const std::string_view line(pending.data() + from, nl - from);
            // Counts commas, one less than the fields, which is why the message below adds 1 to
            // both figures. Quotes are not looked at: a comma inside quotes would count as a
            // separator.
            const auto count = static_cast<std::size_t>(std::count(line.begin(), line.end(), ','));
            if (++lines == 1) {
                // With an empty header this is the first run read: its line becomes the standard
                // for the runs after it, and `first` is called before any row is handed on. The
                // caller keeps the header string from run to run for this to work.
                if (header.empty()) {
                    header = line;
                    first(header);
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
            row(line);
        }
        // The finished lines are removed once a block, not once a line; taking each line off the
        // front would move the rest of the buffer for each row.
        pending.erase(0, from);
        // An empty block is the end of the file. The test comes after the loop over lines, so what
        // is left in `pending` now is text with no newline after it.
        if (block.empty()) break;
    }
    if (!pending.empty()) return Error(shown + ": its last row is cut short");
    if (lines == 0) return Error(shown + " is empty: not a run's CSV");
    // The checksum is known only at the end, when the rows have already been handed on. A caller
    // must therefore throw away what it made of them on an error: mergeStudy returns before it
    // commits the CSV, summariseStudy before it prints or writes a figure.
    if (checksum != record.checksum)
        return Error(notWritten + "its " + std::to_string(record.bytes) +
                     " bytes are not those the run's snapshot counts");
    return {};
}

// Copies the run's CSV into out, each row after the run's columns; the header once, after
// the merged CSV's own columns.
Error appendRows(const std::string& path, const CsvRecord& record, const std::string& columns,
                 const std::string& before, std::string& header, OutputFile& out,
                 std::uint64_t& rows) {
    // The header line is written in the first callback, which runs for the first merged run alone,
    // as `header` is filled from then on. `columns` is the same for all rows of a run, so it is
    // built once by the caller. `rows` goes on counting across runs.
    return readRunRows(
        path, record, header,
        [&](std::string_view line) { out.write(before + std::string(line) + "\n"); },
        [&](std::string_view line) {
            out.write(columns);
            out.write(line);
            out.write("\n");
            ++rows;
        });
}

// What the run's snapshot counts of its CSV.
Error readCsvRecord(const std::string& folder, CsvRecord& record) {
    // The whole snapshot is loaded to take two numbers from it; the rest is dropped on return.
    LoadedRun saved;
    if (Error e = loadLabRun(folder + "/" + runfiles::kSnapshot, saved)) return e;
    record = {saved.lab.csvBytes, saved.lab.csvChecksum};
    return {};
}

// The merged CSV's own columns, before the runs'.
std::string mergedColumns(const Study& study) {
    // For two set parameters A and B this gives "condition,A,B,seed,", the last comma joining it
    // to the runs' own header. substr(2) drops the two dashes of the option's name. runColumns
    // must follow the same order, or the values would stand under the wrong names; both walk
    // study.setFields.
    std::string header = "condition";
    for (int field : study.setFields) header += "," + parameterOption(field).substr(2);
    return header + ",seed,";
}

// A run's values of those columns.
std::string runColumns(const Study& study, const StudyRun& run) {
    // The counterpart of mergedColumns: condition name, the condition's value of each set
    // parameter, the seed, and a comma before the run's own row.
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
    // Holds what is known before a run is read; mergeStudy adds the counts, times and the list of
    // runs once the CSV is written. ordered_json keeps the keys in the order they are added here,
    // where the plain json type would sort them.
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
        // Each condition lists the full configuration, shared and default values included, so the
        // manifest can be read without the study's description.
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
        // A run whose folder is not there has no file to collide with, and the work on its names
        // is saved.
        if (stat(folder.c_str(), &st) != 0) continue;
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            FileId id;
            const bool there = !identifyFile(path, id);
            for (const NamedOutput& o : outputs) {
                // A device such as /dev/null holds no run's data, so writing to it harms no run.
                if (o.target.characterDevice) continue;
                bool same = false;
                // An output that exists is compared by its file identity, which also catches a
                // link or another spelling of the path. One that does not exist yet has no
                // identity, so its resolved target is compared instead, and only when its file
                // name is one a run uses, which spares resolving a path for each name of each run.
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
    // Gives 1-based indices in rising order. mergeStudy and summariseStudy depend on that order:
    // they step through the list once, beside their loop over the runs.
    std::vector<std::size_t> missing;
    for (std::size_t i = 1; i <= study.runCount(); ++i)
        if (checkRun(study.runsDir + "/" + studyRun(study, i).folder).state != RunState::done)
            missing.push_back(i);
    return missing;
}

// `missing` must not be empty, since its first entry is named. When no run is done the hint at
// --partial is left out, because merge and summary refuse that case even with the option.
std::string notDone(const Study& study, const std::vector<std::size_t>& missing) {
    const StudyRun first = studyRun(study, missing[0]);
    const bool none = missing.size() == study.runCount();
    return std::to_string(missing.size()) + " of " + std::to_string(study.runCount()) +
           " runs are not done (the first is run " + std::to_string(first.index) + ", " +
           first.condition->name + " seed " + std::to_string(first.seed) +
           "): see pondmice-lab study status " + shellWord(study.file) +
           (none ? "" : ", or merge the done ones with --partial");
}

// Works in three stages: checks of the plan, the outputs and the state of the runs, all before a
// file is opened; then one pass over the done runs that fills the CSV and the list for the
// manifest; then the commit of the CSV and the manifest after it. An error in one run stops the
// whole merge, with that run named.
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
    // The description and the plan are handed over with the outputs, as the files this command
    // reads.
    if (Error e = checkOutputSet(outputs,
                                 {{"study merge", study.file}, {"study merge", planPath(study)}}))
        return failed(kBadUsage, e.message());
    if (Error e = checkNoRunsFile(study, outputs)) return failed(kBadUsage, e.message());
    const OutputTarget& csvTarget = outputOf(outputs, "--csv").target;

    const std::size_t n = study.runCount();
    const std::vector<std::size_t> missing = runsNotDone(study);
    // Without --partial one unfinished run is enough to stop. With it, at least one run must be
    // done, or there would be no header and no row to write.
    if (!missing.empty() && (!s.partial || missing.size() == n))
        return failed(kFailed, notDone(study, missing));
    OutputFile csv;
    // From here to commit() each error returns with the CSV uncommitted, which is what lets the
    // rows be written before their run's checksum has been compared.
    if (Error e = csv.open(csvTarget)) return failed(kFailed, e.message());
    nlohmann::ordered_json m = studyManifest(s, study);
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    std::string header;
    std::uint64_t rows = 0, outputBytes = 0;
    double seconds = 0;
    const std::string before = mergedColumns(study);
    // `next` points at the first missing index not yet passed. With missing = {2, 5}, i = 2
    // matches missing[0] and moves `next` to 1, i = 3 and 4 are merged, and i = 5 matches
    // missing[1]. One comparison a run replaces a search of the list.
    for (std::size_t i = 1, next = 0; i <= n; ++i) {
        if (next < missing.size() && missing[next] == i) {
            ++next;
            continue;
        }
        const StudyRun run = studyRun(study, i);
        const std::string folder = study.runsDir + "/" + run.folder;
        const std::string which = runName(run) + ": ";
        MergedRun merged;
        // The manifest is checked before the rows are appended, since runColumns labels them with
        // the planned condition and seed whatever the folder holds.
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
    // The CSV is committed before the manifest is written, so a failure here leaves no new
    // manifest that speaks of a CSV which is not there.
    if (Error e = csv.commit()) return failed(kFailed, e.message());
    m["merged"] = {
        {"csv", csvPath}, {"runs", n - missing.size()}, {"rows", rows}, {"bytes", csvBytes}};
    // An empty list when all the runs were merged. With --partial it names the gaps, so a reader
    // can tell a partial merge by the manifest alone.
    m["missing_runs"] = missing;
    m["run_wall_time_s"] = seconds;
    // Counts a run as one core for its whole wall time: 7200 seconds over the merged runs are 2
    // core hours.
    m["core_hours"] = seconds / 3600;
    m["run_output_bytes"] = outputBytes;
    m["runs"] = runs;
    if (Error e = writeWholeFile(manifestPath, m.dump(2) + "\n"))
        return failed(kFailed, e.message());
    // If either output goes to standard output, the closing line goes to the error stream and
    // stays out of the data.
    std::ostream& said = csvPath == "-" || manifestPath == "-" ? err : out;
    said << "study " << study.name << ": " << n - missing.size() << " of " << n << " runs, " << rows
         << " rows in " << shownPath(csvPath) << ", the manifest in " << shownPath(manifestPath)
         << "\n";
    return kDone;
}

// ---- summary: each run's mean over a window of days, compared between conditions ----

// The columns a summary leaves out: the day, and identities (a genome's hash, an ancestor's
// serial), whose mean means nothing.
bool identityColumn(std::string_view name) {
    // Decides by name alone, and is used twice: these columns are left out of the default choice,
    // and one asked for by --columns is refused.
    return name == "day" || name == "mrca_serial" || name.ends_with("_hash");
}

// The columns the table shows when --columns is not given, those of them the runs have.
constexpr const char* kTableColumns[] = {"population", "births", "food", "mean_energy", "lineages"};

// One run's means over the window.
struct RunMeans {
    // `run` points at its condition inside study.conditions, and analyseColumn finds the
    // condition's number from that pointer. The Study must stay in place, its conditions neither
    // copied nor resized, while these are in use. `means` has no columns until the header is
    // known.
    StudyRun run;
    summary::RowMeans means{0};
};

// A figure for the CSV: every digit a double has, so that a reader's check can be exact;
// "nan" where a statistic is undefined, as SciPy says it.
std::string csvNumber(double v) {
    // Infinity is spelled out here for the same reason as "nan": the text is then fixed and does
    // not depend on the C library. 17 significant digits bring a double back exactly, so 0.1 is
    // written as 0.10000000000000001; the longest such text is well within the 40 characters.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// A figure for the table, to `digits` significant digits.
std::string shortNumber(double v, int digits = 6) {
    // "%.*g" takes the number of digits as an argument and changes to an exponent when they do not
    // suffice: 1234567 to 6 digits is 1.23457e+06. A caller that wants a large count in full must
    // ask for more digits.
    if (std::isnan(v)) return "nan";
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// One condition's figures for one column, each value being one seed's mean. `ci` means something
// only when `interval` is true, which takes two values or more; `note` says why a figure is
// absent.
struct ConditionStats {
    std::vector<double> values;  // the seeds' means, the seeds with a value
    double mean = 0, sd = 0;
    bool interval = false;
    summary::Interval ci;
    std::string note;
};

// The test over all conditions at once. `n` counts the seeds with a value. A note can stand beside
// a NaN statistic, when the test was not made, or beside a test that was made on equal values.
struct KruskalStats {
    std::size_t n = 0;
    summary::Test test{};
    double epsilon = 0;
    std::string note;
};

// `a` is the earlier condition and `b` the later one. When `tested` is false the statistic, its p
// and the effect are NaN, while `difference` is still worked out.
struct PairStats {
    std::size_t a = 0, b = 0;  // conditions, the difference a's less b's
    double difference = 0;
    bool tested = false;
    summary::MannWhitney mw;
    double holm = 0;
    // `sought` is the difference to detect, the one seen or the fraction asked for; `d` is it
    // divided by `pooledSd`, and `solved` the seeds a condition needs, not yet rounded. They are
    // NaN where powerNote gives a reason.
    std::string note;
    // For --power:
    double sought = 0, pooledSd = 0, d = 0, solved = 0;
    std::string powerNote;
};

// One set parameter against the column. `field` is a place in configFields(), and `n` counts
// seeds, not conditions.
struct TrendStats {
    int field = 0;
    std::size_t n = 0;
    summary::Test test{};
    std::string note;
};

// What analyseColumn hands to addCsvRows and printColumn, so the CSV and the table show the same
// figures. `conditions` follows the order of study.conditions, which is how the indices in a pair
// find their names.
struct ColumnStats {
    std::string name;
    std::size_t index = 0;  // in the runs' header
    std::vector<ConditionStats> conditions;
    KruskalStats kruskal;
    std::vector<PairStats> pairs;
    std::vector<TrendStats> trends;
};

// Why a test of the condition's seeds cannot be made.
std::string fewerThan2(const Study& study, const ConditionStats& s, std::size_t condition) {
    // To be called only for a condition with 0 or 1 values: it tells those two apart and does not
    // check for more.
    return (s.values.empty() ? "no values in " : "fewer than 2 seeds in ") +
           study.conditions[condition].name;
}

// Compares across the groups as if they were one list. No values at all count as equal.
bool allEqual(const std::vector<std::vector<double>>& groups) {
    std::optional<double> seen;
    for (const auto& g : groups)
        for (double v : g) {
            if (seen && *seen != v) return false;
            seen = v;
        }
    return true;
}

// Turns the runs' means of one column into the figures for each condition, then the tests between
// conditions: one over all of them, one for each pair, and one for each set parameter. The values
// are seeds' means, not days, so the number of rows in a run does not inflate the n of a test.
ColumnStats analyseColumn(const Study& study, const std::vector<RunMeans>& runs, std::size_t index,
                          const std::string& name, bool power, std::optional<double> fraction) {
    ColumnStats c;
    c.name = name;
    c.index = index;
    const std::size_t k = study.conditions.size();
    c.conditions.resize(k);
    for (const RunMeans& r : runs) {
        // NaN is the mean of a run with no value in this column over the window. The run is left
        // out of its condition here, so the n of a condition can differ from column to column.
        const double m = r.means.mean(index);
        if (!std::isnan(m))
            c.conditions[static_cast<std::size_t>(r.run.condition - study.conditions.data())]
                .values.push_back(m);
    }
    for (ConditionStats& s : c.conditions) {
        s.mean = summary::mean(s.values);
        s.sd = summary::sampleSd(s.values);
        // Resampling one value would give that value each time, an interval of no width; so one
        // seed gets a note and no interval.
        if (s.values.size() >= 2) {
            s.interval = true;
            s.ci = summary::bootstrapMean(s.values);
        }
        s.note = s.values.empty() ? "no values" : s.values.size() == 1 ? "fewer than 2 seeds" : "";
    }
    // With one condition there is nothing to compare. addCsvRows and printColumn stop at the same
    // test, so the empty test fields are not shown.
    if (k < 2) return c;

    std::vector<std::vector<double>> groups;
    for (std::size_t i = 0; i < k; ++i) {
        groups.push_back(c.conditions[i].values);
        c.kruskal.n += c.conditions[i].values.size();
        // The first short condition is named and stops the test over all of them, even if the
        // others have seeds enough. `n` still counts the seeds of the rest.
        if (c.kruskal.note.empty() && c.conditions[i].values.size() < 2)
            c.kruskal.note = fewerThan2(study, c.conditions[i], i);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    c.kruskal.test = {nan, nan};
    c.kruskal.epsilon = nan;
    if (c.kruskal.note.empty()) {
        c.kruskal.test = summary::kruskalWallis(groups);
        c.kruskal.epsilon = summary::epsilonSquared(c.kruskal.test.statistic, c.kruskal.n);
        // The test is made all the same, and the note tells the reader why its figures say
        // nothing.
        if (allEqual(groups)) c.kruskal.note = "all values equal";
    }

    std::vector<double> ps;
    // Takes each pair once, the earlier condition first: four conditions give six pairs, (0,1),
    // (0,2), (0,3), (1,2), (1,3) and (2,3).
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = a + 1; b < k; ++b) {
            PairStats p;
            p.a = a;
            p.b = b;
            const auto& x = c.conditions[a].values;
            const auto& y = c.conditions[b].values;
            p.difference = summary::mean(x) - summary::mean(y);
            p.mw.u = p.mw.p = p.mw.delta = nan;
            if (x.size() < 2 || y.size() < 2) {
                const std::size_t few = x.size() < 2 ? a : b;
                p.note = fewerThan2(study, c.conditions[few], few);
            } else {
                p.tested = true;
                p.mw = summary::mannWhitney(x, y);
                if (allEqual({x, y})) p.note = "all values equal";
            }
            // An untested pair adds its NaN too, so that ps keeps one entry for each pair and
            // adjusted[i] belongs to pairs[i] below.
            ps.push_back(p.mw.p);
            if (power) {
                p.sought = p.pooledSd = p.d = p.solved = nan;
                if (!p.tested) {
                    p.powerNote = p.note;
                } else {
                    p.pooledSd = summary::pooledSd(x, y);
                    std::vector<double> both = x;
                    both.insert(both.end(), y.begin(), y.end());
                    // The fraction is taken of the mean of both conditions' seeds together, so the
                    // larger group weighs more. For {10, 12} and {20, 22, 26} that mean is 90 / 5
                    // = 18, and --difference 0.1 seeks 1.8.
                    p.sought = fraction ? *fraction * summary::mean(both) : p.difference;
                    // Written as "not above 0" so that a NaN is caught along with 0. Dividing by
                    // either would give a d that means nothing.
                    if (!(p.pooledSd > 0))
                        p.powerNote = "no spread between seeds: d undefined";
                    else if (p.sought == 0)
                        p.powerNote = "no difference";
                    else {
                        // A sought difference of 1.8 with a pooled sd of 3.6 gives d = 0.5.
                        p.d = p.sought / p.pooledSd;
                        p.solved = summary::seedsForPower(p.d);
                    }
                }
            }
            c.pairs.push_back(p);
        }
    // Holm's correction needs all the p values together, so it waits until the pairs are complete.
    // By the method, 0.01, 0.03 and 0.04 become 0.03, 0.06 and 0.06: the smallest times 3, the
    // next times 2, the last times 1 but not below the one before. The family is this column's
    // pairs; the number of columns is not corrected for.
    const std::vector<double> adjusted = summary::holm(ps);
    for (std::size_t i = 0; i < c.pairs.size(); ++i) c.pairs[i].holm = adjusted[i];

    for (int field : study.setFields) {
        TrendStats t;
        t.field = field;
        std::vector<double> keys, values;
        // Each seed is a point of its own, with its condition's parameter value as the key. Two
        // conditions at 1 and 2 with three seeds each give the keys 1, 1, 1, 2, 2, 2.
        for (std::size_t i = 0; i < k; ++i)
            for (double v : c.conditions[i].values) {
                keys.push_back(study.conditions[i].config.*
                               configFields()[static_cast<std::size_t>(field)].member);
                values.push_back(v);
            }
        t.n = values.size();
        t.test = {nan, nan};
        // The correlation is asked for whenever there is a value, and the notes below say when it
        // should not be relied on. The first that fits is kept: too few seeds, then a parameter
        // that does not vary, then values that do not.
        if (!values.empty()) t.test = summary::spearman(keys, values);
        if (values.size() < 3)
            t.note = "fewer than 3 seeds";
        else if (allEqual({keys}))
            t.note = parameterOption(field).substr(2) + " is the same in every condition";
        else if (allEqual({values}))
            t.note = "all values equal";
        c.trends.push_back(t);
    }
    return c;
}

// The summary's CSV: one table in long form, a row for each run, condition, test and
// estimate of each column, told apart by `kind`; the grid's values on the rows of runs and
// conditions.
class SummaryCsv {
public:
    // Writes the header at once, so contents() is a valid CSV even before a row is added. The
    // study is kept by reference and must outlive this object.
    explicit SummaryCsv(const Study& of) : study(of) {
        text = "kind,column,condition";
        for (int field : study.setFields) text += "," + parameterOption(field).substr(2);
        text +=
            ",other,seed,n,n_other,mean,sd,low,high,statistic,p,p_holm,effect,method,d,seeds,"
            "note\n";
    }
    // The order is that of the columns after the grid's in the header above, from other to note,
    // and `count` is their number. A new column must be put in both at the same place, or the
    // cells shift under the wrong names.
    enum Field {
        other,
        seed,
        n,
        nOther,
        mean,
        sd,
        low,
        high,
        statistic,
        p,
        pHolm,
        effect,
        method,
        d,
        seeds,
        note,
        count
    };
    using Cells = std::array<std::string, count>;
    // Without a condition the condition cell and the grid's cells are left empty but their commas
    // are written, so all rows have as many fields as the header. The cells pass through quoted();
    // the kind and the names go in as they are.
    void add(const char* kind, const std::string& column, const StudyCondition* condition,
             const Cells& cells) {
        text += kind;
        text += "," + column + "," + (condition ? condition->name : std::string());
        for (int field : study.setFields) {
            text += ",";
            if (condition)
                text += std::to_string(condition->config.*
                                       configFields()[static_cast<std::size_t>(field)].member);
        }
        for (const std::string& cell : cells) text += "," + quoted(cell);
        text += "\n";
    }
    const std::string& contents() const { return text; }

private:
    // A cell with a comma or a quote, in quotes.
    static std::string quoted(const std::string& cell) {
        // A quote inside a quoted cell is doubled, as CSV readers expect: a "b", c becomes "a
        // ""b"", c". Other cells stay bare.
        if (cell.find_first_of(",\"") == std::string::npos) return cell;
        std::string q = "\"";
        for (char ch : cell) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        return q + "\"";
    }

    const Study& study;
    std::string text;
};

// Adds the rows of one column. Some cells change their meaning with the kind: `mean` is a
// difference on pair and power rows, and `statistic` is U for a pair, rho for a trend and the
// unrounded number of seeds on a power row.
void addCsvRows(SummaryCsv& csv, const Study& study, const std::vector<RunMeans>& runs,
                const ColumnStats& c, bool power, bool asked) {
    using F = SummaryCsv;
    for (const RunMeans& r : runs) {
        F::Cells cells;
        cells[F::seed] = std::to_string(r.run.seed);
        // On a run's row n is the number of values averaged within the window. On the rows of
        // conditions and tests it counts seeds.
        cells[F::n] = std::to_string(r.means.count(c.index));
        if (r.means.count(c.index) > 0)
            cells[F::mean] = csvNumber(r.means.mean(c.index));
        else
            cells[F::note] = "no values";
        csv.add("run", c.name, r.run.condition, cells);
    }
    for (std::size_t i = 0; i < c.conditions.size(); ++i) {
        const ConditionStats& s = c.conditions[i];
        F::Cells cells;
        cells[F::n] = std::to_string(s.values.size());
        // An empty cell means the figure was not worked out, where "nan" stands for a test without
        // a result.
        if (!s.values.empty()) cells[F::mean] = csvNumber(s.mean);
        if (s.values.size() >= 2) cells[F::sd] = csvNumber(s.sd);
        if (s.interval) {
            cells[F::low] = csvNumber(s.ci.low);
            cells[F::high] = csvNumber(s.ci.high);
            cells[F::method] = "percentile bootstrap";
        }
        cells[F::note] = s.note;
        csv.add("condition", c.name, &study.conditions[i], cells);
    }
    if (c.conditions.size() < 2) return;
    {
        F::Cells cells;
        cells[F::n] = std::to_string(c.kruskal.n);
        cells[F::statistic] = csvNumber(c.kruskal.test.statistic);
        cells[F::p] = csvNumber(c.kruskal.test.p);
        cells[F::effect] = csvNumber(c.kruskal.epsilon);
        cells[F::method] = "chi-squared";
        cells[F::note] = c.kruskal.note;
        csv.add("kruskal", c.name, nullptr, cells);
    }
    for (const PairStats& p : c.pairs) {
        F::Cells cells;
        cells[F::other] = study.conditions[p.b].name;
        cells[F::n] = std::to_string(c.conditions[p.a].values.size());
        cells[F::nOther] = std::to_string(c.conditions[p.b].values.size());
        cells[F::mean] = csvNumber(p.difference);
        cells[F::statistic] = csvNumber(p.mw.u);
        cells[F::p] = csvNumber(p.mw.p);
        cells[F::pHolm] = csvNumber(p.holm);
        cells[F::effect] = csvNumber(p.mw.delta);
        // Left empty for an untested pair, since `exact` describes a test that was made.
        if (p.tested) cells[F::method] = p.mw.exact ? "exact" : "asymptotic";
        cells[F::note] = p.note;
        csv.add("pair", c.name, &study.conditions[p.a], cells);
    }
    for (const TrendStats& t : c.trends) {
        F::Cells cells;
        cells[F::other] = parameterOption(t.field).substr(2);
        cells[F::n] = std::to_string(t.n);
        cells[F::statistic] = csvNumber(t.test.statistic);
        cells[F::p] = csvNumber(t.test.p);
        cells[F::method] = "spearman";
        cells[F::note] = t.note;
        csv.add("trend", c.name, nullptr, cells);
    }
    if (!power) return;
    for (const PairStats& p : c.pairs) {
        F::Cells cells;
        cells[F::other] = study.conditions[p.b].name;
        cells[F::n] = std::to_string(c.conditions[p.a].values.size());
        cells[F::nOther] = std::to_string(c.conditions[p.b].values.size());
        cells[F::mean] = csvNumber(p.sought);
        cells[F::sd] = csvNumber(p.pooledSd);
        cells[F::d] = csvNumber(p.d);
        cells[F::statistic] = csvNumber(p.solved);
        // Rounded up, since a part of a seed cannot be run: 12.3 becomes 13. If the number is
        // infinite or NaN this cell stays empty, and `statistic` still says which.
        if (std::isfinite(p.solved)) cells[F::seeds] = csvNumber(std::ceil(p.solved));
        cells[F::method] = asked ? "asked difference" : "observed difference";
        cells[F::note] = p.powerNote;
        csv.add("power", c.name, &study.conditions[p.a], cells);
    }
}

// The readable table of one column.
void printColumn(std::ostream& out, const Study& study, const ColumnStats& c, bool power,
                 bool asked) {
    // The heading "condition" has 9 letters, the least width of the first column.
    std::size_t width = 9;
    for (const StudyCondition& s : study.conditions) width = std::max(width, s.name.size());
    const int w = static_cast<int>(width);
    out << "\n" << c.name << "\n";
    out << "  " << std::left << std::setw(w) << "condition" << std::right
        << "     n          mean            sd   95% interval\n";
    for (std::size_t i = 0; i < c.conditions.size(); ++i) {
        const ConditionStats& s = c.conditions[i];
        out << "  " << std::left << std::setw(w) << study.conditions[i].name << std::right
            << std::setw(6) << s.values.size();
        if (s.values.empty()) {
            out << "  " << s.note << "\n";
            continue;
        }
        // With one seed the sd is an empty string, but setw still pads it to 14, so the note falls
        // under the heading of the interval.
        out << std::setw(14) << shortNumber(s.mean) << std::setw(14)
            << (s.values.size() >= 2 ? shortNumber(s.sd) : "") << "   ";
        if (s.interval)
            out << "[" << shortNumber(s.ci.low) << ", " << shortNumber(s.ci.high) << "]";
        else
            out << s.note;
        out << "\n";
    }
    if (c.conditions.size() < 2) {
        out << "  one condition: no tests between conditions\n";
        return;
    }
    out << "  Kruskal-Wallis over " << c.conditions.size() << " conditions: ";
    // The note takes the place of the figures only when the statistic is NaN. A test that gave a
    // number is printed with its figures.
    if (!c.kruskal.note.empty() && std::isnan(c.kruskal.test.statistic))
        out << c.kruskal.note << "\n";
    else
        out << "H = " << shortNumber(c.kruskal.test.statistic, 4)
            << ", p = " << shortNumber(c.kruskal.test.p, 3)
            << ", epsilon^2 = " << shortNumber(c.kruskal.epsilon, 3) << "\n";
    // 4 is the length of the heading "pair", and the 3 added to the names is the length of " - ".
    std::size_t pairWidth = 4;
    for (const PairStats& p : c.pairs)
        pairWidth = std::max(
            pairWidth, study.conditions[p.a].name.size() + 3 + study.conditions[p.b].name.size());
    const int pw = static_cast<int>(pairWidth);
    out << "  " << std::left << std::setw(pw) << "pair" << std::right
        << "    difference         U          p     Holm p   Cliff's delta\n";
    for (const PairStats& p : c.pairs) {
        // The names are joined before they are sent to the stream, + binding tighter than <<, so
        // the width holds for the pair as a whole.
        out << "  " << std::left << std::setw(pw)
            << study.conditions[p.a].name + " - " + study.conditions[p.b].name << std::right
            << std::setw(14) << shortNumber(p.difference);
        // The difference of the means is already on the line, as it needs no test; the note stands
        // where U and p would be.
        if (!p.tested) {
            out << "   " << p.note << "\n";
            continue;
        }
        out << std::setw(10) << shortNumber(p.mw.u) << std::setw(11) << shortNumber(p.mw.p, 3)
            << std::setw(11) << shortNumber(p.holm, 3) << std::setw(16)
            << shortNumber(p.mw.delta, 3) << "   " << (p.mw.exact ? "exact" : "asymptotic")
            << (p.note.empty() ? "" : ", " + p.note) << "\n";
    }
    for (const TrendStats& t : c.trends) {
        out << "  Spearman against " << parameterOption(t.field).substr(2) << " (" << t.n
            << " seeds): rho = " << shortNumber(t.test.statistic, 3)
            << ", p = " << shortNumber(t.test.p, 3) << (t.note.empty() ? "" : ", " + t.note)
            << "\n";
    }
    if (!power) return;
    out << "  seeds a condition for 80% power (two-sided t-test, alpha 0.05), "
        << (asked ? "for the difference asked:" : "for the difference seen:") << "\n";
    for (const PairStats& p : c.pairs) {
        out << "    " << std::left << std::setw(pw)
            << study.conditions[p.a].name + " - " + study.conditions[p.b].name << std::right;
        // A pair without a number of seeds shows its reason. Otherwise the count is rounded up and
        // printed to 15 digits, so that a large one is not turned into an exponent, and an
        // infinite one is put in words.
        if (!p.powerNote.empty())
            out << "   " << p.powerNote << "\n";
        else
            out << "   difference " << shortNumber(p.sought, 4) << ", d = " << shortNumber(p.d, 3)
                << ": "
                << (std::isfinite(p.solved) ? shortNumber(std::ceil(p.solved), 15)
                                            : std::string("more than can be run"))
                << " seeds\n";
    }
}

// Checks the options, the plan and the runs, then reads each done run once, keeping only its means
// over the window, and at last analyses column by column. Nothing is printed or written before all
// the runs have been read and checked, so a bad run leaves no half summary.
int summariseStudy(const StudySettings& s, const Study& study, std::ostream& out,
                   std::ostream& err) {
    auto failed = [&](int status, const std::string& line) {
        err << "pondmice-lab study summary: " << line << "\n" << std::flush;
        return status;
    };
    // A row's day is the world's date after it, and a run starts on day 1: the last row of
    // a study of D days is day D + 1.
    const std::int64_t last = study.days + 1;
    // For a study of 100 days the last row is day 101, and both ends may lie from 0 to 101. An
    // absent --to leaves `to` at that last day.
    std::int64_t from = 0, to = last;
    if (Error e = parseWholeOption("--from", s.from, 0, last, from))
        return failed(kBadUsage, e.message());
    if (!s.to.empty()) {
        if (Error e = parseWholeOption("--to", s.to, 0, last, to))
            return failed(kBadUsage, e.message());
    }
    if (to < from)
        return failed(kBadUsage,
                      "--to " + std::to_string(to) + " is before --from " + std::to_string(from));
    std::optional<double> fraction;
    if (!s.difference.empty()) {
        double v = 0;
        // "Not above 0" also refuses a NaN, which a test for v <= 0 would let through.
        if (!summary::parseNumber(s.difference, v) || !(v > 0))
            return failed(kBadUsage, "--difference " + s.difference +
                                         " is not a number above 0 (a fraction of the mean)");
        fraction = v;
    }
    // --difference alone is enough to ask for the power figures.
    const bool power = s.power || fraction;
    if (Error e = checkPlan(study, studyPlan(study))) return failed(kBadUsage, e.message());
    // Stays empty when no CSV is asked for; that is what decides at the end whether one is
    // written.
    std::vector<NamedOutput> outputs;
    if (!s.csvPath.empty()) {
        outputs.push_back({"--csv", s.csvPath, {}});
        if (Error e = checkOutputSet(
                outputs, {{"study summary", study.file}, {"study summary", planPath(study)}}))
            return failed(kBadUsage, e.message());
        if (Error e = checkNoRunsFile(study, outputs)) return failed(kBadUsage, e.message());
    }

    const std::size_t n = study.runCount();
    const std::vector<std::size_t> missing = runsNotDone(study);
    if (!missing.empty() && (!s.partial || missing.size() == n))
        return failed(kFailed, notDone(study, missing));

    std::vector<RunMeans> runs;
    // These are shared by all the runs. `names` is filled from the first run and holds for the
    // rest because readRunRows refuses a different header. `numeric` goes along from run to run
    // too, so whether a column counts as numbers is settled over the whole study.
    std::string header;
    std::vector<std::string> names;
    std::vector<bool> numeric;
    // The callbacks given to readRunRows return nothing, so what they find wrong is left here and
    // looked at after the read.
    std::string fault;
    std::uint64_t windowRows = 0;
    for (std::size_t i = 1, next = 0; i <= n; ++i) {
        if (next < missing.size() && missing[next] == i) {
            ++next;
            continue;
        }
        RunMeans r;
        r.run = studyRun(study, i);
        const std::string folder = study.runsDir + "/" + r.run.folder;
        const std::string which = runName(r.run) + ": ";
        // Needed for the call alone: a summary uses the check of the manifest and not the costs it
        // adds up.
        MergedRun merged;
        if (Error e = checkManifest(study, r.run, folder, merged))
            return failed(kFailed, which + e.message());
        CsvRecord record;
        if (Error e = readCsvRecord(folder, record)) return failed(kFailed, which + e.message());
        const std::string path = folder + "/" + runfiles::kCsv;
        std::uint64_t line = 1;
        auto first = [&](std::string_view h) {
            for (std::string_view name : summary::splitFields(h)) names.emplace_back(name);
            numeric.assign(names.size(), true);
            if (names[0] != "day") fault = shownPath(path) + ": its first column is not day";
            r.means = summary::RowMeans(names.size());
        };
        auto row = [&](std::string_view text) {
            ++line;
            // After a fault the remaining rows are read but no longer added, so the first fault is
            // the one reported. An error of the file itself, such as a wrong checksum, is returned
            // before the fault is looked at.
            if (fault.empty() && !r.means.add(summary::splitFields(text), from, to, numeric))
                fault = shownPath(path) + ": its line " + std::to_string(line) +
                        " has no whole number for its day";
        };
        // For the first run the header is still empty and the callback `first` sizes the means; it
        // is not called again, so later runs are sized here, before their rows arrive.
        if (!header.empty()) r.means = summary::RowMeans(names.size());
        if (Error e = readRunRows(path, record, header, first, row))
            return failed(kFailed, which + e.message());
        if (!fault.empty()) return failed(kFailed, which + fault);
        windowRows += r.means.rows();
        runs.push_back(std::move(r));
    }
    // A window narrower than the step between rows can fall between two of them. That is a matter
    // of the options and not of the runs, hence bad usage.
    if (windowRows == 0)
        return failed(kBadUsage, "no row of the runs is from day " + std::to_string(from) + " to " +
                                     std::to_string(to) + ": they write one every " +
                                     std::to_string(study.every) + " days");

    // The columns: those asked for, or every column of numbers.
    std::vector<std::size_t> chosen, shown;
    // The columns asked for keep their order, and a name given twice is analysed twice. A name
    // that is unknown, an identity or not numeric is an error, where the default choice passes
    // over such columns in silence.
    if (!s.columns.empty()) {
        for (const std::string& name : s.columns) {
            const auto at = std::find(names.begin(), names.end(), name);
            if (at == names.end() || identityColumn(name))
                return failed(kBadUsage, "--columns: no column " + name +
                                             (at == names.end() ? "" : " to average"));
            const auto index = static_cast<std::size_t>(at - names.begin());
            if (!numeric[index])
                return failed(kBadUsage, "--columns: " + name + " is not a column of numbers");
            chosen.push_back(index);
        }
        shown = chosen;
    } else {
        for (std::size_t f = 0; f < names.size(); ++f)
            if (!identityColumn(names[f]) && numeric[f]) chosen.push_back(f);
        for (const char* name : kTableColumns) {
            const auto at = std::find(names.begin(), names.end(), name);
            // Equals names.size() when the name was not found; the test on the next line then
            // stops before it is used as an index.
            const auto index = static_cast<std::size_t>(at - names.begin());
            if (at != names.end() && numeric[index]) shown.push_back(index);
        }
    }

    std::ostream& said = s.csvPath == "-" ? err : out;
    said << "study " << study.name << ": " << runs.size() << " of " << n
         << " runs, each summed up by the mean of its rows from day " << from << " to " << to
         << "; the seed is the unit\n";
    if (!missing.empty()) {
        said << "not done, left out:";
        // Names the first five and counts the others: with 7 missing runs the line ends in "and 2
        // more".
        for (std::size_t i = 0; i < missing.size() && i < 5; ++i)
            said << (i ? ", " : " ") << runName(studyRun(study, missing[i]));
        if (missing.size() > 5) said << " and " << missing.size() - 5 << " more";
        said << "\n";
    }
    said << "n: seeds with a value; sd: of the seeds' means; 95% interval: percentile bootstrap "
            "of the mean ("
         << summary::kBootstrapResamples << " resamples); p of pairs: Mann-Whitney U, two-sided\n";
    SummaryCsv csv(study);
    // Each chosen column goes into the CSV, and the shown ones are printed as well, in the order
    // of `chosen` and not that of kTableColumns. The CSV text grows in memory and is written once
    // at the end.
    for (std::size_t index : chosen) {
        const ColumnStats c = analyseColumn(study, runs, index, names[index], power, fraction);
        addCsvRows(csv, study, runs, c, power, fraction.has_value());
        if (std::find(shown.begin(), shown.end(), index) != shown.end())
            printColumn(said, study, c, power, fraction.has_value());
    }
    said << std::flush;
    if (!outputs.empty()) {
        if (Error e = writeWholeFile(outputOf(outputs, "--csv").target, csv.contents()))
            return failed(kFailed, e.message());
    }
    return said ? kDone : kFailed;
}

// A word of a planned command: an option, a number or a path of plain names, as the plan
// writes them; nothing a shell or the tool could read as more than one word.
bool plainWord(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have for bytes above 127.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '/' ||
               c == '-';
    });
}

// The words of the plan's run `index`, its command's after "pondmice-lab": the line whose
// first field is the index, read a block at a time (a plan may be hundreds of megabytes).
Error plannedWords(const std::string& path, const std::string& index,
                   std::vector<std::string>& words) {
    std::int64_t n = 0;
    // The upper bound is the most runs a study may have, not this plan's number; an index beyond
    // the plan's end is found out by the search below.
    if (parseWholeOption("run", index, 1, static_cast<std::int64_t>(kMaxStudyRuns), n))
        return Error("run " + index + ": give the run's index, a whole number from 1 to " +
                     std::to_string(kMaxStudyRuns));
    // Built from the parsed number, so it is spelled as the plan spells it. The tab belongs to the
    // key: without it, run 1 would also match the line of run 12.
    const std::string key = std::to_string(n) + "\t";
    InputFile in;
    if (Error e = in.open(path)) return e;
    std::string pending;
    std::vector<unsigned char> block;
    // The plan's first line names the columns and is not searched. The flag lies outside the loop
    // over blocks, so only the first line of the file is passed over, not that of each block.
    bool header = true;
    std::string line;
    // Stops at the line sought or at the end of the file. Only lines that end in a newline are
    // looked at, so a last line cut short counts as absent.
    for (bool end = false; !end && line.empty();) {
        block.clear();
        if (Error e = in.read(1 << 20, block)) return e;
        end = block.empty();
        pending.append(block.begin(), block.end());
        std::size_t from = 0;
        for (std::size_t to; (to = pending.find('\n', from)) != std::string::npos; from = to + 1) {
            if (!header && pending.compare(from, key.size(), key) == 0) {
                line = pending.substr(from, to - from);
                break;
            }
            header = false;
        }
        // What stays is the unfinished last line, to be completed by the next block; the memory
        // used does not grow with the plan.
        pending.erase(0, from);
    }
    const std::string refused =
        path + " has no run " + std::to_string(n) + " that " + "pondmice-lab study plan writes";
    if (line.empty()) return Error(path + " has no run " + std::to_string(n));
    // index, condition, seed, folder, command: the command's words joined by single spaces.
    std::size_t at = 0;
    // Steps over four tabs. In "12, condition, seed, folder, command", with tabs for the commas,
    // `at` ends on the command's first letter.
    for (int field = 0; field < 4; ++field) {
        at = line.find('\t', at);
        if (at == std::string::npos) return Error(refused);
        ++at;
    }
    words.clear();
    for (std::size_t from = at;;) {
        const std::size_t to = line.find(' ', from);
        words.push_back(line.substr(from, to == std::string::npos ? std::string::npos : to - from));
        // Two spaces in a row give an empty word, and a further tab stays inside a word; plainWord
        // refuses both, along with quotes, dollar signs and semicolons.
        if (!plainWord(words.back())) return Error(refused);
        if (to == std::string::npos) break;
        from = to + 1;
    }
    // Holds the line to one command: a plan can start a run and no other subcommand. Both words
    // stay in the list that goes to runLab.
    if (words.size() < 2 || words[0] != "pondmice-lab" || words[1] != "run") return Error(refused);
    return {};
}

// Runs the plan's run as its command line says, in this process: the words are the tool's
// arguments as they are, never a shell's.
int runPlanned(const StudySettings& s, std::ostream& out, std::ostream& err) {
    // In this action s.file is the plan and not the study's description, which is not read.
    std::vector<std::string> words;
    if (Error e = plannedWords(s.file, s.index, words)) {
        err << "pondmice-lab study run: " << e.message() << "\n" << std::flush;
        return kBadUsage;
    }
    // The run gets an empty input, so a read from it meets the end at once and does not wait on
    // the terminal of a job.
    std::istringstream none;
    return runLab(words, none, out, err);
}

}  // namespace

// Declares the subcommands and ties their options to `s`. Parsing fills `s` through references,
// and the callbacks record which action was chosen, so `s` must outlive the app; the work is done
// later by studyCommand. Since one subcommand is accepted at a time, several of them share fields
// such as s.file, s.csvPath and s.partial.
CLI::App* addStudyCommand(CLI::App& app, StudySettings& s) {
    CLI::App* study = app.add_subcommand("study",
                                         "Lay out a study's runs for a job array, see where they "
                                         "stand, merge them, summarise them.");
    study->require_subcommand(1);
    study->footer(
        "A study is a TOML file: the days, --every, the seeds (replicates = N or seeds = [...]),\n"
        "the parameters every run shares ([parameters]), a grid of values ([grid]) and named\n"
        "conditions ([[conditions]]); docs/studies.md describes every key. Each run is one\n"
        "`pondmice-lab run` in the folder CONDITION/seed-N of the runs' folder, with a rolling\n"
        "snapshot, so that a stopped run goes on where it stopped.\n\n"
        "Example: plan, run on every core, see, merge and plot:\n"
        "  pondmice-lab study plan mutation.toml\n"
        "  parallel -q --joblog mutation-runs/parallel.log --resume-failed \\\n"
        "      tools/study.sbatch mutation-runs/plan.tsv ::: {1..32}\n"
        "  pondmice-lab study status mutation.toml\n"
        "  pondmice-lab study merge mutation.toml\n"
        "  pondmice-lab study summary mutation.toml --from 50000 --power\n"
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
    CLI::App* summary = study->add_subcommand(
        "summary",
        "Each run's mean of every column over --from to --to, and the conditions compared "
        "with one value a seed: mean, sd, bootstrap interval, Kruskal-Wallis, Mann-Whitney "
        "pairs with Holm's correction, Spearman against the grid, and with --power the "
        "seeds a t-test needs.");
    summary->add_option("FILE", s.file, "The study's description")
        ->required()
        ->check(nonEmptyPath());
    // Kept as text here, because the range of days allowed depends on the study's length;
    // summariseStudy parses both ends after the description is loaded.
    summary->add_option("--from", s.from, "The first day averaged")->type_name("DAY")->required();
    summary->add_option("--to", s.to, "The last day averaged (default the study's last)")
        ->type_name("DAY");
    summary
        ->add_option("--columns", s.columns,
                     "The columns, comma-separated (default every column of numbers in the CSV; "
                     "population, births, food, mean_energy and lineages in the table)")
        ->type_name("A,B,...")
        ->delimiter(',');
    summary
        ->add_option("--csv", s.csvPath,
                     "Every figure as one CSV in long form, a row for each run, condition, "
                     "test and estimate (- for standard output)")
        ->type_name("FILE")
        ->check(nonEmptyPath());
    summary->add_flag("--power", s.power,
                      "The seeds a condition a two-sided t-test needs for 80% power at alpha "
                      "0.05, each pair's difference as seen");
    summary
        ->add_option("--difference", s.difference,
                     "With --power: the difference to detect, a fraction of the pair's mean "
                     "(0.1 for 10%), instead of the one seen")
        ->type_name("X");
    summary->add_flag("--partial", s.partial,
                      "Summarise the runs that are done, and name the others");
    summary->callback([&s] { s.action = StudySettings::Action::summary; });
    CLI::App* run = study->add_subcommand(
        "run",
        "Run the plan's run INDEX as its line's command says, in this process, from the "
        "working folder (tools/study.sbatch runs each run so, from the plan's folder).");
    run->add_option("PLAN", s.file, "The plan, as study plan writes it")
        ->required()
        ->check(nonEmptyPath());
    // Also text: plannedWords parses it, so that a wrong index is reported with the range allowed.
    run->add_option("INDEX", s.index, "The run's index in the plan")->required();
    run->callback([&s] { s.action = StudySettings::Action::run; });
    return study;
}

int studyCommand(const StudySettings& s, std::ostream& out, std::ostream& err) {
    // Handled before loadStudy, as the file named is a plan and would not parse as a description.
    if (s.action == StudySettings::Action::run) return runPlanned(s, out, err);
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
        case StudySettings::Action::summary:
            return summariseStudy(s, study, out, err);
        // Merge leaves the switch for the call below it. `run` has already returned above and is
        // listed so that the switch names each action.
        case StudySettings::Action::merge:
        case StudySettings::Action::run:
            break;
    }
    return mergeStudy(s, study, out, err);
}

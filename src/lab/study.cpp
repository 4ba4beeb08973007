// Reading a study's description and laying out its runs.
#include "lab/study.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unordered_set>

#include "base/files.h"
#include "lab/commands/commands.h"
#include "lab/core/labsnapshot.h"
#include "lab/core/labstate.h"
#include "lab/environments.h"
#include "world/configcheck.h"

namespace {

bool plainPath(std::string_view path);
std::string folderOf(const std::string& path);
std::string stemOf(const std::string& path);

constexpr std::uint64_t kMaxDescriptionBytes = 1 << 20;

// The optional outputs and their files in a run's folder.
struct OptionalOutput {
    const char* name;
    const char* option;
    const char* file;
};
constexpr OptionalOutput kOptionalOutputs[] = {{"genomes", "--genomes", "top.txt"},
                                               {"tree", "--tree", "tree.nwk"},
                                               {"phylogeny", "--phylogeny", "phylogeny.csv"},
                                               {"picture", "--picture", "end.png"}};

// A parameter's key in a description is its option without the dashes: initial-food.
int fieldOfKey(std::string_view key) {
    for (int i = 0; i < kConfigFieldCount; ++i)
        if (parameterOption(i).substr(2) == key) return i;
    return -1;
}

std::string parameterKeys() {
    std::string keys;
    for (int i = 0; i < kConfigFieldCount; ++i)
        keys += (i == 0 ? "" : ", ") + parameterOption(i).substr(2);
    return keys;
}

// Reads one description; each fault is "FILE:LINE: what".
class StudyReader {
public:
    StudyReader(const std::string& path, Study& into) : file(path), study(into) {}

    Error read(const toml::table& top);

private:
    Error at(const toml::node& node, const std::string& what) const {
        return Error(file + ":" + std::to_string(node.source().begin.line) + ": " + what);
    }
    Error whole(const toml::node& node, const std::string& key, std::int64_t min, std::int64_t max,
                std::int64_t& value) const;
    Error readSeeds(const toml::table& top);
    Error readOutputs(const toml::node& node);
    Error readParameters(const toml::node& node, const std::string& where,
                         std::vector<std::optional<std::string>>& into,
                         std::optional<std::string>* environment = nullptr) const;
    Error readEnvironmentKey(const toml::node& value, const std::string& where,
                             std::string& into) const;
    Error placeEnvironment(StudyCondition& c, const toml::node* node) const;
    Error readConditions(const toml::table& top);
    Error readGrid(const toml::node& node);
    Error checkConditions();

    const std::string& file;
    Study& study;
    std::vector<std::optional<std::string>> base;
    // Named conditions, each with its parameters and the line it starts on.
    struct Named {
        std::string name;
        std::vector<std::optional<std::string>> parameters;
        const toml::node* node;
        std::optional<std::string> environment;
    };
    std::optional<std::string> baseEnvironment;
    // The grid's environments, the values of its environment key ("none" for none); the
    // grid lists the key as the field kEnvironmentKey, its values as indices into these.
    std::vector<std::string> gridEnvironments;
    const toml::node* environmentNode = nullptr;
    std::vector<Named> named;
    // The grid: a field and its values, in the order the file gives them.
    std::vector<std::pair<int, std::vector<std::int64_t>>> grid;
    const toml::node* gridNode = nullptr;
};

Error StudyReader::whole(const toml::node& node, const std::string& key, std::int64_t min,
                         std::int64_t max, std::int64_t& value) const {
    const std::optional<std::int64_t> v = node.value<std::int64_t>();
    if (!node.is_integer() || !v) return at(node, key + " is not a whole number");
    if (*v < min || *v > max)
        return at(node, key + " " + std::to_string(*v) + " is out of range: allowed " +
                            std::to_string(min) + " to " + std::to_string(max));
    value = *v;
    return {};
}

Error StudyReader::readSeeds(const toml::table& top) {
    const toml::node* replicates = top.get("replicates");
    const toml::node* seeds = top.get("seeds");
    const toml::node* first = top.get("first_seed");
    if ((replicates != nullptr) == (seeds != nullptr))
        return Error(file +
                     ": give either replicates = N (seeds first_seed to first_seed + N - "
                     "1) or seeds = [...]");
    if (seeds != nullptr) {
        if (first != nullptr) return at(*first, "first_seed goes with replicates, not seeds");
        const toml::array* list = seeds->as_array();
        if (list == nullptr || list->empty())
            return at(*seeds, "seeds is not a list of whole numbers, as in seeds = [1, 2, 3]");
        for (const toml::node& s : *list) {
            std::int64_t v = 0;
            if (Error e = whole(s, "a seed", 0, 4294967295LL, v)) return e;
            if (std::find(study.seeds.begin(), study.seeds.end(), v) != study.seeds.end())
                return at(s, "seed " + std::to_string(v) + " is listed twice");
            study.seeds.push_back(static_cast<std::uint32_t>(v));
        }
        return {};
    }
    std::int64_t count = 0, from = 1;
    if (Error e = whole(*replicates, "replicates", 1, kMaxStudyRuns, count)) return e;
    if (first != nullptr) {
        if (Error e = whole(*first, "first_seed", 0, 4294967295LL - (count - 1), from)) return e;
    }
    for (std::int64_t s = from; s < from + count; ++s)
        study.seeds.push_back(static_cast<std::uint32_t>(s));
    return {};
}

Error StudyReader::readOutputs(const toml::node& node) {
    const toml::array* list = node.as_array();
    if (list == nullptr) return at(node, "outputs is not a list, as in outputs = [\"tree\"]");
    for (const toml::node& o : *list) {
        const std::optional<std::string> name = o.value<std::string>();
        const bool known =
            name && std::any_of(std::begin(kOptionalOutputs), std::end(kOptionalOutputs),
                                [&](const auto& k) { return *name == k.name; });
        if (!known)
            return at(o, "outputs: " + (name ? "'" + *name + "'" : std::string("a value")) +
                             " is not one of genomes, tree, phylogeny, picture (every run writes "
                             "its CSV, manifest and snapshot)");
        if (std::find(study.outputs.begin(), study.outputs.end(), *name) == study.outputs.end())
            study.outputs.push_back(*name);
    }
    return {};
}

// The grid's field number for the environment key, past the record's fields.
constexpr int kEnvironmentKey = kConfigFieldCount;

Error StudyReader::readEnvironmentKey(const toml::node& value, const std::string& where,
                                      std::string& into) const {
    const std::optional<std::string> text = value.value<std::string>();
    if (!value.is_string() || !text || (*text != "none" && !plainPath(*text)))
        return at(value, where +
                             " is not \"none\" or a plain path to an environment file: "
                             "names of letters, digits, '.', '_' and '-', between '/'");
    into = *text;
    return {};
}

// The condition's environment, from the description's folder to the runs' folder, and read
// for the condition's parameters, so that a fault shows before any run starts.
Error StudyReader::placeEnvironment(StudyCondition& c, const toml::node* node) const {
    if (c.environment.empty() || c.environment == "none") {
        c.environment.clear();
        return {};
    }
    namespace fs = std::filesystem;
    const fs::path given = c.environment[0] == '/' ? fs::path(c.environment)
                                                   : fs::path(folderOf(study.file) + c.environment);
    LoadedEnvironment env;
    if (Error e = loadEnvironmentFile(given.lexically_normal().string(), c.config, env)) {
        const std::string where = "condition " + c.name + ": environment ";
        return node != nullptr ? at(*node, where + e.message())
                               : Error(file + ": " + where + e.message());
    }
    // From the working folder until the runs' folder is known (loadStudy).
    c.environment = given.lexically_normal().string();
    return {};
}

Error StudyReader::readParameters(const toml::node& node, const std::string& where,
                                  std::vector<std::optional<std::string>>& into,
                                  std::optional<std::string>* environment) const {
    const toml::table* table = node.as_table();
    if (table == nullptr) return at(node, where + " is not a table of parameters");
    into.assign(kConfigFieldCount, std::nullopt);
    for (const auto& [key, value] : *table) {
        if (where != "[parameters]" && key.str() == "name") continue;
        if (key.str() == "environment" && environment != nullptr) {
            std::string text;
            if (Error e = readEnvironmentKey(value, where + " environment", text)) return e;
            *environment = text;
            continue;
        }
        const int field = fieldOfKey(key.str());
        if (field < 0)
            return at(value, where + ": '" + std::string(key.str()) +
                                 "' is not a parameter; they are " + parameterKeys());
        const ConfigField& f = configFields()[static_cast<std::size_t>(field)];
        std::int64_t v = 0;
        if (Error e = whole(value, where + " " + std::string(key.str()), f.min, f.max, v)) return e;
        into[static_cast<std::size_t>(field)] = std::to_string(v);
    }
    return {};
}

// A name that is a folder's and a command's word as it stands: ASCII letters, digits, '.',
// '_' and '-', not starting with '.' (so never "." or "..") or '-' (never an option).
bool plainName(std::string_view name) {
    if (name.empty() || name.size() > 200 || name[0] == '.' || name[0] == '-') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// The runs' folder: plain names between slashes, absolute or from the description's folder,
// which it may leave only by going up ("..") before its first name.
bool plainPath(std::string_view path) {
    if (path.empty() || path.size() > 4000) return false;
    std::size_t from = path[0] == '/' ? 1 : 0;
    bool up = from == 0;
    for (;;) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        const std::string_view part = path.substr(from, slash - from);
        if (up && part == "..") {
            // still going up
        } else if (plainName(part)) {
            up = false;
        } else {
            return false;
        }
        // It ends in a name: never the description's folder or one above it.
        if (slash == path.size()) return !up;
        from = slash + 1;
    }
}

constexpr const char* kPlainName =
    "letters, digits, '.', '_' and '-', not starting with '.' or '-'";

Error StudyReader::readConditions(const toml::table& top) {
    const toml::node* node = top.get("conditions");
    if (node == nullptr) return {};
    const toml::array* list = node->as_array();
    if (list == nullptr || list->empty() || !list->is_array_of_tables())
        return at(*node, "conditions is not a list of tables: write each as [[conditions]]");
    for (const toml::node& c : *list) {
        Named n{"", {}, &c, std::nullopt};
        const std::string where = "condition " + std::to_string(named.size() + 1);
        const std::optional<std::string> name =
            c.as_table()->get("name") ? (*c.as_table())["name"].value<std::string>() : std::nullopt;
        if (!name || !plainName(*name))
            return at(c, where + " needs a name = \"...\" of " + kPlainName +
                             " (it names the folder of its runs)");
        n.name = *name;
        if (Error e = readParameters(c, where + " (" + n.name + ")", n.parameters, &n.environment))
            return e;
        named.push_back(std::move(n));
    }
    return {};
}

Error StudyReader::readGrid(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return at(node, "grid is not a table of parameters and their values");
    gridNode = &node;
    for (const auto& [key, value] : *table) {
        if (key.str() == "environment") {
            const toml::array* list = value.as_array();
            if (list == nullptr || list->empty())
                return at(value,
                          "grid environment is not a list, as in environment = "
                          "[\"islands.toml\", \"none\"]");
            std::vector<std::int64_t> values;
            for (const toml::node& v : *list) {
                std::string text;
                if (Error e = readEnvironmentKey(v, "grid environment: a value", text)) return e;
                if (std::find(gridEnvironments.begin(), gridEnvironments.end(), text) !=
                    gridEnvironments.end())
                    return at(v, "grid environment: " + text + " is listed twice");
                values.push_back(static_cast<std::int64_t>(gridEnvironments.size()));
                gridEnvironments.push_back(text);
            }
            environmentNode = &value;
            grid.emplace_back(kEnvironmentKey, std::move(values));
            continue;
        }
        const int field = fieldOfKey(key.str());
        const std::string where = "grid " + std::string(key.str());
        if (field < 0)
            return at(value, "grid: '" + std::string(key.str()) +
                                 "' is not a parameter; they are " + parameterKeys());
        const toml::array* list = value.as_array();
        if (list == nullptr || list->empty())
            return at(value, where + " is not a list of values, as in " + std::string(key.str()) +
                                 " = [1, 2, 4]");
        const ConfigField& f = configFields()[static_cast<std::size_t>(field)];
        std::vector<std::int64_t> values;
        for (const toml::node& v : *list) {
            std::int64_t x = 0;
            if (Error e = whole(v, where + ": a value", f.min, f.max, x)) return e;
            if (std::find(values.begin(), values.end(), x) != values.end())
                return at(v, where + ": " + std::to_string(x) + " is listed twice");
            values.push_back(x);
        }
        grid.emplace_back(field, std::move(values));
    }
    // The file's order, which the table does not keep: the last key varies fastest.
    const auto keyOf = [](int field) {
        return field == kEnvironmentKey ? std::string("environment")
                                        : parameterOption(field).substr(2);
    };
    std::sort(grid.begin(), grid.end(), [&](const auto& a, const auto& b) {
        const auto& sa = table->get(keyOf(a.first))->source().begin;
        const auto& sb = table->get(keyOf(b.first))->source().begin;
        return sa.line != sb.line ? sa.line < sb.line : sa.column < sb.column;
    });
    return {};
}

// Every named condition (or one without a name) times every point of the grid.
Error StudyReader::checkConditions() {
    if (named.empty())
        named.push_back({"", std::vector<std::optional<std::string>>(kConfigFieldCount), nullptr,
                         std::nullopt});
    // Conditions times seeds, counted so that no product passes the limit: each factor is
    // at least 1, so a partial product past it means the whole one is.
    std::size_t runs = named.size() * study.seeds.size();
    bool tooMany = named.size() > kMaxStudyRuns || runs > kMaxStudyRuns;
    for (const auto& [field, values] : grid) {
        if (tooMany) break;
        tooMany = values.size() > kMaxStudyRuns / runs;
        runs *= values.size();
    }
    if (tooMany)
        return Error(file + ": the study has more than " + std::to_string(kMaxStudyRuns) +
                     " runs (its conditions times its seeds), the most a study may have");
    std::size_t points = runs / named.size() / study.seeds.size();
    std::vector<bool> set(kConfigFieldCount, false);
    for (const Named& n : named) {
        for (std::size_t point = 0; point < points; ++point) {
            StudyCondition c{n.name, base, {}, baseEnvironment.value_or("")};
            if (n.environment) c.environment = *n.environment;
            std::size_t rest = point;
            for (std::size_t g = grid.size(); g-- > 0;) {
                const auto& [field, values] = grid[g];
                if (field == kEnvironmentKey) {
                    if (n.environment || baseEnvironment)
                        return at(n.environment ? *n.node : *environmentNode,
                                  (n.environment ? "condition " + n.name + " sets"
                                                 : std::string("[parameters] sets")) +
                                      " environment, which the grid varies");
                    c.environment =
                        gridEnvironments[static_cast<std::size_t>(values[rest % values.size()])];
                    rest /= values.size();
                    continue;
                }
                if (n.parameters[static_cast<std::size_t>(field)])
                    return at(*n.node, "condition " + n.name + " sets " +
                                           parameterOption(field).substr(2) +
                                           ", which the grid varies");
                const std::int64_t v = values[rest % values.size()];
                rest /= values.size();
                c.parameters[static_cast<std::size_t>(field)] = std::to_string(v);
            }
            std::string name = n.name;
            for (const auto& [field, values] : grid)
                name += (name.empty() ? "" : "_") +
                        (field == kEnvironmentKey
                             ? "environment-" + (c.environment == "none" ? std::string("none")
                                                                         : stemOf(c.environment))
                             : parameterOption(field).substr(2) + "-" +
                                   *c.parameters[static_cast<std::size_t>(field)]);
            c.name = name.empty() ? "default" : name;
            for (int i = 0; i < kConfigFieldCount; ++i)
                if (n.parameters[static_cast<std::size_t>(i)])
                    c.parameters[static_cast<std::size_t>(i)] =
                        n.parameters[static_cast<std::size_t>(i)];
            if (Error e = parametersFromOptions(c.parameters, c.config))
                return e.within(file + ": condition " + c.name);
            if (Error e = placeEnvironment(c, n.node)) return e;
            for (int i = 0; i < kConfigFieldCount; ++i)
                if (c.parameters[static_cast<std::size_t>(i)])
                    set[static_cast<std::size_t>(i)] = true;
            study.conditions.push_back(std::move(c));
        }
    }
    // By a set, since a grid at the limit has a million conditions.
    std::unordered_set<std::string_view> names;
    for (const StudyCondition& c : study.conditions)
        if (!names.insert(c.name).second)
            return Error(file + ": two conditions are named " + c.name);
    for (int i = 0; i < kConfigFieldCount; ++i)
        if (set[static_cast<std::size_t>(i)]) study.setFields.push_back(i);
    return {};
}

Error StudyReader::read(const toml::table& top) {
    static const char* const kKeys[] = {"name",           "days",        "every",   "save_every",
                                        "group_distance", "persistence", "runs",    "replicates",
                                        "first_seed",     "seeds",       "outputs", "parameters",
                                        "grid",           "conditions"};
    for (const auto& [key, value] : top) {
        if (std::find(std::begin(kKeys), std::end(kKeys), key.str()) == std::end(kKeys))
            return at(value, "'" + std::string(key.str()) +
                                 "' is not a key of a study: they are name, days, every, "
                                 "save_every, group_distance, persistence, runs, replicates, "
                                 "first_seed, seeds, outputs, "
                                 "[parameters], [grid] and [[conditions]]");
    }
    if (const toml::node* n = top.get("name")) {
        if (!n->is_string() || !plainName(*n->value<std::string>()))
            return at(*n, std::string("name is not a plain name: ") + kPlainName);
        study.name = *n->value<std::string>();
    }
    const toml::node* days = top.get("days");
    if (days == nullptr) return Error(file + ": days = N is missing: how long each run lasts");
    if (Error e = whole(*days, "days", 0, kMaxRunDays, study.days)) return e;
    if (const toml::node* n = top.get("every")) {
        if (Error e = whole(*n, "every", 1, kMaxRunDays, study.every)) return e;
    }
    if (const toml::node* n = top.get("save_every")) {
        if (Error e = whole(*n, "save_every", 1, kMaxRunDays, study.saveEvery)) return e;
    }
    std::int64_t v = 0;
    if (const toml::node* n = top.get("group_distance")) {
        if (Error e = whole(*n, "group_distance", 0, kMaxGroupDistance, v)) return e;
        study.groupDistance = v;
    }
    if (const toml::node* n = top.get("persistence")) {
        if (Error e = whole(*n, "persistence", 0, kMaxPersistence, v)) return e;
        study.persistence = v;
    }
    if (const toml::node* n = top.get("runs")) {
        const std::optional<std::string> runs = n->value<std::string>();
        if (!n->is_string() || !plainPath(*runs))
            return at(*n, std::string("runs is not a plain path: names of ") + kPlainName +
                              ", between '/', going up with '..' only at its start");
        study.runsDir = *runs;
    }
    if (Error e = readSeeds(top)) return e;
    if (const toml::node* n = top.get("outputs")) {
        if (Error e = readOutputs(*n)) return e;
    }
    base.assign(kConfigFieldCount, std::nullopt);
    if (const toml::node* n = top.get("parameters")) {
        if (Error e = readParameters(*n, "[parameters]", base, &baseEnvironment)) return e;
    }
    if (Error e = readConditions(top)) return e;
    if (const toml::node* n = top.get("grid")) {
        if (Error e = readGrid(*n)) return e;
        for (const auto& [field, values] : grid)
            if (field != kEnvironmentKey && base[static_cast<std::size_t>(field)])
                return at(*n, "grid " + parameterOption(field).substr(2) +
                                  " is also set in [parameters]");
    }
    return checkConditions();
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash + 1);
}

std::string stemOf(const std::string& path) {
    std::string name = path.substr(folderOf(path).size());
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool isControl(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

// A control character as \xHH, the rest as it is.
std::string escaped(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        if (isControl(c)) {
            const auto b = static_cast<unsigned char>(c);
            out += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string shellWord(std::string_view word) {
    const auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_./:=@%+,-").find(c) != std::string_view::npos;
    };
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
    if (std::none_of(word.begin(), word.end(), isControl)) {
        std::string out = "'";
        for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }
    std::string out = "$'";
    for (const char c : word) {
        if (c == '\'' || c == '\\')
            out += std::string("\\") + c;
        else
            out += escaped(std::string_view(&c, 1));
    }
    return out + "'";
}

std::string shownPath(std::string_view path) {
    if (std::none_of(path.begin(), path.end(), isControl)) return std::string(path);
    return shellWord(path);
}

Error loadStudy(const std::string& path, Study& study) {
    const std::string shown = shownPath(path);
    std::vector<unsigned char> bytes;
    if (Error e =
            readWholeFile(path, {kMaxDescriptionBytes, "Too large for a study description"}, bytes))
        return e.within(shown);
    const std::string text(bytes.begin(), bytes.end());
    toml::table top;
    try {
        top = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        return Error(shown + ":" + std::to_string(e.source().begin.line) + ": " +
                     escaped(e.description()));
    }
    Study read;
    read.file = path;
    StudyReader reader(shown, read);
    if (Error e = reader.read(top)) return e;
    if (read.name.empty()) {
        read.name = stemOf(path);
        if (!plainName(read.name))
            return Error(shown + ": its file's name is not a study's: give the study a name = " +
                         "\"...\" of " + kPlainName);
    }
    // The runs' folder lies beside the description, however the tool was started.
    const std::string runs = read.runsDir.empty() ? stemOf(path) + "-runs" : read.runsDir;
    read.runsDir = std::filesystem::path(runs[0] == '/' ? runs : folderOf(path) + runs)
                       .lexically_normal()
                       .string();
    while (read.runsDir.size() > 1 && read.runsDir.back() == '/') read.runsDir.pop_back();
    // A run starts in the runs' folder: its environment is found from there.
    for (StudyCondition& c : read.conditions)
        if (!c.environment.empty())
            c.environment =
                std::filesystem::absolute(c.environment)
                    .lexically_normal()
                    .lexically_relative(std::filesystem::absolute(read.runsDir).lexically_normal())
                    .string();
    study = std::move(read);
    return {};
}

StudyRun studyRun(const Study& study, std::size_t index) {
    StudyRun run;
    run.index = index;
    run.condition = &study.conditions[(index - 1) / study.seeds.size()];
    run.seed = study.seeds[(index - 1) % study.seeds.size()];
    run.folder = run.condition->name + "/seed-" + std::to_string(run.seed);
    return run;
}

std::string studyCommandLine(const Study& study, const StudyRun& run) {
    std::string line = "pondmice-lab run --seed " + std::to_string(run.seed) + " --days " +
                       std::to_string(study.days) + " --every " + std::to_string(study.every);
    if (study.groupDistance) line += " --group-distance " + std::to_string(*study.groupDistance);
    if (study.persistence) line += " --persistence " + std::to_string(*study.persistence);
    if (!run.condition->environment.empty()) line += " --environment " + run.condition->environment;
    for (int i = 0; i < kConfigFieldCount; ++i) {
        const auto& value = run.condition->parameters[static_cast<std::size_t>(i)];
        if (value) line += " " + parameterOption(i) + " " + *value;
    }
    const std::string& f = run.folder;
    line += " --csv " + f + "/" + runfiles::kCsv + " --manifest " + f + "/" + runfiles::kManifest;
    for (const OptionalOutput& o : kOptionalOutputs)
        if (std::find(study.outputs.begin(), study.outputs.end(), o.name) != study.outputs.end())
            line += " " + std::string(o.option) + " " + f + "/" + o.file;
    line += " --save " + f + "/" + runfiles::kSnapshot + " --save-every " +
            std::to_string(study.saveEvery) + " --resume";
    return line;
}

std::vector<std::string> runFileNames() {
    std::vector<std::string> names = {
        runfiles::kCsv,      runfiles::kManifest,
        runfiles::kSnapshot, std::string(runfiles::kSnapshot) + ".lock",
        runfiles::kFailed,   "run.log"};
    for (const OptionalOutput& o : kOptionalOutputs) names.push_back(o.file);
    return names;
}

std::string studyPlan(const Study& study) {
    std::string plan = "index\tcondition\tseed\tfolder\tcommand\n";
    plan.reserve(study.runCount() * 300);
    for (std::size_t i = 1; i <= study.runCount(); ++i) {
        const StudyRun run = studyRun(study, i);
        plan += std::to_string(i) + "\t" + run.condition->name + "\t" + std::to_string(run.seed) +
                "\t" + run.folder + "\t" + studyCommandLine(study, run) + "\n";
    }
    return plan;
}

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Whether a process holds the lock at path, asked by trying to share it for an instant.
bool lockHeld(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string lastLine(const std::vector<unsigned char>& bytes) {
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t nl = text.find_last_of('\n');
    return nl == std::string::npos ? text : text.substr(nl + 1);
}

}  // namespace

RunCheck checkRun(const std::string& folder) {
    const std::string base = folder + "/";
    if (exists(base + runfiles::kManifest)) return {RunState::done, ""};
    const std::string snapshot = base + runfiles::kSnapshot;
    if (lockHeld(snapshot + ".lock")) return {RunState::running, ""};
    if (exists(base + runfiles::kFailed)) {
        std::vector<unsigned char> bytes;
        if (Error e = readWholeFile(base + runfiles::kFailed, {4096, "Too long"}, bytes))
            return {RunState::failed,
                    "(its record of the failure cannot be read: " + e.message() + ")"};
        return {RunState::failed, escaped(lastLine(bytes))};
    }
    if (exists(snapshot)) return {RunState::missing, "stopped: resumes from its snapshot"};
    return {RunState::missing, ""};
}

// The Python module: pondmice._pondmice, which the package pondmice re-exports. A World is a
// LabRun (lab/core/labrun.h) with Python's spelling of the lab's parameters; its days, rows
// and snapshots are the lab's, and its outputs are the texts pondmice-lab writes, read by
// pandas when a table is asked for.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/graphics_error.h"
#include "creatures/disassembler.h"
#include "creatures/trace.h"
#include "lab/assay.h"
#include "lab/commands/commands.h"
#include "lab/core/hex.h"
#include "lab/core/labrun.h"
#include "lab/core/labsnapshot.h"
#include "lab/core/parameters.h"
#include "lab/core/stats.h"
#include "lab/descent.h"
#include "lab/environments.h"
#include "lab/tree.h"
#include "lab/version.h"
#include "world/config.h"
#include "world/configcheck.h"
#include "world/sim.h"
#include "world/worldhash.h"

namespace py = pybind11;

namespace {

// One row of critters(): the lab's serial and what the world shows of a critter.
struct CritterRow {
    // Names, types and order here are what Python sees: the module body registers these fields as
    // a numpy dtype, and critters() fills them by position in a brace list. A change has to be
    // made in all three places.
    std::uint64_t serial;
    std::int32_t x;
    std::int32_t y;
    std::int32_t heading;
    std::int32_t energy;
    // The depth of the critter's member in the genealogy tree, not something the critter itself
    // carries.
    std::uint32_t depth;
    std::int64_t born;
    std::uint64_t genome_hash;
};

// A parameter's name in Python: --food-growth-stride is food_growth_stride.
std::string pythonName(int field) {
    // The two leading dashes go by position, so parameterOption() must return at least two
    // characters; substr throws std::out_of_range on a shorter one.
    std::string name = parameterOption(field).substr(2);
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

// The names in the order of their field index, for the message start() gives when it meets a
// keyword it does not know.
std::string allParameterNames() {
    std::string names;
    // The separator goes before a name rather than after it, and index 0 gets none, so the text
    // neither starts nor ends with a comma.
    for (int i = 0; i < kConfigFieldCount; ++i) names += (i ? ", " : "") + pythonName(i);
    return names;
}

// A whole number as the lab reads it from a command line: Python's int as its digits, any
// other value as its text, which the lab's check then refuses with its own message.
std::string optionText(const py::handle& value) {
    // Python's bool is a subclass of int, so it has to be caught by type; once turned into text it
    // would reach the lab as the word True.
    if (py::isinstance<py::bool_>(value))
        throw py::type_error("a world's parameters are whole numbers, not True or False");
    // Nothing is rounded or converted on the way: 2.0 arrives at the lab's check as the text 2.0,
    // and a str such as auto passes through unchanged.
    return py::str(value).cast<std::string>();
}

// A refusal as Python raises one: the system's (a file not there, not allowed) as OSError
// with its errno, so that FileNotFoundError and the like are caught as usual; any other
// as ValueError. The line is the lab's.
[[noreturn]] void refuse(const Error& e, const std::string& path = "") {
    // Zero means the refusal did not come from the system; any other value is passed on as the
    // errno.
    if (e.systemError() != 0) {
        // Python's OSError picks its subclass from the errno when it is built from a tuple of two
        // or more items, ENOENT giving FileNotFoundError. Hence the tuple below instead of a
        // finished message; the path, when there is one, becomes the exception's filename.
        py::object error = py::module_::import("builtins").attr("OSError");
        PyErr_SetObject(error.ptr(),
                        (path.empty() ? py::make_tuple(e.systemError(), e.message())
                                      : py::make_tuple(e.systemError(), e.message(), path))
                            .ptr());
        // This takes the error just set in the interpreter and carries it through the C++ frames
        // as an exception, so the GIL must be held here.
        throw py::error_already_set();
    }
    throw py::value_error(e.message());
}

// A genome from Python: bytes as they are, or text in hex as asm writes it.
Genome genomeOf(const py::handle& value) {
    if (py::isinstance<py::bytes>(value) || py::isinstance<py::bytearray>(value) ||
        py::isinstance<py::memoryview>(value)) {
        const std::string bytes = py::bytes(py::reinterpret_borrow<py::object>(value));
        // The copy goes by the string's length and not by a terminator, so zero bytes inside a
        // genome are kept.
        return Genome(bytes.begin(), bytes.end());
    }
    // Text is always read as hex here; a listing has to go through asm first.
    if (py::isinstance<py::str>(value)) {
        Genome genome;
        if (Error e = parseHexGenome(value.cast<std::string>(), genome))
            throw py::value_error("not a genome in hex: " + e.message());
        return genome;
    }
    // An int ends up here too. A caller that accepts serial numbers, as assay() does, must look
    // the genome up before calling this.
    throw py::type_error("a genome is bytes, or text in hex as asm writes it");
}

// The Python object gets a copy of its own, so the vector may be a local that dies on return.
py::bytes bytesOf(const std::vector<unsigned char>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// pandas.read_csv of the lab's CSV text; pandas is imported only here. Text columns are
// read as text, so that a hash of digits stays as written.
py::object readCsv(const std::string& text, const py::dict& dtypes = py::dict()) {
    // After the first call the import is a lookup among the modules already loaded. It runs Python
    // code, so callers must hold the GIL.
    py::object pandas = py::module_::import("pandas");
    py::object io = py::module_::import("io");
    // StringIO lets read_csv take the text as if it were a file. A column that dtypes does not
    // name gets its type from pandas, by its values.
    return pandas.attr("read_csv")(io.attr("StringIO")(text), py::arg("dtype") = dtypes);
}

// The CSV columns that hold text rather than numbers: the hashes, in hex, and what the
// environment has in force.
bool textColumn(const std::string& name) {
    // The length test has to come first: for a name shorter than five characters size() - 5 would
    // wrap round and compare() would throw. top_genome_hash passes, since its last five characters
    // are _hash.
    return (name.size() > 5 && name.compare(name.size() - 5, 5, "_hash") == 0) ||
           name == "environment";
}

// Splits at every comma and knows no quoting, so it suits only lines whose values hold no comma.
// Empty fields are kept: a,,b followed by a newline gives a, an empty string and b.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    for (const char c : line) {
        if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c != '\n') {
            field += c;
        }
    }
    // The last field has no comma after it and is added here, so a line with n commas gives n + 1
    // fields, and an empty line gives one empty field.
    fields.push_back(field);
    return fields;
}

// Goes through the CSV's own text and not the Row's members, so that the dict has the columns and
// the rounding of the table rows() returns. Names and values are paired by position.
py::dict rowDict(const Row& row) {
    const std::vector<std::string> names = splitFields(csvHeader());
    const std::vector<std::string> values = splitFields(csvLine(row));
    py::dict d;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A line with fewer values than the header has names gives None for the rest. The
        // conditional makes a temporary, which the const reference keeps alive to the end of this
        // pass.
        const std::string& v = i < values.size() ? values[i] : std::string();
        const py::str key(names[i]);
        // This comes before the tests of type, so an empty text column becomes None as well, and
        // stod below is not handed an empty string.
        if (v.empty()) {
            d[key] = py::none();
        } else if (textColumn(names[i])) {
            // Text columns must be settled before the number tests: a hash in hex may be digits
            // alone, or digits around an e, and would otherwise be taken for a number.
            d[key] = py::str(v);
        } else if (v.find_first_of(".eEn") != std::string::npos) {
            // A point or an exponent marks a real number, and the n catches nan and inf. So 0.25,
            // 1e-05 and nan become floats, while 412 goes on to the branch below.
            d[key] = py::float_(std::stod(v));
        } else {
            // Python's own int() parses the digits, so a count is not cut to the width of a C++
            // type.
            d[key] = py::int_(py::str(v));
        }
    }
    return d;
}

// The dtypes that rows() hands to read_csv. They are derived from the header, so a new column
// whose name ends in _hash is read as text without a change here.
py::dict csvTypes() {
    py::dict types;
    // The environment's column is left to pandas, as read_csv reads the run's file: empty
    // in a run without one.
    for (const std::string& name : splitFields(csvHeader()))
        if (textColumn(name) && name != "environment") types[py::str(name)] = py::str("str");
    return types;
}

// Declared ahead because runDays() below needs it; it is defined after the class.
bool onMainThread();

// A world and the lab's record of it, driven from Python. One thread at a time: a call that
// finds another thread's run() or rows() in progress on the same world is refused.
class World {
public:
    // The LabRun made here holds no started world yet. One of start(), loadBytes() and loadFile()
    // must follow before Python gets the object, and the constructor and the two static functions
    // bound at the end see to that.
    World() : run(std::make_unique<LabRun>()) {}

    // Marks the world busy for as long as it lives.
    class Busy {
    public:
        // exchange() sets the flag and returns its old value in one step, so of two threads
        // arriving together one gets false. When this throws, the object was not completed and its
        // destructor does not run, so the flag stays set for the thread that holds it.
        explicit Busy(const World& w) : world(w) {
            if (world.running.exchange(true))
                throw std::runtime_error("the world is running in another thread");
        }
        // Runs on exceptions as well, so a day that fails or a Ctrl-C leaves the world free for
        // the next call. The mark does not nest: a method holding one must not call another that
        // takes it on the same world.
        ~Busy() { world.running = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        // A const reference is enough, since the flag is mutable; this lets const methods take the
        // mark.
        const World& world;
    };

    // Collects the keywords as text, has the lab check them, loads the environment against the
    // finished Config, and only then starts the run. Most refusals therefore come before
    // run->start().
    void start(std::optional<std::uint32_t> seed, const py::kwargs& parameters) {
        // One slot per Config field, at the field's own index. A parameter that was not given
        // stays nullopt, which is how parametersFromOptions() can tell it from one that was.
        std::vector<std::optional<std::string>> values(kConfigFieldCount);
        std::optional<std::string> groupDistance, persistence, environment;
        for (const auto& [key, value] : parameters) {
            const std::string name = key.cast<std::string>();
            // This name and the three after it are not fields of Config, so they are taken out
            // before the search below, which would refuse them.
            if (name == "environment") {
                if (!py::isinstance<py::str>(value))
                    throw py::type_error("environment is the path of an environment file");
                environment = value.cast<std::string>();
                continue;
            }
            if (name == "group_distance") {
                groupDistance = optionText(value);
                continue;
            }
            if (name == "persistence") {
                persistence = optionText(value);
                continue;
            }
            if (name == "threads") {
                // Applied as soon as it is met, ahead of run->start(). setThreads() takes the Busy
                // mark itself, which works because start() holds none.
                setThreads(value);
                continue;
            }
            // Stays -1 when no field's Python spelling matches, and is used as an index only after
            // that has been ruled out.
            int field = -1;
            for (int i = 0; i < kConfigFieldCount; ++i)
                if (pythonName(i) == name) field = i;
            // A TypeError, as Python raises for an unexpected keyword argument; a bad value for a
            // known name is a ValueError.
            if (field < 0)
                throw py::type_error("World() has no parameter " + name +
                                     "; the world's parameters are " + allParameterNames() +
                                     ", the rows' group_distance and persistence, threads and "
                                     "environment");
            values[static_cast<std::size_t>(field)] = optionText(value);
        }
        Config config{};
        if (Error e = parametersFromOptions(values, config)) throw py::value_error(e.message());
        if (Error e = worldFitsMachine(config)) throw py::value_error(e.message());
        // The lab's defaults stand unless the keyword was given; both are 64 bits wide because
        // that is what parseWholeOption() fills.
        std::int64_t distance = kDefaultGroupDistance, days = kDefaultPersistence;
        if (groupDistance) {
            if (Error e = parseWholeOption("--group-distance", *groupDistance, 0, kMaxGroupDistance,
                                           distance))
                throw py::value_error(e.message());
        }
        if (persistence) {
            if (Error e = parseWholeOption("--persistence", *persistence, 0, kMaxPersistence, days))
                throw py::value_error(e.message());
        }
        // Declared out here and not inside the if, because run->start() is given a pointer to it
        // further down. Loading needs the checked config, so it cannot move up into the keyword
        // loop.
        LoadedEnvironment world;
        if (environment) {
            if (Error e = loadEnvironmentFile(*environment, config, world))
                throw py::value_error(e.message());
        }
        const bool fromClock = !seed;
        // The clock's seconds are cut to their low 32 bits, the width of a seed. The value is
        // chosen here, so the run starts the same way whether the seed came from the caller or the
        // clock.
        const std::uint32_t chosen = seed ? *seed : static_cast<std::uint32_t>(std::time(nullptr));
        if (Error e = run->start(config, chosen, {}, false, environment ? &world : nullptr))
            refuse(e);
        // The record is marked after the start has succeeded; a refusal has already thrown.
        run->getRecord().seedFromClock = fromClock;
        run->getRecord().command = {"python"};
        // The narrowing loses nothing as long as kMaxGroupDistance fits in 32 bits, since the
        // parse above refused anything beyond it.
        run->setGroupDistance(static_cast<std::uint32_t>(distance));
        run->setPersistence(days);
    }

    // Reads a snapshot held in memory into the LabRun this world already has. There is no path to
    // report, so refuse() gets the error alone.
    void loadBytes(const std::string& bytes) {
        if (Error e = run->load(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
            refuse(e);
    }

    void loadFile(const std::string& path) {
        // The file is read into a value of its own and adopted only once that has succeeded, so a
        // refused file leaves this world's run untouched. The path goes to refuse() so that an
        // OSError names the file.
        LoadedRun loaded;
        if (Error e = loadLabRun(path, loaded)) refuse(e, path);
        run->adopt(std::move(loaded));
    }

    // Runs days days, each with the GIL let go. On Python's main thread, the one that
    // handles signals, the GIL is taken again for a moment between days: a Ctrl-C (or any
    // signal Python handles) ends the run there with its exception, the world whole at the
    // end of its last day. Other threads never handle a signal, and run their days without
    // taking the GIL back until the end, so that worlds in threads do not queue for it.
    // afterDay, when given, runs after each day without the GIL.
    template <typename AfterDay>
    void runDays(std::int64_t days, AfterDay afterDay) {
        // Checked before the mark is taken and before the first day. Zero days is allowed and runs
        // nothing.
        if (days < 0) throw py::value_error("days must be 0 or more");
        // Held across the whole loop, including the stretches without the GIL. That is what makes
        // a call from another Python thread fail at once where it takes the mark, instead of
        // reading a world halfway through a day.
        Busy held(*this);
        if (!onMainThread()) {
            // Declared outside the inner block so that it outlives it: an exception for Python may
            // be raised only after the GIL is back.
            Error e;
            {
                // Until this goes out of scope nothing may touch a Python object, and that binds
                // afterDay as well.
                py::gil_scoped_release free;
                // The first failing day ends the loop, and afterDay is not called for it; the days
                // before it stay done.
                for (std::int64_t d = 0; d < days && !e; ++d) {
                    e = run->day();
                    if (!e) afterDay();
                }
            }
            if (e) throw py::value_error(e.message());
            return;
        }
        for (std::int64_t d = 0; d < days; ++d) {
            // A fresh Error for each day. The inner block ends before it is looked at, so the GIL
            // is held both for the throw and for the signal check.
            Error e;
            {
                py::gil_scoped_release free;
                e = run->day();
                if (!e) afterDay();
            }
            if (e) throw py::value_error(e.message());
            // Runs the handlers of any signals that have arrived. A nonzero result means one of
            // them raised, and its exception is already set; with the default handler for Ctrl-C
            // that is KeyboardInterrupt.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }

    void runFor(std::int64_t days) {
        // An empty callback: days pass and no row is taken.
        runDays(days, [] {});
    }

    // Gathers the rows as CSV text while the days run, then has pandas read it once. For a fresh
    // world with every = 100, 250 days give two rows, after days 100 and 200. If the run ends in
    // an exception, no table is returned.
    py::object rows(std::int64_t days, std::int64_t every) {
        if (every < 1) throw py::value_error("every must be 1 or more");
        // The text starts with the header, so a stretch in which no row falls due still gives a
        // table with its columns, only empty.
        std::string csv = csvHeader();
        run->setEvery(every);
        runDays(days, [&] {
            // Runs without the GIL, so it works on a std::string and the lab's own data and leaves
            // pandas until later. row() takes the row, unlike the peekRow() behind World.row.
            if (run->rowDue()) csv += csvLine(run->row());
        });
        return readCsv(csv, csvTypes());
    }

    py::dict row() const {
        // Held while the dict is built, so the figures all belong to the same moment between days.
        Busy held(*this);
        return rowDict(run->peekRow());
    }

    // The field's bytes as a read-only array that keeps self (the Python object of this
    // world) alive. rowStride is the distance between rows.
    py::array view(const py::object& self, const unsigned char* data, std::ptrdiff_t rowStride) {
        const Field& field = run->getSim().getField();
        // Because self is given as the array's base, numpy wraps the memory instead of copying it
        // and holds a reference to self. Cell [y, x] is the byte at data + y * rowStride + x.
        py::array a(py::dtype::of<std::uint8_t>(),
                    {static_cast<py::ssize_t>(field.getHeight()),
                     static_cast<py::ssize_t>(field.getWidth())},
                    {static_cast<py::ssize_t>(rowStride), py::ssize_t{1}}, data, self);
        // Cleared so that a write from Python raises an error instead of changing the world under
        // the simulation.
        a.attr("flags").attr("writeable") = false;
        return a;
    }

    py::array food(const py::object& self) {
        const Field& field = run->getSim().getField();
        // Food is stored without padding, so one row starts exactly a width after the one before.
        return view(self, field.getFoods(), field.getWidth());
    }

    py::array looks(const py::object& self) {
        const Field& field = run->getSim().getField();
        // The looks are stored with a border around the field. The view starts at the field's own
        // cell (0, 0) and steps by the stored stride, not the width, so the border's cells stay
        // out of sight.
        return view(self, field.getLooks() + field.borderedIndex(0, 0), field.getStride());
    }

    py::array critters() const {
        Busy held(*this);
        const Sim& sim = run->getSim();
        const LabState& state = run->getState();
        // Gathered in a vector first because the count is known only once the empty slots have
        // been passed over.
        std::vector<CritterRow> rows;
        for (const Critter* c : sim.getCritters()) {
            // The world's list has null slots, which must be skipped here as in every other walk
            // over it.
            if (c == nullptr) continue;
            // Position, heading and energy come from the critter; the serial and the day of birth
            // are the lab's, found through the critter's member in the tree.
            const MemberRecord& record = state.recordOf(c->getMember());
            rows.push_back({record.serial, c->getX(), c->getY(), c->getDirection(), c->getEnergy(),
                            c->getMember()->getDepth(), record.born, genomeHash(c->getGenome())});
        }
        py::array_t<CritterRow> out(static_cast<py::ssize_t>(rows.size()));
        // Access without a bounds check on each item; the loop stays in range because the array
        // was made with rows.size() items.
        auto at = out.mutable_unchecked<1>();
        for (std::size_t i = 0; i < rows.size(); ++i) at(static_cast<py::ssize_t>(i)) = rows[i];
        return out;
    }

    // Looks among the living first, then in the lab's records. Both are searches from end to end,
    // as nothing here is indexed by serial.
    py::bytes genome(std::uint64_t serial) const {
        Busy held(*this);
        const LabState& state = run->getState();
        for (const Critter* c : run->getSim().getCritters())
            if (c != nullptr && state.recordOf(c->getMember()).serial == serial)
                return bytesOf(c->getGenome());
        // A record may be kept without its genome. Such a one is passed over, and the call ends in
        // the KeyError below.
        for (const auto& [member, record] : state.members)
            if (record.serial == serial && !record.genome.empty()) return bytesOf(record.genome);
        throw py::key_error("no critter c" + std::to_string(serial) +
                            " lives, nor is it in the genealogy tree with its genome");
    }

    void addGenome(const py::handle& value) {
        Busy held(*this);
        // The value is converted before join() is called, so a bad genome raises its error with
        // the world unchanged.
        if (Error e = run->join(genomeOf(value))) refuse(e);
    }

    std::string newick() const {
        Busy held(*this);
        return newickTree(run->getSim(), run->getState());
    }

    py::object phylogeny() const {
        // The text is made under the mark and read by pandas after it is released: the world is
        // not held busy while Python code runs, and the table is built from a finished string.
        std::string text;
        {
            Busy held(*this);
            text = phylogenyCsv(run->getSim(), run->getState());
        }
        py::dict types;
        // Named as text so that pandas does not pick a type from the values.
        types["ancestor_list"] = "str";
        return readCsv(text, types);
    }

    py::object lod(std::optional<std::uint64_t> serial) const {
        std::string text;
        {
            Busy held(*this);
            // Without a serial, nullopt goes through and lineOfDescent() makes the choice. A
            // refusal becomes a KeyError here, unlike in most other methods.
            if (Error e = lineOfDescent(run->getSim(), run->getState(), serial, text))
                throw py::key_error(e.message());
        }
        py::dict types;
        // This column and the next stay as written, since pandas would read one made up of digits
        // as numbers.
        types["genome"] = "str";
        types["substitutions"] = "str";
        return readCsv(text, types);
    }

    // A copy of this world through its snapshot's bytes, with a generator of its own.
    std::unique_ptr<LabRun> copy() const {
        // Takes no mark of its own: trace() already holds it, and a second one on the same world
        // would throw. The bytes live only in memory for a moment, so they are not compressed.
        std::vector<unsigned char> bytes;
        if (Error e = run->save(0, 0, SnapshotCompression::none, bytes)) refuse(e);
        auto other = std::make_unique<LabRun>();
        if (Error e = other->load(bytes.data(), bytes.size())) refuse(e);
        return other;
    }

    // The critter's next turns, as pondmice-lab trace --load shows them, taken on a copy.
    std::string trace(std::uint64_t serial, std::int64_t turns) const {
        // Checked first, before the cost of copying a whole world.
        if (turns < 1) throw py::value_error("turns must be 1 or more");
        Busy held(*this);
        // Everything below works on this copy, whose critters are separate objects; the mark on
        // the original matters for the copying itself.
        std::unique_ptr<LabRun> other = copy();
        Critter* critter = nullptr;
        // Serials survive the snapshot, so the number the caller knows from this world finds the
        // same critter in the copy.
        for (Critter* c : other->getSim().getCritters())
            if (c != nullptr && other->getState().recordOf(c->getMember()).serial == serial)
                critter = c;
        if (critter == nullptr)
            throw py::key_error("no critter c" + std::to_string(serial) + " lives");
        // Taken once before the first turn and used for formatting every step.
        const std::size_t length = critter->getGenome().size();
        std::string out =
            "c" + std::to_string(serial) + " on day " + std::to_string(other->getSim().getDate()) +
            ": at (" + std::to_string(critter->getX()) + ", " + std::to_string(critter->getY()) +
            "), heading " + std::to_string(critter->getDirection()) + ", energy " +
            std::to_string(critter->getEnergy()) + ", " + std::to_string(length) +
            " bytes, next instruction at " + std::to_string(critter->getProgramCounter()) + "\n";
        for (std::int64_t t = 1; t <= turns; ++t) {
            out += "turn " + std::to_string(t) + "\n";
            // This takes the turn for real on the copy, so each pass goes on from where the last
            // one ended.
            const TurnTrace turn = traceTurn(*critter);
            for (const TraceStep& step : turn.steps) out += formatStep(step, length) + "\n";
            out += formatTurnEnd(turn) + "\n";
            // A turn that ends for want of energy is still written out, and then the listing
            // stops, so fewer turns than asked for may come back.
            if (turn.end == TurnEnd::kNoEnergy) break;
        }
        return out;
    }

    // Runs the genome in arenas of its own and returns one table row for each. This world supplies
    // only its parameters and, when a serial is given, the genome.
    py::object assay(const py::handle& what, int arenas, std::int64_t days, std::uint32_t seed,
                     const std::string& fitness, bool withFounders, int threads) const {
        AssayPlan plan;
        // An int is a living or recorded critter's serial; True and False are ints to Python and
        // go to genomeOf(), which refuses them. The lookup takes the Busy mark and gives it back,
        // so it must stay outside the block below, which takes it again.
        const Genome genome = py::isinstance<py::int_>(what) && !py::isinstance<py::bool_>(what)
                                  ? genomeOf(this->genome(what.cast<std::uint64_t>()))
                                  : genomeOf(what);
        if (genome.empty()) throw py::value_error("a genome has one byte or more");
        {
            // Held only while the Config is copied. The arenas do not touch this world, so another
            // thread may run it during the assay.
            Busy held(*this);
            plan.config = run->getConfig();
        }
        // Compared with the genome_length of this world, since the arenas use the same parameters.
        if (genome.size() > static_cast<std::size_t>(plan.config.genomeLength))
            throw py::value_error("a genome of " + std::to_string(genome.size()) +
                                  " bytes is longer than the world's genome_length " +
                                  std::to_string(plan.config.genomeLength));
        if (arenas < 1) throw py::value_error("arenas must be 1 or more");
        if (days < 1) throw py::value_error("days must be 1 or more");
        if (!parseFitness(fitness, plan.fitness))
            throw py::value_error("fitness " + fitness +
                                  " is not one of competition, growth and census");
        plan.arenas = arenas;
        plan.days = days;
        plan.seed = seed;
        plan.withFounders = withFounders;
        // Zero or less means one thread per core. hardware_concurrency() may return 0 when it
        // cannot tell, hence the floor of 1.
        if (threads < 1)
            threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        std::vector<std::vector<ArenaResult>> results;
        // One flag for each byte of the genome, all clear at the start, for runAssay() to fill.
        std::vector<unsigned char> ran(genome.size(), 0);
        {
            // Released for the whole assay. The progress callback passed below does nothing, so no
            // Python is reached from the worker threads.
            py::gil_scoped_release free;
            runAssay(plan, genome, std::vector<Substitution>{}, threads, results, ran,
                     [](std::int64_t, std::int64_t) {});
        }
        // No substitutions were asked for, so the first entry, the genome's own, is the one to
        // show.
        const std::vector<ArenaResult>& r = results[0];
        const auto n = static_cast<py::ssize_t>(r.size());
        // One array per column, all n long and filled at the same index, so row k of the table is
        // arena k.
        py::array_t<std::int64_t> arena(n), seeds(n), firstDivision(n), divisions(n), size(n),
            peak(n), peakDay(n), referenceSize(n), meals(n);
        py::array_t<std::uint64_t> instructions(n);
        py::array_t<bool> alive(n);
        py::array_t<double> fitnessColumn(n);
        for (py::ssize_t k = 0; k < n; ++k) {
            const ArenaResult& a = r[static_cast<std::size_t>(k)];
            arena.mutable_at(k) = k;
            // The sum wraps at 32 bits as seeds do: with seed 4294967295, arena 0 shows 4294967295
            // and arena 1 shows 0. The column is 64 bits wide, so large seeds do not turn
            // negative.
            seeds.mutable_at(k) =
                static_cast<std::uint32_t>(plan.seed + static_cast<std::uint32_t>(k));
            alive.mutable_at(k) = a.alive;
            // A negative value stands for no division at all; it is blanked once the table exists.
            firstDivision.mutable_at(k) = a.firstDivision;
            divisions.mutable_at(k) = a.divisions;
            size.mutable_at(k) = a.size;
            peak.mutable_at(k) = a.peak;
            peakDay.mutable_at(k) = a.peakDay;
            referenceSize.mutable_at(k) = a.referenceSize;
            meals.mutable_at(k) = a.meals;
            instructions.mutable_at(k) = a.instructions;
            fitnessColumn.mutable_at(k) = a.fitness;
        }
        // The order of insertion is the order of the table's columns.
        py::dict columns;
        columns["arena"] = arena;
        columns["seed"] = seeds;
        columns["alive"] = alive;
        columns["first_division"] = firstDivision;
        columns["divisions"] = divisions;
        columns["size"] = size;
        columns["peak"] = peak;
        columns["peak_day"] = peakDay;
        // Left out for the other two measures, so code reading the table must not count on this
        // column.
        if (plan.fitness == Fitness::kCompetition) columns["reference_size"] = referenceSize;
        columns["meals"] = meals;
        columns["instructions"] = instructions;
        columns["fitness"] = fitnessColumn;
        // The where() that follows keeps values of 0 and up and puts NaN for the rest. NaN needs a
        // real type, so a first_division column with a gap in it comes out as float64 and not
        // int64.
        py::object frame = py::module_::import("pandas").attr("DataFrame")(columns);
        // No first division: missing, as the lab's CSV leaves it empty.
        frame["first_division"] =
            frame["first_division"].attr("where")(frame["first_division"].attr("ge")(0));
        return frame;
    }

    // Also what pickling stores, through __reduce__ below, so its bytes must stay readable by
    // from_snapshot().
    py::bytes snapshot() const {
        Busy held(*this);
        std::vector<unsigned char> bytes;
        if (Error e = run->save(0, 0, SnapshotCompression::zstd, bytes)) refuse(e);
        return bytesOf(bytes);
    }

    void save(const std::string& path) const {
        Busy held(*this);
        std::vector<unsigned char> bytes;
        // The whole snapshot is made in memory before the file is touched; if this fails, nothing
        // has been written to path.
        if (Error e = run->save(0, 0, SnapshotCompression::zstd, bytes)) refuse(e);
        // A view of the bytes and not a copy, valid because the vector lives until the end of the
        // method.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (Error e = writeWholeFile(path, text)) refuse(e.within(path), path);
    }

    // threads: a whole number or "auto", as run's --threads takes it.
    void setThreads(const py::handle& value) {
        // parseThreads() fills this in from the text. The parse comes before the mark, so a bad
        // value is reported as such even while the world is running.
        int n = 1;
        if (Error e = parseThreads("threads", optionText(value), n))
            throw py::value_error(e.message());
        Busy held(*this);
        run->setThreads(n);
    }

    std::uint64_t hash() const {
        // Keeps the hash from being taken in the middle of a day that another thread is running.
        Busy held(*this);
        return hashWorld(run->getSim());
    }

    py::dict parameters() const {
        py::dict d;
        const Config& config = run->getConfig();
        // Each entry of configFields() holds a pointer to a member of Config, and pythonName()
        // uses the same index, so name and value cannot drift apart. The dict follows the lab's
        // order, and its keys are the keywords World() takes.
        for (int i = 0; i < kConfigFieldCount; ++i)
            d[py::str(pythonName(i))] = config.*configFields()[static_cast<std::size_t>(i)].member;
        return d;
    }

    std::string repr() const {
        const Sim& sim = run->getSim();
        return "<pondmice.World seed " + std::to_string(run->getRecord().seed) + ", day " +
               std::to_string(sim.getDate()) + ", " + std::to_string(sim.getNumCritters()) +
               " critters>";
    }

    // Set once in the constructor; loading changes the LabRun behind the pointer. Arrays from food
    // and looks point into its world, which is why they keep the Python object alive.
    std::unique_ptr<LabRun> run;
    // Atomic because it is read and set by threads that may not hold the GIL together, and mutable
    // so that const methods can mark the world too.
    mutable std::atomic<bool> running{false};
};

// Whether this is Python's main thread, where signal handlers run.
bool onMainThread() {
    // Worked out on the first call and kept. It calls into Python, so that call needs the GIL;
    // runDays() asks before letting it go.
    static const unsigned long main =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    // The same number that threading reports as a thread's ident, so the two can be compared
    // directly.
    return PyThread_get_thread_ident() == main;
}

std::string disasm(const py::handle& value) {
    return disassemble(genomeOf(value));
}

// assemble() reports failure by returning false with the text in error, which becomes the
// ValueError's message as it stands.
py::bytes assembleText(const std::string& listing) {
    Genome genome;
    std::string error;
    if (!assemble(listing, genome, error)) throw py::value_error(error);
    return bytesOf(genome);
}

}  // namespace

PYBIND11_MODULE(_pondmice, m) {
    // Must run before critters() first makes an array of these rows: without the registration
    // pybind11 has no dtype for the struct.
    PYBIND11_NUMPY_DTYPE(CritterRow, serial, x, y, heading, energy, depth, born, genome_hash);
    m.doc() = "The pondmice world in Python: the lab's worlds, rows and snapshots.";
    m.attr("__version__") = labVersion();
    // The world's hard limits (the genealogy tree's depth, the last date) as Python errors.
    py::register_exception_translator([](std::exception_ptr p) {
        // Rethrowing is the way to learn the type behind an exception_ptr. Anything but a
        // GraphicsError leaves this function again, and pybind11 offers it to the next translator.
        // An error thrown during a day has passed the gil_scoped_release by then, so the GIL is
        // held here.
        try {
            if (p) std::rethrow_exception(p);
        } catch (const GraphicsError& e) {
            PyErr_SetString(PyExc_RuntimeError, e.getMessage().c_str());
        }
    });

    py::class_<World> world(m, "World", R"(A pondmice world, run as pondmice-lab run runs one.

World(seed=None, **parameters) makes a fresh world on its first day. seed is the
world's generator's seed (0 to 4294967295; the clock when None). The parameters are
the lab's, spelt as Python names: food_growth_stride for --food-growth-stride, and so
on (pondmice.parameter_names() lists them), each a whole number checked as
pondmice-lab run checks it: a refusal is a ValueError with the lab's message.
group_distance and persistence are the rows' settings (run's --group-distance and
--persistence). threads is run's --threads: a whole number or "auto" (1 by default);
every output is the same on any number. environment is the path of an environment
file (run's --environment).

A world's days, rows, hashes and snapshots are those of pondmice-lab run with the same
seed and parameters. run() and rows() let other threads run meanwhile; Ctrl-C stops
them at the end of the day in progress with KeyboardInterrupt, and the world goes on
from there. A world pickles through its snapshot, and goes on bit for bit wherever it
is unpickled.)");
    world
        .def(py::init([](std::optional<std::uint32_t> seed, const py::kwargs& parameters) {
                 // The world is owned by the unique_ptr until it is returned, so a refusal in
                 // start() frees it and Python gets no half-made object.
                 auto w = std::make_unique<World>();
                 w->start(seed, parameters);
                 return w;
             }),
             py::arg("seed") = py::none())
        .def_static(
            "load",
            [](const std::string& path) {
                auto w = std::make_unique<World>();
                w->loadFile(path);
                return w;
            },
            py::arg("path"),
            R"(The world saved in the snapshot at path (by save() or pondmice-lab run --save), to go
on from where it was saved: its parameters, generator, serial numbers and totals. A
damaged or foreign file is a ValueError saying what is wrong and at which byte.)")
        .def_static(
            "from_snapshot",
            [](const py::bytes& bytes) {
                // A new object each time, as with load: loading into a world that Python already
                // holds is not offered, since views may point into it.
                auto w = std::make_unique<World>();
                w->loadBytes(bytes);
                return w;
            },
            py::arg("snapshot"),
            "The world of a snapshot's bytes, as snapshot() gives them; see load().")
        .def("save", &World::save, py::arg("path"),
             R"(Saves the world to path as a snapshot that pondmice-lab run --load and World.load
read (zstd-compressed). The file appears whole or not at all.)")
        .def("snapshot", &World::snapshot,
             "The bytes of the world's snapshot, as save() writes them.")
        .def("run", &World::runFor, py::arg("days"),
             R"(Runs the world for days days. No row is taken: the next row counts births, deaths
and top-ups since the last one. Other threads run meanwhile; Ctrl-C stops the run at
the end of the day in progress with KeyboardInterrupt.)")
        .def(
            "step", [](World& w) { w.runFor(1); }, "Runs one day; see run().")
        .def("rows", &World::rows, py::arg("days"), py::arg("every") = 100,
             R"(Runs days days and returns the rows made meanwhile as a pandas DataFrame: a row
whenever the days done are a multiple of every, with the columns and values of
pondmice-lab run's CSV (docs/lab.md lists them). Columns with no value in a row (no
common ancestor, fewer than two critters) are NaN there; top_genome_hash is text.)")
        .def("row", &World::row,
             R"(The CSV's row of the world as it is now, as a dict of column to value (None where
the CSV leaves a value empty). Births, deaths, top-ups and instructions count since
the last row rows() took. Looking changes nothing: the rows go on as if it had not
been asked for.)")
        .def_property_readonly(
            "food", [](py::object self) { return self.cast<World&>().food(self); },
            R"(The food on every cell, a read-only numpy array of uint8, height by width (food[y, x]),
that is the world's own memory: it changes as the world runs, and keeps the world
alive for as long as it is held.)")
        .def_property_readonly(
            "looks", [](py::object self) { return self.cast<World&>().looks(self); },
            R"(What a critter sees in every cell, read-only, height by width, the world's own memory
as food is: the food level in sixteenths rounded up (0 to 16) or an occupant's
appearance.)")
        .def("critters", &World::critters,
             R"(The living critters, one a row of a numpy structured array with the fields serial,
x, y, heading, energy, depth (divisions from its founder), born (the day it appeared)
and genome_hash (as the CSV's top_genome_hash names genomes, as a number).)")
        .def("genome", &World::genome, py::arg("serial"),
             "The genome of critter serial, living or in the genealogy tree, as bytes; KeyError "
             "when "
             "none is known.")
        .def("add_genome", &World::addGenome, py::arg("genome"),
             R"(One critter of genome (bytes, or text in hex as pondmice-lab asm writes it) joins
the world now on a random free cell, before the next day's turn: as run --add-genome
before the first day, or --add-genome-at-day on a later one.)")
        .def("newick", &World::newick,
             "The living genealogy tree in Newick, as pondmice-lab run --tree writes it.")
        .def("phylogeny", &World::phylogeny,
             R"(The genealogy tree as the artificial-life community's standard phylogeny table
(id, ancestor_list, origin_time, destruction_time, depth, alive, serial), as
pondmice-lab run --phylogeny writes it, in a pandas DataFrame.)")
        .def("lod", &World::lod, py::arg("serial") = py::none(),
             R"(The line of descent of a living critter, from its founder down to it, as
pondmice-lab run --lod writes it, in a pandas DataFrame. By default the oldest carrier
of the most common genome. The rows are the genealogy tree's members, as with
--lod-tree (a world loaded from a run with --lod has every division). KeyError when no
living critter has the serial.)")
        .def("trace", &World::trace, py::arg("serial"), py::arg("turns") = 1,
             R"(The critter's next turns, one instruction a line, as pondmice-lab trace --load shows
them. Taken on a copy: the world is left as it was.)")
        .def("assay", &World::assay, py::arg("genome"), py::arg("arenas") = 64,
             py::arg("days") = 2000, py::arg("seed") = 1, py::arg("fitness") = "competition",
             py::arg("with_founders") = false, py::arg("threads") = 0,
             R"(The assay of a genome (bytes, hex text, or a living critter's serial) in this
world's parameters, as pondmice-lab assay runs it: arenas worlds of their own, arena
k seeded seed + k, each days days; fitness is competition, growth or census. A pandas
DataFrame, one row an arena, with the columns of assay's --arenas-csv. threads 0:
every core.)")
        .def("hash", &World::hash,
             R"(The world's hash: a 64-bit fingerprint of everything the next day depends on, the
same as the lab's for the same seed and day.)")
        .def_property_readonly(
            "day", [](const World& w) { return w.run->getSim().getDate(); },
            "The day the world shows: 1 for a fresh world, and one more each day run.")
        .def_property_readonly(
            "days_done", [](const World& w) { return w.run->getDone(); },
            "The days run since the world's first, as the rows count them.")
        .def_property_readonly(
            "population", [](const World& w) { return w.run->getSim().getNumCritters(); },
            "The number of living critters.")
        .def_property_readonly(
            "seed", [](const World& w) { return w.run->getRecord().seed; },
            "The seed the world was made with.")
        .def_property(
            "threads", [](const World& w) { return w.run->getThreads(); }, &World::setThreads,
            R"(The threads the world's days run on; set a whole number or "auto", as run's
--threads. Rows, hashes and snapshots are the same on any number.)")
        .def_property_readonly("parameters", &World::parameters,
                               "The world's parameters as a dict, in Python's spelling.")
        .def("__repr__", &World::repr)
        // Pickled as pondmice._from_snapshot(its snapshot's bytes), a function of the package
        // that pickle finds by name: unpickling makes a world, and never replaces the one
        // under a view.
        .def(
            "__reduce__",
            [](const py::object& self) {
                // Pickle stores the function and its arguments, and calls the one with the other
                // when it loads. The snapshot takes the Busy mark, so a world running in another
                // thread cannot be pickled.
                return py::make_tuple(py::module_::import("pondmice").attr("_from_snapshot"),
                                      py::make_tuple(self.cast<const World&>().snapshot()));
            },
            "A world pickles as its snapshot.");

    m.def("disasm", &disasm, py::arg("genome"),
          "The listing of a genome (bytes, or text in hex), as pondmice-lab disasm writes it.");
    m.def("asm", &assembleText, py::arg("listing"),
          "The genome of a listing, as bytes, as pondmice-lab asm reads it; ValueError with the "
          "line at fault.");
    // Hex text is accepted as well as bytes, and comes back laid out in the standard lines.
    m.def(
        "genome_hex", [](const py::handle& genome) { return hexGenome(genomeOf(genome)); },
        py::arg("genome"), "A genome in hex as pondmice-lab asm writes it, 32 bytes a line.");
    // Built from the same table as the keyword search in World(), so each name listed here is one
    // it accepts.
    m.def(
        "parameter_names",
        [] {
            std::vector<std::string> names;
            for (int i = 0; i < kConfigFieldCount; ++i) names.push_back(pythonName(i));
            return names;
        },
        "The world's parameters in Python's spelling, in the lab's order.");
    // Needs no world. The keys are those of World.parameters, so the two dicts can be compared
    // entry by entry.
    m.def(
        "defaults",
        [] {
            py::dict d;
            const Config config = defaultConfig();
            for (int i = 0; i < kConfigFieldCount; ++i)
                d[py::str(pythonName(i))] =
                    config.*configFields()[static_cast<std::size_t>(i)].member;
            return d;
        },
        "The parameters' defaults, as a dict.");
    // The same split that gives World.row its keys; the header's newline is dropped on the way.
    m.def(
        "csv_columns", [] { return splitFields(csvHeader()); },
        "The columns of the CSV's rows, in order.");
}

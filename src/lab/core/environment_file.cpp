// Reading an environment file (environment_file.h).
#include "lab/core/environment_file.h"

#include <toml++/toml.h>

// Header-only, as the CSV's genome hashes are.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "lab/core/hex.h"
#include "lab/core/parameters.h"
#include "lab/core/stats.h"
#include "world/configcheck.h"
#include "world/sim.h"

namespace {

// The picture's value below which a cell of a barrier map is a barrier.
constexpr int kBarrierBelow = 128;
// The refusal in name() spells this limit out as 32, so the two must change together.
constexpr std::size_t kMaxName = 32;
constexpr std::int64_t kMaxDay = 2000000000;

// Default stream formatting keeps the messages short: 0.5 prints as 0.5 and 1 as 1, where
// std::to_string would give 0.500000 and 1.000000.
std::string shortNumber(double v) {
    std::ostringstream text;
    text << v;
    return text.str();
}

// Works in two passes over a parsed file: the read methods fill `into` table by table, then
// checkSchedules and checkRoom test what only the whole shows. The first error ends the work and
// may leave `into` half filled, so the caller hands in a scratch object and keeps it only on
// success.
class EnvironmentReader {
public:
    EnvironmentReader(const std::string& fileName, const Config& parameters,
                      const ImageReader& reader, LoadedEnvironment& into)
        : file(fileName), config(parameters), images(reader), out(into) {}

    Error read(const toml::table& top);
    // Every picture's grey bytes, in the order read.
    const std::string& pictures() const { return hashed; }

private:
    // The message starts with file:line, the line on which the node begins. For a missing key the
    // callers pass the table that should hold it, as there is no node of its own to point at.
    Error at(const toml::node& node, const std::string& what) const {
        return Error(file + ":" + std::to_string(node.source().begin.line) + ": " + what);
    }
    Error known(const toml::table& table, std::initializer_list<const char*> keys,
                const std::string& where) const;
    Error whole(const toml::table& table, const char* key, std::int64_t min, std::int64_t max,
                std::int64_t& value, bool required = true) const;
    Error real(const toml::table& table, const char* key, double min, double max,
               double& value) const;
    Error word(const toml::table& table, const char* key, std::string& value,
               bool required = true) const;
    Error name(const toml::table& table, const std::string& fallback, std::string& value) const;
    // The region's keys in table; with others, the table may hold keys besides them.
    Error region(const toml::table& table, Region& r, bool others = false) const;
    Error parameter(const toml::table& table, int& field) const;
    Error value(const toml::table& table, const char* key, int field, std::int32_t& v) const;
    Error picture(const toml::table& table, GreyImage& image) const;
    Error readFood(const toml::table& food);
    Error readBarriers(const toml::table& barriers);
    Error readSets(const toml::array& sets);
    Error readSeasons(const toml::array& seasons);
    Error readEvents(const toml::array& events);
    Error checkSchedules(const toml::node& top) const;
    Error checkRoom(const toml::node& top) const;
    std::size_t cells() const { return static_cast<std::size_t>(config.width) * config.height; }

    // These are references, and the node pointers below point into the parsed table, so the file
    // name, parameters, picture reader, result and table must all outlive the reader.
    const std::string& file;
    const Config& config;
    const ImageReader& images;
    LoadedEnvironment& out;
    std::string hashed;  // the pictures' grey bytes, in the order read
    // The line each change and event starts on, for the checks made once all are read.
    std::vector<const toml::node*> changeNodes;
    // Kept index for index with environment.events, as changeNodes is with environment.changes;
    // whoever adds to or reorders one must do the same to the other, or errors name the wrong
    // line.
    std::vector<const toml::node*> eventNodes;
};

// Refusing unknown keys turns a misspelt optional key into an error; otherwise its default would
// silently apply. The list in the message is built from the same keys the test uses, so the two
// cannot differ.
Error EnvironmentReader::known(const toml::table& table, std::initializer_list<const char*> keys,
                               const std::string& where) const {
    for (const auto& [key, node] : table) {
        const std::string k(key.str());
        if (std::none_of(keys.begin(), keys.end(), [&k](const char* s) { return k == s; })) {
            std::string list;
            for (const char* s : keys) list += (list.empty() ? "" : ", ") + std::string(s);
            return at(node, "unknown key " + k + " in " + where + " (known: " + list + ")");
        }
    }
    return {};
}

// Writes value only on success. When an optional key is absent it returns no error and leaves
// value alone, so callers put the default in it beforehand, as readFood does with 255.
Error EnvironmentReader::whole(const toml::table& table, const char* key, std::int64_t min,
                               std::int64_t max, std::int64_t& value, bool required) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        if (required) return at(table, "no " + std::string(key) + " given");
        return {};
    }
    const std::optional<std::int64_t> v = node->value<std::int64_t>();
    // The type is tested besides the conversion because toml++'s value() also converts between
    // types: 3.0 could come back as 3, but is refused here as not an integer.
    if (!node->is_integer() || !v) return at(*node, std::string(key) + " is not a whole number");
    // Both ends are allowed. Callers rely on this test when they narrow the result to 32 bits or
    // to a byte afterwards.
    if (*v < min || *v > max)
        return at(*node, std::string(key) + " " + std::to_string(*v) +
                             " is out of range: allowed " + std::to_string(min) + " to " +
                             std::to_string(max));
    value = *v;
    return {};
}

Error EnvironmentReader::real(const toml::table& table, const char* key, double min, double max,
                              double& value) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return at(table, "no " + std::string(key) + " given");
    const std::optional<double> v = node->value<double>();
    // Whole numbers are accepted too, so that a fraction can be written as 1 as well as 1.0.
    if (!(node->is_floating_point() || node->is_integer()) || !v)
        return at(*node, std::string(key) + " is not a number");
    // Put as "not inside" rather than "below or above" because TOML can write nan: every
    // comparison with it is false, so this form refuses it where the other would let it through.
    if (!(*v >= min && *v <= max))
        return at(*node, std::string(key) + " " + shortNumber(*v) + " is out of range: allowed " +
                             shortNumber(min) + " to " + shortNumber(max));
    value = *v;
    return {};
}

// As with whole(), an absent optional key leaves value as the caller set it. An empty string
// counts as given; callers that need more test for it themselves.
Error EnvironmentReader::word(const toml::table& table, const char* key, std::string& value,
                              bool required) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        if (required) return at(table, "no " + std::string(key) + " given");
        return {};
    }
    if (!node->is_string()) return at(*node, std::string(key) + " is not a string");
    value = node->value<std::string>().value_or("");
    return {};
}

// The fallback has to pass the same test as a given name, since a refusal points at the name key,
// which is not there when the fallback is used. The callers pass option names and event kinds.
Error EnvironmentReader::name(const toml::table& table, const std::string& fallback,
                              std::string& value) const {
    value = fallback;
    if (Error e = word(table, "name", value, false)) return e;
    const bool plain = !value.empty() && value.size() <= kMaxName &&
                       std::all_of(value.begin(), value.end(), [](char c) {
                           // Ranges are spelled out instead of using isalnum, which depends on the
                           // locale and is undefined for negative char values. The bytes of a
                           // non-ASCII letter match no range and are refused.
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '-' || c == '_';
                       });
    if (!plain)
        return at(*table.get("name"),
                  "name \"" + value + "\" is not 1 to 32 letters, digits, - or _");
    return {};
}

Error EnvironmentReader::region(const toml::table& table, Region& r, bool others) const {
    // With others, the caller has already tested the table against a longer list that includes
    // these four keys, so the short list here would wrongly refuse its extra ones, such as value
    // or axis.
    if (!others)
        if (Error e = known(table, {"x", "y", "width", "height"}, "a region")) return e;
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    // The corner is read first because it limits the size: in a field 100 wide, x = 90 allows a
    // width of 1 to 10. A region that passes therefore lies wholly in the field, and the loops
    // over it index cells without further tests. All four keys are required.
    if (Error e = whole(table, "x", 0, config.width - 1, x)) return e;
    if (Error e = whole(table, "y", 0, config.height - 1, y)) return e;
    if (Error e = whole(table, "width", 1, config.width - x, w)) return e;
    if (Error e = whole(table, "height", 1, config.height - y, h)) return e;
    r = Region{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
               static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    return {};
}

// Turns an option's name, written without its leading dashes, into its index in configFields().
// Field is set only when the parameter exists and a schedule may change it; the two failures get
// separate messages.
Error EnvironmentReader::parameter(const toml::table& table, int& field) const {
    std::string option;
    if (Error e = word(table, "parameter", option)) return e;
    for (int i = 0; i < kConfigFieldCount; ++i) {
        if (parameterOption(i) != "--" + option) continue;
        if (!scheduleMayChange(i))
            return at(*table.get("parameter"),
                      "parameter " + option +
                          " may not change during a run (food-growth-stride, "
                          "food-spread-interval, min-population, think-steps, food-energy, "
                          "reproduce-energy, reproduce-cost and mutations may)");
        field = i;
        return {};
    }
    return at(*table.get("parameter"), "no parameter " + option);
}

// Field must already be a valid index, so parameter() has to run first. Only the parameter's own
// limits are tested here; how the value goes with the other parameters is left to checkSchedules.
Error EnvironmentReader::value(const toml::table& table, const char* key, int field,
                               std::int32_t& v) const {
    const ConfigField& f = configFields()[static_cast<std::size_t>(field)];
    std::int64_t got = 0;
    if (Error e = whole(table, key, f.min, f.max, got)) return e;
    v = static_cast<std::int32_t>(got);
    return {};
}

Error EnvironmentReader::picture(const toml::table& table, GreyImage& image) const {
    std::string name;
    if (Error e = word(table, "image", name)) return e;
    // The picture reader knows nothing of the line, so its message is wrapped again with the
    // position of the image key.
    if (Error e = images(name, image)) return at(*table.get("image"), e.message());
    // pixelOf relies on this: with one byte for each pixel and both sides at least 1, its index
    // cannot leave the buffer. The sides are tested before the cast, so a negative one never
    // becomes a huge size.
    if (image.width < 1 || image.height < 1 ||
        image.grey.size() != static_cast<std::size_t>(image.width) * image.height)
        return at(*table.get("image"), name + " holds no picture");
    return {};
}

// The picture's pixel for each cell, by the nearest: cell (x, y) of a W x H field takes the
// pixel (x * w / W, y * h / H) of a w x h picture.
unsigned char pixelOf(const GreyImage& image, const Config& config, int x, int y) {
    // Multiplied in 64 bits, as the product of two ints could overflow, and before dividing, which
    // would otherwise give 0. A picture 3 wide over 6 cells gives the columns 0, 0, 1, 1, 2, 2; as
    // x stays below the field's width, px stays below the picture's.
    const std::int64_t px = std::int64_t{x} * image.width / config.width;
    const std::int64_t py = std::int64_t{y} * image.height / config.height;
    return image.grey[static_cast<std::size_t>(px + py * image.width)];
}

// Builds the weights in layers, each written over the last: the default or the picture, then
// gradients, then regions. Where two overlap the later one wins outright; nothing is blended.
Error EnvironmentReader::readFood(const toml::table& food) {
    if (Error e = known(food, {"default", "image", "region", "gradient"}, "[food]")) return e;
    std::int64_t fill = 255;
    if (Error e = whole(food, "default", 0, 255, fill, false)) return e;
    // From here on the weights hold one byte for each cell. Without a [food] table they stay
    // empty, which layTerrain takes as leaving the field's weights alone.
    out.weights.assign(cells(), static_cast<unsigned char>(fill));
    if (food.get("image") != nullptr) {
        // A picture gives every cell a weight, so a default beside it could never show; it is
        // refused rather than ignored.
        if (food.get("default") != nullptr)
            return at(*food.get("default"), "default and image cannot both be given");
        GreyImage image;
        if (Error e = picture(food, image)) return e;
        // The file's text holds only the picture's name, so its grey bytes are kept for the hash:
        // changing them under the same name then changes the hash as well.
        hashed.append(image.grey.begin(), image.grey.end());
        for (int y = 0; y < config.height; ++y)
            for (int x = 0; x < config.width; ++x)
                out.weights[static_cast<std::size_t>(x + y * config.width)] =
                    pixelOf(image, config, x, y);
    }
    // Gradients first, then regions over them, each in the file's order.
    if (const toml::node* node = food.get("gradient")) {
        // as_array() gives null for anything but an array, and the second test makes sure that
        // each element is a table, so the as_table() in the loop can be dereferenced.
        const toml::array* list = node->as_array();
        if (list == nullptr || !list->is_array_of_tables())
            return at(*node, "gradient is not a list of tables ([[food.gradient]])");
        for (const toml::node& g : *list) {
            const toml::table& t = *g.as_table();
            if (Error e = known(t, {"axis", "from", "to", "x", "y", "width", "height"},
                                "[[food.gradient]]"))
                return e;
            std::string axis;
            if (Error e = word(t, "axis", axis)) return e;
            if (axis != "x" && axis != "y")
                return at(*t.get("axis"), "axis \"" + axis + "\" is neither \"x\" nor \"y\"");
            // From may be larger than to, which makes the weight fall along the axis.
            std::int64_t from = 0, to = 0;
            if (Error e = whole(t, "from", 0, 255, from)) return e;
            if (Error e = whole(t, "to", 0, 255, to)) return e;
            Region r{0, 0, config.width, config.height};
            // Giving one of the four keys calls for all of them, since region() requires each.
            // With none, the gradient spans the whole field.
            if (t.get("x") || t.get("y") || t.get("width") || t.get("height"))
                if (Error e = region(t, r, true)) return e;
            const int length = axis == "x" ? r.width : r.height;
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) {
                    const int step = axis == "x" ? x - r.x : y - r.y;
                    // from at the first, to at the last, rounded to the nearest in whole
                    // numbers (halves away from zero).
                    const std::int64_t num = (to - from) * step;
                    const std::int64_t den = length - 1;
                    // Division truncates towards zero, so half the divisor is added with num's
                    // sign. Over 5 cells from 0 to 10, step 1 has num 10 and den 4: (20 + 4) / 8 =
                    // 3, so 2.5 becomes 3. It is the distance from `from` that is rounded: from 10
                    // to 0 the same step gives 10 - 3 = 7. A length of one cell would divide by
                    // zero, so it takes `from`.
                    const std::int64_t v =
                        den == 0 ? from : from + (2 * num + (num < 0 ? -den : den)) / (2 * den);
                    // The result already lies between from and to, as step never exceeds den; the
                    // clamp only guards the narrowing to a byte.
                    out.weights[static_cast<std::size_t>(x + y * config.width)] =
                        static_cast<unsigned char>(std::clamp<std::int64_t>(v, 0, 255));
                }
        }
    }
    if (const toml::node* node = food.get("region")) {
        const toml::array* list = node->as_array();
        if (list == nullptr || !list->is_array_of_tables())
            return at(*node, "region is not a list of tables ([[food.region]])");
        for (const toml::node& g : *list) {
            const toml::table& t = *g.as_table();
            if (Error e = known(t, {"x", "y", "width", "height", "value"}, "[[food.region]]"))
                return e;
            std::int64_t v = 0;
            if (Error e = whole(t, "value", 0, 255, v)) return e;
            Region r;
            if (Error e = region(t, r, true)) return e;
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x)
                    out.weights[static_cast<std::size_t>(x + y * config.width)] =
                        static_cast<unsigned char>(v);
        }
    }
    return {};
}

// A region can only add barriers, never clear one the picture made, so the order of the regions
// does not matter. The map holds just 0 and 1, and checkRoom counts the zeros as open cells.
Error EnvironmentReader::readBarriers(const toml::table& barriers) {
    if (Error e = known(barriers, {"image", "region"}, "[barriers]")) return e;
    out.barriers.assign(cells(), 0);
    if (barriers.get("image") != nullptr) {
        GreyImage image;
        if (Error e = picture(barriers, image)) return e;
        hashed.append(image.grey.begin(), image.grey.end());
        // Dark is barrier: a grey of 127 gives 1, a grey of 128 gives 0.
        for (int y = 0; y < config.height; ++y)
            for (int x = 0; x < config.width; ++x)
                out.barriers[static_cast<std::size_t>(x + y * config.width)] =
                    pixelOf(image, config, x, y) < kBarrierBelow ? 1 : 0;
    }
    if (const toml::node* node = barriers.get("region")) {
        const toml::array* list = node->as_array();
        if (list == nullptr || !list->is_array_of_tables())
            return at(*node, "region is not a list of tables ([[barriers.region]])");
        for (const toml::node& g : *list) {
            Region r;
            if (Error e = region(*g.as_table(), r)) return e;
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x)
                    out.barriers[static_cast<std::size_t>(x + y * config.width)] = 1;
        }
    }
    return {};
}

Error EnvironmentReader::readSets(const toml::array& sets) {
    for (const toml::node& s : sets) {
        const toml::table& t = *s.as_table();
        if (Error e = known(t, {"name", "day", "parameter", "value"}, "[[set]]")) return e;
        Change c;
        c.shape = Change::Shape::step;
        // The parameter comes first because the steps below need its index: the default name is
        // its option without the two dashes, and the value's limits are its own.
        if (Error e = parameter(t, c.parameter)) return e;
        if (Error e = name(t, parameterOption(c.parameter).substr(2), c.name)) return e;
        if (Error e = whole(t, "day", 1, kMaxDay, c.day)) return e;
        if (Error e = value(t, "value", c.parameter, c.low)) return e;
        // A step has a single value; setting both ends to it lets checkSchedules treat steps and
        // seasons alike.
        c.high = c.low;
        out.environment.changes.push_back(c);
        changeNodes.push_back(&s);
    }
    return {};
}

// Seasons join the same list as the sets, so that checkSchedules can find a parameter that has
// both.
Error EnvironmentReader::readSeasons(const toml::array& seasons) {
    for (const toml::node& s : seasons) {
        const toml::table& t = *s.as_table();
        if (Error e = known(t, {"name", "parameter", "shape", "low", "high", "period", "start"},
                            "[[season]]"))
            return e;
        Change c;
        if (Error e = parameter(t, c.parameter)) return e;
        if (Error e = name(t, parameterOption(c.parameter).substr(2), c.name)) return e;
        std::string shape = "square";
        if (Error e = word(t, "shape", shape, false)) return e;
        if (shape == "square")
            c.shape = Change::Shape::square;
        else if (shape == "sine")
            c.shape = Change::Shape::sine;
        else
            return at(*t.get("shape"),
                      "shape \"" + shape + "\" is neither \"square\" nor \"sine\"");
        // Low need not be below high: checkSchedules takes the smaller and the larger of the two
        // itself.
        if (Error e = value(t, "low", c.parameter, c.low)) return e;
        if (Error e = value(t, "high", c.parameter, c.high)) return e;
        if (Error e = whole(t, "period", 2, kMaxDay, c.period)) return e;
        // Set before the optional read, which leaves it at day 1 when the file gives no start.
        c.day = 1;
        if (Error e = whole(t, "start", 1, kMaxDay, c.day, false)) return e;
        out.environment.changes.push_back(c);
        changeNodes.push_back(&s);
    }
    return {};
}

Error EnvironmentReader::readEvents(const toml::array& events) {
    for (const toml::node& s : events) {
        const toml::table& t = *s.as_table();
        if (Error e = known(t, {"name", "day", "kind", "region", "fraction", "amount", "genome"},
                            "[[event]]"))
            return e;
        Event ev;
        std::string kind;
        if (Error e = word(t, "kind", kind)) return e;
        const std::map<std::string, Event::Kind> kinds = {{"cull", Event::Kind::cull},
                                                          {"food", Event::Kind::food},
                                                          {"close", Event::Kind::close},
                                                          {"open", Event::Kind::open},
                                                          {"genome", Event::Kind::genome}};
        const auto k = kinds.find(kind);
        if (k == kinds.end())
            return at(*t.get("kind"),
                      "kind \"" + kind + "\" is none of cull, food, close, open and genome");
        ev.kind = k->second;
        if (Error e = name(t, kind, ev.name)) return e;
        if (Error e = whole(t, "day", 1, kMaxDay, ev.day)) return e;
        // Ties each key to the kinds that use it. A fraction, amount or genome must be there
        // exactly when its kind takes it: a cull with an amount is refused, and so is a food event
        // without one. A region may be left out wherever it is allowed.
        auto only = [&](const char* key, bool allowed) -> Error {
            if (t.get(key) != nullptr && !allowed)
                return at(*t.get(key), "a " + kind + " event takes no " + key);
            if (t.get(key) == nullptr && allowed && std::string(key) != "region")
                return at(t, "a " + kind + " event needs " + key);
            return {};
        };
        if (Error e = only("fraction", ev.kind == Event::Kind::cull)) return e;
        if (Error e = only("amount", ev.kind == Event::Kind::food)) return e;
        if (Error e = only("genome", ev.kind == Event::Kind::genome)) return e;
        if (Error e = only("region", ev.kind != Event::Kind::genome)) return e;
        // WholeField is cleared only when a region is given; checkRoom looks at the region only
        // when it is cleared.
        if (const toml::node* r = t.get("region")) {
            if (!r->is_table()) return at(*r, "region is not a table ({ x = ..., y = ..., ... })");
            if (Error e = region(*r->as_table(), ev.region)) return e;
            ev.wholeField = false;
        }
        if (ev.kind == Event::Kind::cull)
            if (Error e = real(t, "fraction", 0, 1, ev.fraction)) return e;
        if (ev.kind == Event::Kind::food) {
            std::int64_t amount = 0;
            if (Error e = whole(t, "amount", 1, 255, amount)) return e;
            ev.amount = static_cast<std::int32_t>(amount);
        }
        if (ev.kind == Event::Kind::genome) {
            std::string hex;
            if (Error e = word(t, "genome", hex)) return e;
            if (Error e = parseHexGenome(hex, ev.genome)) return at(*t.get("genome"), e.message());
            if (ev.genome.empty()) return at(*t.get("genome"), "genome is empty");
            // A shorter genome is accepted; only one longer than the world's genome length is
            // refused.
            if (ev.genome.size() > static_cast<std::size_t>(config.genomeLength))
                return at(*t.get("genome"), "a genome of " + std::to_string(ev.genome.size()) +
                                                " bytes is longer than the world's genome length " +
                                                std::to_string(config.genomeLength));
        }
        out.environment.events.push_back(ev);
        eventNodes.push_back(&s);
    }
    // In the order of their days, those of one day in the file's order.
    std::vector<std::size_t> order(out.environment.events.size());
    // Indices are sorted rather than the events themselves, so that one order can be applied to
    // both the events and their nodes. Days 30, 10, 30 give the order 1, 0, 2: the sort is stable,
    // so the first event of day 30 stays ahead of the second.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return out.environment.events[a].day < out.environment.events[b].day;
    });
    std::vector<Event> sorted;
    std::vector<const toml::node*> nodes;
    for (std::size_t i : order) {
        sorted.push_back(out.environment.events[i]);
        nodes.push_back(eventNodes[i]);
    }
    // Replaced only now, as the sort and the copying above read the old vectors by index.
    // checkRoom depends on the events being in day order from here on.
    out.environment.events = std::move(sorted);
    eventNodes = std::move(nodes);
    return {};
}

// Every value a schedule gives, with the rest of the parameters as they are, passes the
// world's check; and reproduce-energy's lowest with reproduce-cost's highest.
Error EnvironmentReader::checkSchedules(const toml::node& top) const {
    const std::vector<Change>& changes = out.environment.changes;
    std::map<int, std::pair<std::int32_t, std::int32_t>> range;  // the parameter's lowest, highest
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Change& c = changes[i];
        // Each schedule is compared with those before it, so a clash is reported at the later
        // entry. Sets come before seasons in the list, so a season that clashes with a set is the
        // one named.
        for (std::size_t j = 0; j < i; ++j) {
            const Change& o = changes[j];
            if (o.parameter != c.parameter) continue;
            const bool bothSteps = o.shape == Change::Shape::step && c.shape == Change::Shape::step;
            if (!bothSteps)
                return at(*changeNodes[i], parameterOption(c.parameter).substr(2) +
                                               " has a season and another schedule; a parameter "
                                               "with a season has no other");
            if (o.day == c.day)
                return at(*changeNodes[i], parameterOption(c.parameter).substr(2) +
                                               " is set twice on day " + std::to_string(c.day));
        }
        // Each end is tried on a fresh copy of the starting parameters, so that a fault belongs to
        // this change alone and can be reported at its line.
        for (const std::int32_t v : {c.low, c.high}) {
            Config trial = config;
            trial.*configFields()[static_cast<std::size_t>(c.parameter)].member = v;
            const std::string fault = checkConfig(trial);
            if (!fault.empty()) return at(*changeNodes[i], fault);
        }
        // The range starts from the parameter's own value, since that holds until a change takes
        // effect. With a base of 50, a single set to 80 gives 50 to 80; a further set to 20 widens
        // it to 20 to 80.
        const std::int32_t base =
            config.*configFields()[static_cast<std::size_t>(c.parameter)].member;
        auto [it, fresh] = range.emplace(c.parameter, std::make_pair(base, base));
        it->second.first = std::min({it->second.first, c.low, c.high});
        it->second.second = std::max({it->second.second, c.low, c.high});
        // The base counts here too: with food-energy at -5 to start with, even a set to 10 is
        // refused, because the lowest value of the range is still -5.
        if (configFields()[static_cast<std::size_t>(c.parameter)].member == &Config::foodEnergy &&
            (it->second.first < 0))
            return at(*changeNodes[i],
                      "food-energy may change only between values of 0 or more (a critter's "
                      "energy below 0 is kept only while food is a poison)");
    }
    // Falls back to the starting value when no schedule touches the parameter, as only scheduled
    // ones are in range.
    auto lowest = [&](std::int32_t Config::*member) {
        for (const auto& [p, r] : range)
            if (configFields()[static_cast<std::size_t>(p)].member == member) return r.first;
        return config.*member;
    };
    auto highest = [&](std::int32_t Config::*member) {
        for (const auto& [p, r] : range)
            if (configFields()[static_cast<std::size_t>(p)].member == member) return r.second;
        return config.*member;
    };
    // Each change passed on its own, but two schedules can meet. With energy 100 and cost 40, a
    // set of energy to 60 and one of cost to 80 were tried as 60 with 40 and 100 with 80; here it
    // is 60 with 80. The days are not compared, so the pair is tested even if it would never hold
    // at once.
    Config trial = config;
    trial.reproduceEnergy = lowest(&Config::reproduceEnergy);
    trial.reproduceCost = highest(&Config::reproduceCost);
    const std::string fault = checkConfig(trial);
    // Reported at the top of the file, since the fault lies in a combination and not in one entry.
    if (!fault.empty()) return at(top, "the schedules can give " + fault);
    return {};
}

// The free cells the top-up needs at every time of the run, barriers raised and opened.
Error EnvironmentReader::checkRoom(const toml::node& top) const {
    // The largest min-population of the whole run is held against the map at every stage,
    // whichever day it applies. This can refuse a file whose peak and narrowest map fall on
    // different days, but it needs no day-by-day replay.
    std::int64_t mostPopulation = config.minPopulation;
    for (const Change& c : out.environment.changes)
        if (configFields()[static_cast<std::size_t>(c.parameter)].member == &Config::minPopulation)
            mostPopulation = std::max<std::int64_t>({mostPopulation, c.low, c.high});
    // A copy, because the events are played out on it below while out.barriers must stay the map
    // of the first day. It is empty when the file has no [barriers], which means that every cell
    // is open.
    std::vector<unsigned char> barrier = out.barriers;
    if (barrier.empty()) barrier.assign(cells(), 0);
    auto open = [&barrier] {
        return static_cast<std::int64_t>(std::count(barrier.begin(), barrier.end(), 0));
    };
    auto refuse = [&](const toml::node& node, std::int64_t free, const std::string& when) {
        return at(node, "the map leaves " + std::to_string(free) + " open cells" + when +
                            ", and the top-up of " + std::to_string(mostPopulation) +
                            " critters needs " + std::to_string(mostPopulation + 1) +
                            " or more (min-population below the open cells)");
    };
    const toml::node* where = top.as_table()->get("barriers");
    // Equality is refused as well: a top-up of 100 critters needs 101 open cells, the number the
    // message gives. The starting map is tested before any event, and blamed on [barriers] if
    // there is one.
    if (open() <= mostPopulation) return refuse(where != nullptr ? *where : top, open(), "");
    for (std::size_t i = 0; i < out.environment.events.size(); ++i) {
        const Event& e = out.environment.events[i];
        // Only these two kinds change the map. They are applied in day order on top of each other,
        // so a later opening gives back what an earlier closing took.
        if (e.kind != Event::Kind::close && e.kind != Event::Kind::open) continue;
        for (int y = 0; y < config.height; ++y)
            for (int x = 0; x < config.width; ++x)
                if (e.wholeField || e.region.contains(x, y))
                    barrier[static_cast<std::size_t>(x + y * config.width)] =
                        e.kind == Event::Kind::close ? 1 : 0;
        // Tested after every single event, not once a day: a closing that leaves too little room
        // is refused even if an opening on the same day follows it.
        if (open() <= mostPopulation)
            return refuse(*eventNodes[i], open(), " from day " + std::to_string(e.day));
    }
    return {};
}

// Food is read before barriers, which fixes the order of the pictures' bytes and so the hash. The
// two checks come last because they need every schedule, event and barrier in place.
Error EnvironmentReader::read(const toml::table& top) {
    if (Error e = known(top, {"food", "barriers", "set", "season", "event"}, "the file")) return e;
    if (const toml::node* food = top.get("food")) {
        if (!food->is_table()) return at(*food, "food is not a table ([food])");
        if (Error e = readFood(*food->as_table())) return e;
    }
    if (const toml::node* barriers = top.get("barriers")) {
        if (!barriers->is_table()) return at(*barriers, "barriers is not a table ([barriers])");
        if (Error e = readBarriers(*barriers->as_table())) return e;
    }
    std::size_t items = 0;
    for (const char* key : {"set", "season", "event"}) {
        const toml::node* node = top.get(key);
        if (node == nullptr) continue;
        const toml::array* list = node->as_array();
        if (list == nullptr || !list->is_array_of_tables())
            return at(*node, std::string(key) + " is not a list of tables ([[" + key + "]])");
        // Counted over the three kinds together and tested before the list is read. The limit also
        // bounds the pairwise comparison in checkSchedules and the map replays in checkRoom.
        items += list->size();
        if (items > kMaxEnvironmentItems)
            return at(*node, "more than " + std::to_string(kMaxEnvironmentItems) +
                                 " schedules and events");
        Error e = std::string(key) == "set"      ? readSets(*list)
                  : std::string(key) == "season" ? readSeasons(*list)
                                                 : readEvents(*list);
        if (e) return e;
    }
    if (Error e = checkSchedules(top)) return e;
    if (Error e = checkRoom(top)) return e;
    return {};
}

}  // namespace

Error readEnvironment(const std::string& text, const std::string& file, const Config& config,
                      const ImageReader& images, LoadedEnvironment& out) {
    // Emptied first and filled only at the very end, so after an error the caller holds an empty
    // environment, never a partly read one or the one from before.
    out = LoadedEnvironment{};
    if (text.size() > kMaxEnvironmentBytes)
        return Error(file + ": larger than an environment file (" +
                     std::to_string(kMaxEnvironmentBytes) + " bytes)");
    toml::table top;
    // The parser reports syntax errors by throwing; they are turned into an Error of the same
    // file:line form as the reader's own.
    try {
        top = toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        return Error(file + ":" + std::to_string(e.source().begin.line) + ": " +
                     std::string(e.description()));
    }
    LoadedEnvironment read;
    EnvironmentReader reader(file, config, images, read);
    if (Error e = reader.read(top)) return e;
    // The text is hashed as it stands, so even a changed comment or space gives another hash,
    // followed by the pictures' bytes in reading order.
    const std::string hashed = text + reader.pictures();
    read.hash = hashText(XXH3_64bits(hashed.data(), hashed.size()));
    out = std::move(read);
    return {};
}

// Both maps must have been made for a field of this size, row by row. Barriers are only raised: a
// 0 leaves the cell as the field has it, and an empty vector leaves that side of the terrain
// untouched.
void layTerrain(Sim& sim, const std::vector<unsigned char>& weights,
                const std::vector<unsigned char>& barriers) {
    Field& field = sim.getField();
    if (!weights.empty()) field.setWeights(weights);
    // Undoes the x + y * width of the reader: in a field 10 wide, index 23 is the cell (3, 2).
    for (std::size_t i = 0; i < barriers.size(); ++i)
        if (barriers[i] != 0)
            field.setBarrier(static_cast<int>(i % static_cast<std::size_t>(field.getWidth())),
                             static_cast<int>(i / static_cast<std::size_t>(field.getWidth())),
                             true);
}

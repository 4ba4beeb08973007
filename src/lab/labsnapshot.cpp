#include "lab/labsnapshot.h"

#include <cstring>

#include "world/snapshot.h"

namespace {

// "PMLB" and a version, so that a section written by another tool is told apart.
constexpr unsigned char kMagic[4] = {'P', 'M', 'L', 'B'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kRecordSize = 24;

class Out {
public:
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void text(const std::string& s) {
        u64(s.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    std::vector<unsigned char> bytes;
};

struct Bad {
    std::string message;
};

class In {
public:
    explicit In(const std::vector<unsigned char>& data) : bytes(data) {}

    std::size_t offset() const { return at; }
    [[noreturn]] void fail(std::size_t where, const std::string& what) const {
        throw Bad{"byte " + std::to_string(where) + " of the lab's section: " + what};
    }
    void need(std::uint64_t size, const char* field) const {
        if (bytes.size() - at < size) fail(at, std::string("the section ends inside ") + field);
    }
    // Room for count items of unit bytes each, without overflowing.
    void needItems(std::uint64_t count, std::uint64_t unit, const char* field) const {
        if (count > (bytes.size() - at) / unit)
            fail(at, std::string("the section ends inside ") + field);
    }
    std::uint32_t u32(const char* field) {
        need(4, field);
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
        at += 4;
        return v;
    }
    std::uint64_t u64(const char* field) {
        need(8, field);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
        at += 8;
        return v;
    }
    std::int64_t i64(const char* field) { return static_cast<std::int64_t>(u64(field)); }
    std::string text(const char* field) {
        const std::uint64_t size = u64(field);
        need(size, field);
        std::string s(reinterpret_cast<const char*>(bytes.data() + at), size);
        at += size;
        return s;
    }
    bool done() const { return at == bytes.size(); }

private:
    const std::vector<unsigned char>& bytes;
    std::size_t at = 0;
};

}  // namespace

std::vector<unsigned char> encodeLabSection(const LabSnapshot& lab, const Sim& sim) {
    Out out;
    out.bytes.assign(kMagic, kMagic + sizeof kMagic);
    out.u32(kVersion);
    out.u64(lab.command.size());
    for (const std::string& arg : lab.command) out.text(arg);
    out.u32(lab.seed);
    out.u32(lab.seedFromClock ? 1 : 0);
    out.i64(lab.done);
    out.i64(lab.end);
    const LabState& s = lab.state;
    out.u64(s.nextSerial);
    out.i64(s.day);
    out.i64(s.births);
    out.i64(s.deaths);
    out.i64(s.topUps);
    out.i64(s.lastRow.births);
    out.i64(s.lastRow.deaths);
    out.i64(s.lastRow.topUps);
    out.u64(s.lastRow.instructions);
    out.i64(s.nextFrame);
    out.u64(0);  // the sweep size, no longer kept
    const std::vector<const Member*> members = snapshotMemberOrder(sim.getPopulation());
    out.u64(members.size());
    for (const Member* m : members) {
        const MemberRecord& r = s.recordOf(m);
        out.u64(r.serial);
        out.i64(r.born);
        out.i64(r.died);
    }
    out.text(lab.csv);
    return std::move(out.bytes);
}

std::string decodeLabSection(const std::vector<unsigned char>& bytes, const Sim& sim,
                             LabSnapshot& lab) {
    lab = LabSnapshot{};
    try {
        In in(bytes);
        if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
            in.fail(0, "not written by pondmice-lab");
        in.need(sizeof kMagic, "the magic");
        in.u32("the magic");
        const std::size_t versionAt = in.offset();
        const std::uint32_t version = in.u32("the version");
        if (version != kVersion)
            in.fail(versionAt, "version " + std::to_string(version) + "; this pondmice-lab reads " +
                                   std::to_string(kVersion));
        const std::uint64_t args = in.u64("the command's length");
        // Every argument takes at least its length's eight bytes.
        in.needItems(args, 8, "the command");
        for (std::uint64_t i = 0; i < args; ++i) lab.command.push_back(in.text("the command"));
        lab.seed = in.u32("the seed");
        lab.seedFromClock = in.u32("the seed's origin") != 0;
        lab.done = in.i64("the days done");
        lab.end = in.i64("the last day");
        LabState& s = lab.state;
        s.nextSerial = in.u64("the next serial number");
        s.day = in.i64("the day");
        s.births = in.i64("the births");
        s.deaths = in.i64("the deaths");
        s.topUps = in.i64("the top-ups");
        s.lastRow.births = in.i64("the totals at the last row");
        s.lastRow.deaths = in.i64("the totals at the last row");
        s.lastRow.topUps = in.i64("the totals at the last row");
        s.lastRow.instructions = in.u64("the totals at the last row");
        s.nextFrame = in.i64("the next frame");
        in.u64("the sweep size");  // no longer kept
        if (lab.done < 0 || lab.end < lab.done || s.nextFrame < 0)
            in.fail(in.offset(), "counts of days or frames that do not fit together");

        const std::vector<const Member*> members = snapshotMemberOrder(sim.getPopulation());
        const std::size_t countAt = in.offset();
        const std::uint64_t count = in.u64("the record count");
        if (count != members.size())
            in.fail(countAt, "records for " + std::to_string(count) +
                                 " members, but the tree has " + std::to_string(members.size()));
        in.needItems(count, kRecordSize, "the member records");
        s.members.reserve(members.size());
        for (const Member* m : members) {
            const std::size_t recordAt = in.offset();
            MemberRecord r{};
            r.serial = in.u64("a member record");
            r.born = in.i64("a member record");
            r.died = in.i64("a member record");
            const bool alive = m->getCritter() != nullptr;
            if (r.serial >= s.nextSerial || r.born > s.day || (alive && r.died != -1) ||
                (!alive && (r.died < r.born || r.died > s.day)))
                in.fail(recordAt, "a member record that does not fit its member or the day");
            s.members.emplace(m, r);
        }
        lab.csv = in.text("the CSV");
        if (!in.done()) in.fail(in.offset(), "bytes follow the CSV");
    } catch (const Bad& bad) {
        lab = LabSnapshot{};
        return bad.message;
    }
    return "";
}

std::string loadLabRun(const std::string& path, LoadedRun& run) {
    LoadedWorld loaded;
    std::string error = loadSnapshot(path, loaded);
    if (!error.empty()) return path + ": " + error;
    if (!loaded.tool.empty()) {
        error = decodeLabSection(loaded.tool, *loaded.sim, run.lab);
        if (!error.empty()) return path + ": " + error;
    } else {
        LabState& state = run.lab.state;
        state.day = loaded.sim->getDate();
        for (const Member* m : snapshotMemberOrder(loaded.sim->getPopulation()))
            state.members[m] =
                MemberRecord{state.nextSerial++, state.day, m->getCritter() ? -1 : state.day};
        run.lab.done = loaded.sim->getDate() - 1;
        run.lab.end = run.lab.done;
        state.lastRow = markOf(*loaded.sim, state);
    }
    setRandomState(loaded.random);
    run.config = std::move(loaded.config);
    run.sim = std::move(loaded.sim);
    return "";
}

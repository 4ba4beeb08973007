/*
 * Writes the lab's record of a run as a block of bytes kept with the world in a snapshot, and
 * reads it back against that world. encodeLabSection lays the parts down in one fixed order
 * without tags, so the decode functions must take them in the same order and pass over by version
 * number what an older section lacks. The readers test values against the loaded Sim and against
 * parts read earlier, which is why counts come first, then member records, ancestry, columns and
 * environment. A bad value raises DecodeFault, which decodeLabSection turns into an Error with the
 * byte's offset. loadLabRun and decodeLabRun read the world first, then its record, and lay the
 * terrain last.
 */
#include "lab/core/labsnapshot.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/bytes.h"
#include "creatures/critter.h"
#include "lab/core/environment_file.h"
#include "lineage/population.h"
#include "world/configcheck.h"
#include "world/snapshot.h"

namespace {

// "PMLB" and a version, so that a section written by another tool is told apart. Version 3
// adds the common ancestor's count, the living critters' executed maps and the dead
// members' genomes; version 2 kept the CSV's length and checksum instead of its text, and
// no sweep size. Version 4 adds the ancestry kept for the line of descent, version 5 the
// CSV's group distance and persistence filter and what the MODES columns remember, version 6
// the run's environment. Versions 1 to 5 still load.
constexpr unsigned char kMagic[4] = {'P', 'M', 'L', 'B'};
// The writer puts down this version and no other. A new part needs a higher number here and a
// matching version test in decodeLabSection, or older sections would be read out of step.
constexpr std::uint32_t kVersion = 6;
// An ancestor record's fixed part: serial, parent, born, died, depth, kind and a count.
constexpr std::size_t kAncestorSize = 8 + 8 + 8 + 8 + 4 + 1 + 4;
// The longest genome the world's parameters allow.
constexpr std::uint64_t kMaxGenomeBytes = 65536;
// The least a member record takes: serial, born and died, eight bytes each. The tail that version
// 3 adds varies in length and is not counted.
constexpr std::size_t kRecordSize = 24;
// Totals the lab keeps stay below this, so that no run the lab accepts can take them past
// what 64 bits hold: a run adds at most kMaxRunDays days of at most 2^24 events each.
constexpr std::uint64_t kMaxTotal = std::uint64_t{1} << 62;

// The most events of one kind a world of these many cells can have had in `days` days:
// every cell's critter dividing or dying every day, with the first day's founders.
std::uint64_t mostEvents(std::int64_t days, std::uint64_t cells) {
    // One span more than the days, for the founders: 3 days on 100 cells give 4 * 100 = 400 events
    // at most.
    const std::uint64_t spans = static_cast<std::uint64_t>(days) + 1;
    // Dividing the limit instead of multiplying first keeps the product from wrapping; the test
    // for 0 cells guards the division.
    if (cells != 0 && spans > kMaxTotal / cells) return kMaxTotal;
    return spans * cells;
}

// Mirrors decodeEnvironment field by field. The terrain is taken from the world's field and not
// from lab.loadedWeights and lab.loadedBarriers, which adoptLoaded empties once it has laid them.
void encodeEnvironment(ByteWriter& out, const LabSnapshot& lab, const Sim& sim) {
    out.u8(lab.environmental ? 1 : 0);
    if (!lab.environmental) return;
    out.text(lab.environmentHash);
    const Field& field = sim.getField();
    for (const std::vector<unsigned char>* grid : {&field.getWeights(), &field.getBarriers()}) {
        // No length goes with a grid: the reader takes width times height bytes after a flag of 1,
        // so a grid that is not empty must hold one byte a cell.
        out.u8(grid->empty() ? 0 : 1);
        out.raw(grid->data(), grid->size());
    }
    const Environment& env = lab.environment;
    out.u32(static_cast<std::uint32_t>(env.changes.size()));
    for (const Change& c : env.changes) {
        out.u8(static_cast<unsigned>(c.shape));
        out.text(c.name);
        out.u32(static_cast<std::uint32_t>(c.parameter));
        out.i64(c.day);
        out.i32(c.low);
        out.i32(c.high);
        out.i64(c.period);
    }
    out.u32(static_cast<std::uint32_t>(env.events.size()));
    for (const Event& e : env.events) {
        out.u8(static_cast<unsigned>(e.kind));
        out.text(e.name);
        out.i64(e.day);
        out.u8(e.wholeField ? 1 : 0);
        out.i32(e.region.x);
        out.i32(e.region.y);
        out.i32(e.region.width);
        out.i32(e.region.height);
        // The fraction travels as its bit pattern, so it comes back exactly, with no rounding
        // through text.
        std::uint64_t bits;
        std::memcpy(&bits, &e.fraction, sizeof bits);
        out.u64(bits);
        out.i32(e.amount);
        out.u32(static_cast<std::uint32_t>(e.genome.size()));
        out.raw(e.genome.data(), e.genome.size());
    }
    out.text(env.lastEvent);
}

}  // namespace

// REQUIRES: sim is the world the record was kept for, since the member records are looked up by
// the addresses of its members. Any change to the order or width of a field here needs the same
// change in the decoders and a new version.
std::vector<unsigned char> encodeLabSection(const LabSnapshot& lab, const Sim& sim) {
    ByteWriter out;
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
    out.u32(s.hasCommonAncestor ? 1 : 0);
    out.u64(s.commonAncestor);
    out.u64(s.ancestorChanges);
    // The records carry nothing that names their member. The reader asks snapshotMemberOrder for
    // the same list on the loaded world and pairs them by position.
    const std::vector<const Member*> members = snapshotMemberOrder(sim.getPopulation());
    out.u64(members.size());
    for (const Member* m : members) {
        const MemberRecord& r = s.recordOf(m);
        out.u64(r.serial);
        out.i64(r.born);
        out.i64(r.died);
        // A living critter's genome is already in the world, so only its executed map is written,
        // and its length follows from that genome. A dead member has no critter to ask, so its
        // genome goes here with its length.
        if (const Critter* c = m->getCritter()) {
            // One bit an offset, the lowest bit of each byte first.
            std::vector<unsigned char> bits((c->getGenome().size() + 7) / 8, 0);
            // A map shorter than the genome, or empty, leaves the remaining bits 0; it must not be
            // longer, as the genome sized the bits. For a genome of 10 bytes there are 2 bytes of
            // bits, and offset 9 sets bit 1 of the second.
            for (std::size_t i = 0; i < r.executed.size(); ++i)
                if (r.executed[i] != 0) bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8));
            out.raw(bits.data(), bits.size());
        } else {
            out.u64(r.genome.size());
            out.raw(r.genome.data(), r.genome.size());
        }
    }
    out.u32(static_cast<std::uint32_t>(s.keeps));
    // Without ancestry the kind is all that is written, and decodeAncestry stops at the same
    // point.
    if (s.keeps != Ancestry::none) {
        // By serial, so that every parent comes before its children.
        std::vector<const AncestorRecord*> records;
        records.reserve(s.ancestry.size());
        for (const auto& [serial, a] : s.ancestry) records.push_back(&a);
        // The map's own order is unspecified, so sorting also makes equal records give equal
        // bytes. The count of references is not written; decodeAncestry builds it again from the
        // parents and the living.
        std::sort(records.begin(), records.end(),
                  [](const auto* a, const auto* b) { return a->serial < b->serial; });
        out.u64(records.size());
        for (const AncestorRecord* a : records) {
            out.u64(a->serial);
            out.u64(a->parent);
            out.i64(a->born);
            out.i64(a->died);
            out.u32(a->depth);
            out.u8(a->whole ? 1 : 0);
            if (a->whole) {
                out.u32(static_cast<std::uint32_t>(a->genome.size()));
                out.raw(a->genome.data(), a->genome.size());
            } else {
                out.u32(static_cast<std::uint32_t>(a->changes.size()));
                // Four bytes a change, the offset's low byte first: offset 300 is written as 44,
                // 1, then the old and the new byte.
                for (const ByteChange& c : a->changes) {
                    out.u8(c.offset & 255);
                    out.u8(c.offset >> 8);
                    out.u8(c.old);
                    out.u8(c.now);
                }
            }
        }
    }
    out.u32(s.groupDistance);
    out.i64(s.persistence);
    s.modes.write(out);
    // The filter knows members by address, which means nothing in another process, so each is
    // written as its serial. decodeColumns turns the serials back into members.
    s.filter.write(out, [&s](const Member* m) { return s.recordOf(m).serial; });
    encodeEnvironment(out, lab, sim);
    out.u64(lab.csvBytes);
    out.u32(lab.csvChecksum);
    // A member of a local is not moved out by a plain return; without the move the whole buffer
    // would be copied.
    return std::move(out.bytes);
}

namespace {

// The counters after the seed, through the common ancestor's.
void decodeCounts(ByteReader& in, std::uint32_t version, const Sim& sim, LabSnapshot& lab) {
    const std::uint64_t daysAt = in.offset();
    lab.done = in.i64("the days done");
    lab.end = in.i64("the last day");
    // Every day the lab runs moves the world's date with it.
    const std::int64_t date = sim.getDate();
    // A world on day 11 has at most 10 days done. The tests before the subtraction have settled
    // that 0 <= done <= end, so it cannot overflow.
    if (lab.done < 0 || lab.done > date - 1 || lab.end < lab.done ||
        lab.end - lab.done > kMaxRunDays)
        in.fail(daysAt, "days done " + std::to_string(lab.done) + " and last day " +
                            std::to_string(lab.end) + " do not fit a world on day " +
                            std::to_string(date));
    LabState& s = lab.state;
    const std::uint64_t countsAt = in.offset();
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
    // Read only to step over it; the value is dropped.
    if (version == 1) in.u64("the sweep size");
    // Nothing here can be more than the world's days and cells allow, so that the
    // lab's arithmetic on them cannot overflow.
    const Field& field = sim.getField();
    // lab.done has been checked by now, so it is not negative when mostEvents casts it. The width
    // is widened before the product, which is then not formed in int.
    const std::uint64_t most =
        mostEvents(lab.done, static_cast<std::uint64_t>(field.getWidth()) * field.getHeight());
    // The sign is tested before the cast, because -1 would turn into the largest unsigned value.
    auto within = [](std::int64_t v, std::uint64_t high) {
        return v >= 0 && static_cast<std::uint64_t>(v) <= high;
    };
    // The order matters: births, deaths and top-ups are proved not negative before they serve as
    // limits for the last row's totals. Those may not exceed the totals now, so the difference
    // that a row takes cannot fall below 0. As most is at most 2^62, 3 * most still fits in 64
    // bits.
    if (s.day != date || s.nextSerial > 3 * most || !within(s.births, most) ||
        !within(s.deaths, most) || !within(s.topUps, most) ||
        !within(s.lastRow.births, static_cast<std::uint64_t>(s.births)) ||
        !within(s.lastRow.deaths, static_cast<std::uint64_t>(s.deaths)) ||
        !within(s.lastRow.topUps, static_cast<std::uint64_t>(s.topUps)) ||
        s.lastRow.instructions > sim.getInstructionsRun() ||
        !within(s.nextFrame, static_cast<std::uint64_t>(lab.done)))
        in.fail(countsAt, "counts of serials, days, events or frames that the world on day " +
                              std::to_string(date) + " cannot have reached");
    // Older sections end their counts here. decodeLabSection works out the common ancestor from
    // the world for them, once the member records are in place.
    if (version < 3) return;
    const std::uint64_t ancestorAt = in.offset();
    const std::uint32_t has = in.u32("the common ancestor");
    s.hasCommonAncestor = has == 1;
    s.commonAncestor = in.u64("the common ancestor");
    s.ancestorChanges = in.u64("the common ancestor's changes");
    // A change happens at a day's end, at most once a day.
    if (has > 1 || (!s.hasCommonAncestor && (s.commonAncestor != 0 || s.ancestorChanges != 0)) ||
        (s.hasCommonAncestor && s.commonAncestor >= s.nextSerial) ||
        s.ancestorChanges > static_cast<std::uint64_t>(lab.done))
        in.fail(ancestorAt, "a common ancestor that the serials and days cannot have given");
}

// What a version 3 record adds: a living critter's executed map, a dead member's genome.
void decodeRecordTail(ByteReader& in, const Member* m, MemberRecord& r) {
    const std::uint64_t at = in.offset();
    if (const Critter* c = m->getCritter()) {
        // The map's length comes from the critter in the loaded world, so the number of bytes
        // taken matches what the writer made of the same genome.
        const std::size_t length = c->getGenome().size();
        const unsigned char* bits = in.take((length + 7) / 8, "an executed map");
        r.executed.assign(length, 0);
        // In memory the map has one byte an offset, 0 or 1, and not one bit.
        for (std::size_t i = 0; i < length; ++i) r.executed[i] = (bits[i / 8] >> (i % 8)) & 1;
        // The spare bits of the last byte must be 0. With a genome of 10 bytes, offsets 8 and 9
        // use bits 0 and 1 of the second byte, so that byte shifted right by 2 has to be 0. A
        // length that is a multiple of 8 has no spare bits, and no byte at that index to look at.
        if (length % 8 != 0 && (bits[length / 8] >> (length % 8)) != 0)
            in.fail(at + length / 8, "an executed map marks offsets past its genome's end");
        return;
    }
    const std::uint64_t length = in.u64("a dead member's genome");
    // Tested on the full 64 bits, before the length is narrowed to size_t or used to take bytes.
    if (length > kMaxGenomeBytes)
        in.fail(at, "a dead member's genome of " + std::to_string(length) +
                        " bytes, longer than any genome");
    const unsigned char* bytes =
        in.take(static_cast<std::size_t>(length), "a dead member's genome");
    r.genome.assign(bytes, bytes + length);
}

// Gives every member of the loaded tree its record, by position in snapshotMemberOrder. Runs after
// decodeCounts, whose next serial and day bound the values here, and before the ancestry and the
// columns, which look members' serials up.
void decodeRecords(ByteReader& in, std::uint32_t version, const Sim& sim, LabSnapshot& lab) {
    LabState& s = lab.state;
    const std::vector<const Member*> members = snapshotMemberOrder(sim.getPopulation());
    const std::uint64_t countAt = in.offset();
    const std::uint64_t count = in.u64("the record count");
    // Pairing by position makes sense only if the numbers agree: one record too many or too few
    // would shift the rest of the section.
    if (count != members.size())
        in.fail(countAt, "records for " + std::to_string(count) + " members, but the tree has " +
                             std::to_string(members.size()));
    in.needItems(count, kRecordSize, "the member records");
    s.members.reserve(members.size());
    for (const Member* m : members) {
        const std::uint64_t recordAt = in.offset();
        MemberRecord r{};
        r.serial = in.u64("a member record");
        r.born = in.i64("a member record");
        r.died = in.i64("a member record");
        const bool alive = m->getCritter() != nullptr;
        // A died of -1 marks the living, and it must agree with whether the member has a critter
        // in the world. A dead member's days must run born <= died <= today.
        if (r.serial >= s.nextSerial || r.born < 0 || r.born > s.day || (alive && r.died != -1) ||
            (!alive && (r.died < r.born || r.died > s.day)))
            in.fail(recordAt, "a member record that does not fit its member or the day");
        if (version >= 3) decodeRecordTail(in, m, r);
        // The key is the member's address, so the record belongs to this Sim and must not be used
        // with another, even one read from the same bytes.
        s.members.emplace(m, std::move(r));
    }
}

// The ancestry of version 4, after the member records: read, and checked against the
// living critters and the counters.
void decodeAncestry(ByteReader& in, const Sim& sim, LabSnapshot& lab) {
    LabState& s = lab.state;
    const std::uint64_t kindAt = in.offset();
    const std::uint32_t kind = in.u32("the ancestry's kind");
    if (kind > 2)
        in.fail(kindAt, "an ancestry of kind " + std::to_string(kind) + "; kinds are 0 to 2");
    s.keeps = static_cast<Ancestry>(kind);
    if (s.keeps == Ancestry::none) return;
    const std::uint64_t countAt = in.offset();
    const std::uint64_t count = in.u64("the ancestry's count");
    // Checked before the reserve below, so that a wrong count ends in an error and not in a
    // request for a huge table.
    in.needItems(count, kAncestorSize, "the ancestry");
    s.ancestry.reserve(static_cast<std::size_t>(count));
    // Compared only from the second record on, since the first may have serial 0.
    std::uint64_t last = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = in.offset();
        AncestorRecord a;
        a.serial = in.u64("an ancestor record");
        const std::uint64_t parent = in.u64("an ancestor record");
        a.born = in.i64("an ancestor record");
        a.died = in.i64("an ancestor record");
        a.depth = in.u32("an ancestor record");
        const unsigned char whole = *in.take(1, "an ancestor record");
        const std::uint32_t length = in.u32("an ancestor record");
        a.whole = whole == 1;
        a.parent = parent;
        // Stays null for a record with no parent. Serials rise, so a parent that is in the section
        // has been read already; one not found is refused below.
        AncestorRecord* above = nullptr;
        if (parent != AncestorRecord::kNoAncestor) {
            const auto found = s.ancestry.find(parent);
            if (found != s.ancestry.end()) above = &found->second;
        }
        // A record with nothing above it must hold its whole genome and have depth 0. One with a
        // parent lies deeper than it, and by exactly one step when it is kept as changes: under a
        // parent of depth 4, a record of changes must have depth 5, while a whole genome may have
        // 5 or 9. It may not be born before its parent, and a died of -1 means it still lives.
        if ((i > 0 && a.serial <= last) || a.serial >= s.nextSerial || whole > 1 ||
            (parent != AncestorRecord::kNoAncestor && above == nullptr) ||
            (above == nullptr && (!a.whole || a.depth != 0)) ||
            (above != nullptr &&
             (a.depth <= above->depth || (!a.whole && a.depth != above->depth + 1) ||
              a.born < above->born)) ||
            a.born < 0 || a.born > s.day || (a.died != -1 && (a.died < a.born || a.died > s.day)))
            in.fail(at,
                    "an ancestor record that does not fit the one above it, the serials or "
                    "the day");
        last = a.serial;
        if (a.whole) {
            if (length > kMaxGenomeBytes)
                in.fail(at, "an ancestor's genome of " + std::to_string(length) +
                                " bytes, longer than any genome");
            const unsigned char* bytes = in.take(length, "an ancestor's genome");
            a.genome.assign(bytes, bytes + length);
        } else {
            const std::uint64_t changesAt = in.offset();
            // Widened before the multiplication, so that four times a 32-bit length does not wrap
            // at 32 bits. The bytes are taken before the list is resized to the length they claim.
            const unsigned char* bytes = in.take(std::size_t{length} * 4, "an ancestor's changes");
            a.changes.resize(length);
            for (std::uint32_t k = 0; k < length; ++k) {
                ByteChange& c = a.changes[k];
                c.offset = static_cast<std::uint16_t>(bytes[4 * k] | (bytes[4 * k + 1] << 8));
                c.old = bytes[4 * k + 2];
                c.now = bytes[4 * k + 3];
                // Offsets must rise strictly, so no byte of the genome is changed twice in one
                // record.
                if (c.old == c.now || (k > 0 && c.offset <= a.changes[k - 1].offset))
                    in.fail(changesAt + 4 * k,
                            "an ancestor's change that changes nothing or is out of order");
            }
        }
        // Rebuilds the references: one for each child record and one for being alive. Setting 1 on
        // a living record loses nothing, because its children have higher serials and are still to
        // come. It has to happen before the record is moved into the map.
        if (above != nullptr) ++above->refs;
        if (a.died == -1) a.refs = 1;
        s.ancestry.emplace(a.serial, std::move(a));
    }
    // Every living critter has its record, which holds its genome; nothing else lives, and
    // every record has something living below it.
    std::uint64_t living = 0;
    for (const Critter* c : sim.getCritters()) {
        const auto found = s.ancestry.find(s.recordOf(c->getMember()).serial);
        bool fits = found != s.ancestry.end() && found->second.died == -1;
        if (fits) {
            const AncestorRecord& a = found->second;
            const Genome& genome = c->getGenome();
            // A whole genome is compared in full, a record of changes by the bytes it names, which
            // must hold their new values in the critter. A whole record has no changes, so the
            // loop does nothing for it.
            if (a.whole) fits = a.genome == genome;
            for (const ByteChange& change : a.changes)
                fits = fits && change.offset < genome.size() && genome[change.offset] == change.now;
        }
        if (!fits)
            in.fail(countAt,
                    "an ancestry without a living critter's record, or with another "
                    "genome for it");
        ++living;
    }
    // The loop above went from critters to records; this one goes from records to critters and
    // also finds records to which nothing refers.
    std::uint64_t alive = 0;
    for (const auto& [serial, a] : s.ancestry) {
        if (a.refs == 0)
            in.fail(countAt, "an ancestry with a dead record that no living critter descends from");
        if (a.died == -1) ++alive;
    }
    if (alive != living)
        in.fail(countAt, "an ancestry with a living record for a critter that is not alive");
}

// The settings of version 5 and the MODES columns' memory.
void decodeColumns(ByteReader& in, const Sim& sim, LabSnapshot& lab) {
    LabState& s = lab.state;
    const std::uint64_t distanceAt = in.offset();
    s.groupDistance = in.u32("the group distance");
    if (s.groupDistance > kMaxGroupDistance)
        in.fail(distanceAt, "a group distance of " + std::to_string(s.groupDistance) +
                                ", more than the longest genome");
    const std::uint64_t persistenceAt = in.offset();
    s.persistence = in.i64("the persistence filter");
    if (s.persistence < 0 || s.persistence > kMaxPersistence)
        in.fail(persistenceAt, "a persistence filter of " + std::to_string(s.persistence) +
                                   " days; it is 0 to " + std::to_string(kMaxPersistence));
    // The columns' own readers return an Error instead of throwing. It is passed on through
    // in.fail so that decodeLabSection handles it like the rest, at its own offset if it has one,
    // else at where the reader stands.
    if (Error e = s.modes.read(in)) in.fail(e.offset().value_or(in.offset()), e.message());
    // Serials of living critters only, the way back from what encodeLabSection wrote for the
    // filter. Needs the member records that decodeRecords filled in.
    std::unordered_map<std::uint64_t, const Member*> living;
    for (const Critter* c : sim.getCritters()) {
        const auto r = s.members.find(c->getMember());
        if (r != s.members.end()) living.emplace(r->second.serial, c->getMember());
    }
    const auto memberOf = [&living](std::uint64_t serial) -> const Member* {
        const auto it = living.find(serial);
        return it == living.end() ? nullptr : it->second;
    };
    if (Error e = s.filter.read(in, memberOf))
        in.fail(e.offset().value_or(in.offset()), e.message());
}

// The environment of version 6: checked against the world loaded with it, whose field it will
// be laid on.
void decodeEnvironment(ByteReader& in, const Sim& sim, LabSnapshot& lab) {
    const std::uint64_t flagAt = in.offset();
    const unsigned flag = in.u8("the environment's flag");
    if (flag > 1)
        in.fail(flagAt, "the environment's flag is " + std::to_string(flag) + ", not 0 or 1");
    // Nothing else follows a 0, and lab.environmental stays as the reset record has it.
    if (flag == 0) return;
    lab.environmental = true;
    const std::uint64_t hashAt = in.offset();
    lab.environmentHash = in.text("the environment's hash");
    if (lab.environmentHash.size() != 16)
        in.fail(hashAt, "the environment's hash is not 16 hex digits");
    const Field& field = sim.getField();
    const std::size_t cells = static_cast<std::size_t>(field.getWidth()) * field.getHeight();
    const char* names[] = {"the food weights", "the barriers"};
    // The grids wait in the record because the Sim is const here; adoptLoaded lays them once the
    // whole section has been accepted. Their order is the writer's, weights first, and a grid
    // marked absent stays empty.
    std::vector<unsigned char>* grids[] = {&lab.loadedWeights, &lab.loadedBarriers};
    for (int g = 0; g < 2; ++g) {
        const std::uint64_t at = in.offset();
        const unsigned present = in.u8(names[g]);
        if (present > 1)
            in.fail(at, std::string(names[g]) + "' flag is " + std::to_string(present) +
                            ", not 0 or 1");
        if (present == 0) continue;
        const std::uint64_t gridAt = in.offset();
        const unsigned char* bytes = in.take(cells, names[g]);
        grids[g]->assign(bytes, bytes + cells);
        if (g == 1)
            for (std::size_t i = 0; i < cells; ++i) {
                const unsigned char b = bytes[i];
                // Cells run row by row: on a field 100 wide, cell 250 is x = 50, y = 2.
                const int x = static_cast<int>(i % static_cast<std::size_t>(field.getWidth()));
                const int y = static_cast<int>(i / static_cast<std::size_t>(field.getWidth()));
                if (b > 1)
                    in.fail(gridAt + i, "a barrier cell of " + std::to_string(b) + ", not 0 or 1");
                if (b == 1 && field.getCritter(x, y) != nullptr)
                    in.fail(gridAt + i, "a critter stands on the barrier at (" + std::to_string(x) +
                                            ", " + std::to_string(y) + ")");
                if (b == 1 && field.getFood(x, y) != 0)
                    in.fail(gridAt + i, "food lies on the barrier at (" + std::to_string(x) + ", " +
                                            std::to_string(y) + ")");
            }
    }
    Environment& env = lab.environment;
    const std::uint64_t changesAt = in.offset();
    const std::uint32_t changes = in.u32("the schedule count");
    if (changes > kMaxEnvironmentItems)
        in.fail(changesAt, "the schedule count is " + std::to_string(changes) + ", more than " +
                               std::to_string(kMaxEnvironmentItems));
    for (std::uint32_t i = 0; i < changes; ++i) {
        Change c;
        const std::uint64_t shapeAt = in.offset();
        const unsigned shape = in.u8("a schedule's shape");
        if (shape > 2)
            in.fail(shapeAt, "a schedule's shape is " + std::to_string(shape) + ", not 0 to 2");
        c.shape = static_cast<Change::Shape>(shape);
        c.name = in.text("a schedule's name");
        const std::uint64_t parameterAt = in.offset();
        const std::uint32_t parameter = in.u32("a schedule's parameter");
        // Must come before the parameter is used as an index into configFields below.
        if (!scheduleMayChange(static_cast<int>(parameter)))
            in.fail(parameterAt, "a schedule of parameter " + std::to_string(parameter) +
                                     ", which may not change");
        c.parameter = static_cast<int>(parameter);
        const std::uint64_t dayAt = in.offset();
        c.day = in.i64("a schedule's day");
        if (c.day < 1)
            in.fail(dayAt, "a schedule's day is " + std::to_string(c.day) + ", before day 1");
        const ConfigField& f = configFields()[parameter];
        // Low and then high, as written, each held to the range that the parameter itself has in
        // the configuration.
        for (std::int32_t* v : {&c.low, &c.high}) {
            const std::uint64_t valueAt = in.offset();
            *v = in.i32("a schedule's value");
            if (*v < f.min || *v > f.max)
                in.fail(valueAt, "a schedule's value " + std::to_string(*v) + " is outside " +
                                     f.name + "'s range");
        }
        const std::uint64_t periodAt = in.offset();
        c.period = in.i64("a schedule's period");
        if (c.period < 2)
            in.fail(periodAt, "a schedule's period is " + std::to_string(c.period) + ", below 2");
        env.changes.push_back(c);
    }
    const std::uint64_t eventsAt = in.offset();
    const std::uint32_t events = in.u32("the event count");
    if (events > kMaxEnvironmentItems)
        in.fail(eventsAt, "the event count is " + std::to_string(events) + ", more than " +
                              std::to_string(kMaxEnvironmentItems));
    // Events must stand in order of their days, though several may share one: 5, 5, 9 is accepted,
    // 9 then 5 is refused.
    std::int64_t lastDay = 0;
    for (std::uint32_t i = 0; i < events; ++i) {
        Event e;
        const std::uint64_t kindAt = in.offset();
        const unsigned kind = in.u8("an event's kind");
        if (kind > 4)
            in.fail(kindAt, "an event's kind is " + std::to_string(kind) + ", not 0 to 4");
        e.kind = static_cast<Event::Kind>(kind);
        e.name = in.text("an event's name");
        const std::uint64_t dayAt = in.offset();
        e.day = in.i64("an event's day");
        if (e.day < lastDay || e.day < 1)
            in.fail(dayAt, "an event's day is " + std::to_string(e.day) +
                               ", before the event's before it or day 1");
        lastDay = e.day;
        const std::uint64_t wholeAt = in.offset();
        const unsigned whole = in.u8("an event's region flag");
        if (whole > 1)
            in.fail(wholeAt, "an event's region flag is " + std::to_string(whole) + ", not 0 or 1");
        e.wholeField = whole == 1;
        const std::uint64_t regionAt = in.offset();
        e.region.x = in.i32("an event's region");
        e.region.y = in.i32("an event's region");
        e.region.width = in.i32("an event's region");
        e.region.height = in.i32("an event's region");
        const Region& r = e.region;
        // The size is compared with the room left, since x + width could overflow. On a field 100
        // wide, x = 90 leaves a width of at most 10. An event for the whole field has its four
        // numbers read but not checked.
        if (!e.wholeField &&
            (r.x < 0 || r.y < 0 || r.width < 1 || r.height < 1 ||
             r.width > field.getWidth() - r.x || r.height > field.getHeight() - r.y))
            in.fail(regionAt, "an event's region lies outside the field");
        const std::uint64_t fractionAt = in.offset();
        const std::uint64_t bits = in.u64("an event's fraction");
        std::memcpy(&e.fraction, &bits, sizeof bits);
        // Written as a negation so that a NaN, for which both comparisons are false, is refused
        // too.
        if (!(e.fraction >= 0 && e.fraction <= 1))
            in.fail(fractionAt, "an event's fraction is outside 0 to 1");
        const std::uint64_t amountAt = in.offset();
        e.amount = in.i32("an event's amount");
        if (e.amount < 0 || e.amount > 255)
            in.fail(amountAt,
                    "an event's amount is " + std::to_string(e.amount) + ", outside 0 to 255");
        const std::uint64_t genomeAt = in.offset();
        const std::uint32_t length = in.u32("an event's genome length");
        // A length of 0 is normal for the other kinds of event, which are written with an empty
        // genome; only a genome event needs one.
        if (length > kMaxGenomeBytes || (e.kind == Event::Kind::genome && length == 0))
            in.fail(genomeAt, "an event's genome length is " + std::to_string(length));
        const unsigned char* genome = in.take(length, "an event's genome");
        e.genome.assign(genome, genome + length);
        env.events.push_back(std::move(e));
    }
    env.lastEvent = in.text("the last event's name");
}

}  // namespace

// REQUIRES: sim is the world read from the same snapshot, as positions, serials and days are
// checked against it. lab is reset at the start and again on failure, so a caller never sees half
// a record.
Error decodeLabSection(const std::vector<unsigned char>& bytes, const Sim& sim, LabSnapshot& lab) {
    lab = LabSnapshot{};
    try {
        ByteReader in(bytes.data(), bytes.size(), 0, "the section");
        // The size is tested first, so that the comparison does not run past a section shorter
        // than the magic.
        if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
            in.fail(0, "not written by pondmice-lab");
        in.take(sizeof kMagic, "the magic");
        const std::uint64_t versionAt = in.offset();
        const std::uint32_t version = in.u32("the version");
        if (version < 1 || version > kVersion)
            in.fail(versionAt, "version " + std::to_string(version) +
                                   "; this pondmice-lab reads 1 to " + std::to_string(kVersion));
        const std::uint64_t args = in.u64("the command's length");
        // Every argument takes at least its length's eight bytes.
        in.needItems(args, 8, "the command");
        for (std::uint64_t i = 0; i < args; ++i) lab.command.push_back(in.text("the command"));
        lab.seed = in.u32("the seed");
        lab.seedFromClock = in.u32("the seed's origin") != 0;
        decodeCounts(in, version, sim, lab);
        decodeRecords(in, version, sim, lab);
        if (version >= 4) decodeAncestry(in, sim, lab);
        if (version >= 5) decodeColumns(in, sim, lab);
        if (version >= 6) decodeEnvironment(in, sim, lab);
        // Version 1 carries the CSV itself, from which the length and checksum are worked out, so
        // that later code finds the same two fields whatever the version.
        if (version == 1) {
            lab.oldCsv = in.text("the CSV");
            lab.csvBytes = lab.oldCsv.size();
            lab.csvChecksum = csvChecksum(0, lab.oldCsv);
        } else {
            const std::uint64_t csvAt = in.offset();
            lab.csvBytes = in.u64("the CSV's length");
            lab.csvChecksum = in.u32("the CSV's checksum");
            if (lab.csvBytes > kMaxTotal)
                in.fail(csvAt, "the CSV's length is " + std::to_string(lab.csvBytes) +
                                   ", more than a run can write");
        }
        // With no tags between the parts, bytes left over mean that the reader and the section
        // disagree about the layout.
        if (!in.done()) in.fail(in.offset(), "bytes follow the CSV");
        // A section from before the common ancestor was counted starts counting from the
        // ancestor the world has now.
        if (version < 3) startCommonAncestor(sim, lab.state);
    } catch (const DecodeFault& bad) {
        lab = LabSnapshot{};
        return Error("byte " + std::to_string(bad.offset) + " of the lab's section: " + bad.what,
                     bad.offset);
    }
    return {};
}

// A running CRC-32: pass 0 to begin and the last result to go on, and the text may be cut
// anywhere. Empty text gives the sum back unchanged.
std::uint32_t csvChecksum(std::uint32_t sum, std::string_view text) {
    uLong crc = sum;
    while (!text.empty()) {
        // zlib takes the length as a uInt, which is narrower than size_t on 64-bit systems, so
        // long text goes in pieces of at most 1 GiB: 2.5 GiB takes three calls.
        const std::size_t part = std::min<std::size_t>(text.size(), 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(part));
        text.remove_prefix(part);
    }
    return static_cast<std::uint32_t>(crc);
}

namespace {

// The lab's record of a world just read: from its section, or made afresh for a world saved
// without one.
Error adoptLoaded(LoadedWorld& loaded, LoadedRun& run) {
    if (!loaded.tool.empty()) {
        if (Error e = decodeLabSection(loaded.tool, *loaded.sim, run.lab)) return e;
    } else {
        // This branch fills run.lab as it finds it, while decodeLabSection resets it first, so the
        // caller must pass a fresh LoadedRun.
        LabState& state = run.lab.state;
        state.day = loaded.sim->getDate();
        // Serials are handed out in member order. Real dates of birth are unknown here, so all
        // count as born today, and the dead as having died today, which keeps died from falling
        // before born.
        for (const Member* m : snapshotMemberOrder(loaded.sim->getPopulation()))
            state.members[m] = MemberRecord{
                state.nextSerial++, state.day, m->getCritter() ? -1 : state.day, {}, {}};
        // The date is the day about to run: a world on day 11 has 10 days done. The end is set to
        // the same, so the run has no days ahead until a new end is given.
        run.lab.done = loaded.sim->getDate() - 1;
        run.lab.end = run.lab.done;
        // Marks the totals as they are now, so that the first row counts from here and not from
        // the world's beginning.
        state.lastRow = markOf(*loaded.sim, state);
        startCommonAncestor(*loaded.sim, state);
    }
    if (run.lab.environmental) {
        // Checked against the world as it was read: no critter and no food on a barrier.
        layTerrain(*loaded.sim, run.lab.loadedWeights, run.lab.loadedBarriers);
        // The field holds the terrain from here on, and encodeEnvironment reads it from there.
        run.lab.loadedWeights.clear();
        run.lab.loadedBarriers.clear();
    }
    // Handed over only after nothing more can fail, so an error leaves run without a config or
    // world from this load.
    run.config = std::move(loaded.config);
    run.sim = std::move(loaded.sim);
    return {};
}

}  // namespace

// Reads a snapshot file. Errors from the world and from the lab's section both get the path added,
// since neither reader below knows it.
Error loadLabRun(const std::string& path, LoadedRun& run) {
    LoadedWorld loaded;
    if (Error e = loadSnapshot(path, loaded)) return e.within(path);
    if (Error e = adoptLoaded(loaded, run)) return e.within(path);
    return {};
}

// The same from bytes in memory; with no file to name, errors go back as they are.
Error decodeLabRun(const unsigned char* data, std::size_t size, LoadedRun& run) {
    LoadedWorld loaded;
    if (Error e = decodeSnapshot(data, size, loaded)) return e;
    return adoptLoaded(loaded, run);
}

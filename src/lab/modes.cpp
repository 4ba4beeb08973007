#include "lab/modes.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "lab/labstate.h"
#include "lab/stats.h"
#include "lineage/population.h"

std::optional<std::int64_t> persistenceDay(std::int64_t day, std::int64_t filter,
                                           std::int64_t firstDay) {
    if (day < firstDay || day - firstDay < filter) return std::nullopt;
    return day - filter;
}

std::vector<const Member*> persistentMembers(const Population& population, const LabState& state,
                                             std::int64_t then) {
    std::vector<const Member*> out;
    forEachMemberPreorder(population, [&](const Member& m) {
        const MemberRecord& r = state.recordOf(&m);
        if (r.born <= then && (r.died == -1 || r.died > then)) out.push_back(&m);
        return true;
    });
    return out;
}

ModesRow ModesTracker::next(const std::vector<ModesType>& persistent) {
    ModesRow row;
    row.known = true;
    row.persistent = persistent.size();
    std::vector<std::uint64_t> hashes;
    hashes.reserve(persistent.size());
    for (const ModesType& t : persistent) {
        hashes.push_back(t.type);
        row.complexity = std::max(row.complexity, t.complexity);
    }
    std::sort(hashes.begin(), hashes.end());
    // Members a type, from the sorted run of each hash.
    std::vector<std::size_t> members;
    std::vector<std::uint64_t> types;
    for (std::size_t i = 0; i < hashes.size();) {
        std::size_t j = i;
        while (j < hashes.size() && hashes[j] == hashes[i]) ++j;
        types.push_back(hashes[i]);
        members.push_back(j - i);
        i = j;
    }
    row.types = types.size();
    row.ecology = shannonIndex(members);

    std::vector<std::uint64_t> fresh;
    std::set_difference(types.begin(), types.end(), previous.begin(), previous.end(),
                        std::back_inserter(fresh));
    row.change = fresh.size();
    std::vector<std::uint64_t> novel;
    std::set_difference(fresh.begin(), fresh.end(), archive.begin(), archive.end(),
                        std::back_inserter(novel));
    // A type new to the archive is new since the last row too (the archive holds the last
    // row's types), so the novel ones are among the fresh ones.
    row.novelty = novel.size();
    if (!novel.empty()) {
        std::vector<std::uint64_t> grown;
        grown.reserve(archive.size() + novel.size());
        std::merge(archive.begin(), archive.end(), novel.begin(), novel.end(),
                   std::back_inserter(grown));
        archive = std::move(grown);
    }
    previous = std::move(types);
    return row;
}

namespace {

void writeHashes(ByteWriter& out, const std::vector<std::uint64_t>& hashes) {
    out.u64(hashes.size());
    for (std::uint64_t h : hashes) out.u64(h);
}

// A count and that many hashes in strictly ascending order.
std::vector<std::uint64_t> readHashes(ByteReader& in, const std::string& field) {
    const std::uint64_t count = in.u64(field);
    in.needItems(count, 8, field);
    std::vector<std::uint64_t> hashes;
    hashes.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = in.offset();
        const std::uint64_t h = in.u64(field);
        if (!hashes.empty() && h <= hashes.back())
            in.fail(at, "a hash out of order or repeated in " + field);
        hashes.push_back(h);
    }
    return hashes;
}

}  // namespace

void ModesTracker::write(ByteWriter& out) const {
    writeHashes(out, previous);
    writeHashes(out, archive);
}

Error ModesTracker::read(ByteReader& in) {
    try {
        const std::uint64_t previousAt = in.offset();
        std::vector<std::uint64_t> last = readHashes(in, "the last row's persistent types");
        std::vector<std::uint64_t> ever = readHashes(in, "the archive of persistent types");
        if (!std::includes(ever.begin(), ever.end(), last.begin(), last.end()))
            in.fail(previousAt, "a last row's persistent type missing from the archive");
        previous = std::move(last);
        archive = std::move(ever);
    } catch (const DecodeFault& bad) {
        return Error(bad.what, bad.offset);
    }
    return {};
}

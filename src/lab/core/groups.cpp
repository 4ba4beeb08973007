// Genotype groups by single linkage, without comparing every pair.
//
// A group is a connected part of the graph whose nodes are the distinct genomes and whose
// edges join two genomes of one length that differ in at most k offsets. Equal genomes are
// one node, found by hashing them whole. Then, one length at a time:
//
// Pigeonhole: two genomes within k differ in at most k offsets, so if their offsets are
// split into k + 1 blocks, at least one block holds none of those differences and the two
// agree on it byte for byte. Every edge therefore lies inside some bucket of genomes that
// agree on one block. Inside such a bucket the genomes differ only on the offsets outside
// the block, so the bucket is the same problem again on fewer offsets, and it is split the
// same way: k + 1 blocks of the offsets left, a bucket for each block's bytes. A node of
// this recursion holds genomes that agree on every offset but its own, and every edge
// between them lies in one of its children's buckets, so joining what each leaf finds
// joins exactly the edges of the graph (a pair may be found in several leaves; union-find
// takes it once). A node settles its genomes without splitting when:
//   - it has k offsets or fewer left: its genomes are all within k of each other, so they
//     are joined in one pass;
//   - the pairs of its genomes in different groups are few (a handful for each genome),
//     none when they are all one group already;
//   - its buckets would hold as many pairs as it does, as they do for genomes so close
//     that most blocks are shared.
// The last two compare directly: its groups are taken in turn, each compared with those
// before it that it has not joined, a pair of groups given up at the first pair within k.
// That is what keeps a bucket of close relatives from costing its size squared: the family
// joins as it comes, and each later genome meets the one or two groups it belongs near,
// not every genome. A block on which all of a node's genomes agree counts for no distance
// among them; the node starts again on the other blocks' offsets.
//
// Cost: hashing each genome whole once for the dedupe; at each node split, the node's
// offsets of each of its genomes hashed once (the k + 1 blocks together) and sorted by
// key; and a Hamming count that stops past k for each pair compared. A node splits only
// when its buckets hold fewer pairs than it does, so the pairs compared are never more
// than comparing every pair would compare; in practice relatives that differ on many
// offsets fall apart into small buckets within a level or two and relatives that differ
// on few join early, and a world's genomes cost a few passes over their bytes.
#include "lab/core/groups.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

// Union by size with path halving, over the distinct genomes.
class UnionFind {
public:
    explicit UnionFind(std::size_t n) : parent(n), size(n, 1) {
        for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::uint32_t>(i);
    }

    std::uint32_t find(std::uint32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }

    // Joins the groups of a and b; false if they were one already.
    bool unite(std::uint32_t a, std::uint32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return false;
        if (size[a] < size[b]) std::swap(a, b);
        parent[b] = a;
        size[a] += size[b];
        return true;
    }

private:
    std::vector<std::uint32_t> parent;
    std::vector<std::uint32_t> size;
};

// A node compares its pairs in different groups directly when they number at most this
// many for each of its genomes.
constexpr std::uint64_t kDirectPairsPerGenome = 8;
// Hashing one offset of one genome, in the units of comparing a pair, for weighing a split
// against comparing directly.
constexpr std::uint64_t kOffsetsPerComparison = 32;

// Single linkage among the distinct genomes of one length.
class Linker {
public:
    Linker(const std::vector<const unsigned char*>& genomeBytes, std::size_t genomeLength,
           unsigned distance, UnionFind& joined)
        : bytes(genomeBytes), length(genomeLength), k(distance), groups(joined) {}

    // Joins every edge among `members`, which agree on every offset outside `offsets`
    // (an ascending list).
    void link(std::vector<std::uint32_t>& members, const std::vector<std::uint32_t>& offsets) {
        if (members.size() < 2) return;
        if (offsets.size() <= k) {
            for (std::size_t i = 1; i < members.size(); ++i) groups.unite(members[0], members[i]);
            return;
        }
        std::vector<std::size_t> starts;
        const std::uint64_t cross = sortByGroup(members, starts);
        const std::uint64_t m = members.size();
        if (cross <= kDirectPairsPerGenome * m) {
            compareAcrossGroups(members, starts);
            return;
        }
        Buckets buckets = split(members, offsets);
        if (!buckets.shared.empty()) {
            // Blocks on which every member agrees count for no distance among them: the
            // same members again, on the offsets of the other blocks.
            std::vector<std::uint32_t> rest;
            for (std::size_t block = 0, b = 0; block <= k; ++block) {
                if (b < buckets.shared.size() && buckets.shared[b] == block) {
                    ++b;
                    continue;
                }
                const auto [first, last] = blockRange(offsets.size(), block);
                rest.insert(rest.end(), offsets.begin() + static_cast<std::ptrdiff_t>(first),
                            offsets.begin() + static_cast<std::ptrdiff_t>(last));
            }
            link(members, rest);
            return;
        }
        // A split is worth it only when its buckets hold fewer pairs than the node: it
        // never is for genomes so close that most blocks are shared, which comparing
        // directly joins in about one pass.
        if (buckets.pairs + m * offsets.size() / kOffsetsPerComparison >= cross) {
            compareAcrossGroups(members, starts);
            return;
        }
        std::vector<std::uint32_t> bucket, rest;
        for (const Bucket& b : buckets.list) {
            bucket.assign(buckets.members.begin() + static_cast<std::ptrdiff_t>(b.begin),
                          buckets.members.begin() + static_cast<std::ptrdiff_t>(b.end));
            const auto [first, last] = blockRange(offsets.size(), b.block);
            rest.assign(offsets.begin(), offsets.begin() + static_cast<std::ptrdiff_t>(first));
            rest.insert(rest.end(), offsets.begin() + static_cast<std::ptrdiff_t>(last),
                        offsets.end());
            link(bucket, rest);
        }
    }

private:
    struct Keyed {
        std::uint64_t key;
        std::uint32_t member;
    };
    // Members [begin, end) of Buckets::members agree on block `block`.
    struct Bucket {
        std::size_t block, begin, end;
    };
    struct Buckets {
        std::vector<std::uint32_t> members;
        std::vector<Bucket> list;
        std::uint64_t pairs = 0;          // in all the buckets; counted wide for 32-bit builds
        std::vector<std::size_t> shared;  // the blocks on which all members agree
    };

    // Whether two genomes differ in at most k offsets, counting only until the count
    // passes k.
    bool within(std::uint32_t a, std::uint32_t b) const {
        const unsigned char* x = bytes[a];
        const unsigned char* y = bytes[b];
        unsigned differ = 0;
        std::size_t i = 0;
        for (; i + 32 <= length; i += 32) {
            unsigned chunk = 0;
            for (std::size_t j = 0; j < 32; ++j) chunk += x[i + j] != y[i + j];
            differ += chunk;
            if (differ > k) return false;
        }
        for (; i < length; ++i) differ += x[i] != y[i];
        return differ <= k;
    }

    // Block `block` of k + 1 of `count` offsets, as [first, last) of their list.
    std::pair<std::size_t, std::size_t> blockRange(std::size_t count, std::size_t block) const {
        return {count * block / (k + 1), count * (block + 1) / (k + 1)};
    }

    // Sorts members by group, each group's start left in `starts` (and the end last).
    // Returns the pairs of members in different groups.
    std::uint64_t sortByGroup(std::vector<std::uint32_t>& members,
                              std::vector<std::size_t>& starts) {
        std::vector<Keyed> keyed;
        keyed.reserve(members.size());
        for (std::uint32_t m : members) keyed.push_back({groups.find(m), m});
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            return a.key != b.key ? a.key < b.key : a.member < b.member;
        });
        std::uint64_t same = 0;
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            members[i] = keyed[i].member;
            if (i == 0 || keyed[i].key != keyed[i - 1].key) starts.push_back(i);
        }
        starts.push_back(keyed.size());
        for (std::size_t g = 0; g + 1 < starts.size(); ++g) {
            const std::uint64_t n = starts[g + 1] - starts[g];
            same += n * (n - 1) / 2;
        }
        const std::uint64_t m = members.size();
        return m * (m - 1) / 2 - same;
    }

    // Every pair of members in different groups (as sortByGroup left them) that is needed:
    // the groups are taken in turn, each compared with the groups before it that it has
    // not joined yet, until a pair within k joins them. Close relatives thus join as they
    // come, and each later genome meets one or two groups rather than every genome.
    void compareAcrossGroups(const std::vector<std::uint32_t>& members,
                             const std::vector<std::size_t>& starts) {
        std::vector<std::vector<std::uint32_t>> apart;  // groups found apart so far
        for (std::size_t g = 0; g + 1 < starts.size(); ++g) {
            const auto from = members.begin() + static_cast<std::ptrdiff_t>(starts[g]);
            const auto to = members.begin() + static_cast<std::ptrdiff_t>(starts[g + 1]);
            std::size_t into = apart.size();  // the group this one has joined, if any
            for (std::size_t a = 0; a < apart.size();) {
                std::vector<std::uint32_t>& other = apart[a];
                bool joined = false;
                for (auto x = from; x != to && !joined; ++x) {
                    for (std::uint32_t y : other) {
                        if (within(*x, y)) {
                            joined = true;
                            break;
                        }
                    }
                }
                if (!joined) {
                    ++a;
                    continue;
                }
                groups.unite(*from, other.front());
                if (into == apart.size()) {
                    other.insert(other.end(), from, to);
                    into = a;
                    ++a;
                } else {
                    std::vector<std::uint32_t>& kept = apart[into];
                    kept.insert(kept.end(), other.begin(), other.end());
                    if (a != apart.size() - 1) apart[a] = std::move(apart.back());
                    if (into == apart.size() - 1) into = a;
                    apart.pop_back();
                }
            }
            if (into == apart.size()) apart.emplace_back(from, to);
        }
    }

    // The bytes of a genome at the offsets [first, last) of `offsets`, for hashing and
    // comparing.
    std::string_view blockOf(std::uint32_t member, const std::vector<std::uint32_t>& offsets,
                             std::size_t first, std::size_t last, std::string& scratch) const {
        const unsigned char* g = bytes[member];
        if (offsets[last - 1] - offsets[first] == last - 1 - first) {
            return {reinterpret_cast<const char*>(g + offsets[first]), last - first};
        }
        scratch.resize(last - first);
        for (std::size_t i = first; i < last; ++i) {
            scratch[i - first] = static_cast<char>(g[offsets[i]]);
        }
        return scratch;
    }

    // A block's hash cut to the bits that sortByKey orders by; equal bytes still give equal
    // keys, and a key shared by unequal bytes is split off by comparing the bytes.
    static constexpr std::uint64_t kKeyMask = (std::uint64_t{1} << 33) - 1;

    // Orders v by key (three passes of 11 bits, or a comparison sort when v is short).
    static void sortByKey(std::vector<Keyed>& v, std::vector<Keyed>& spare) {
        if (v.size() < 1024) {
            std::sort(v.begin(), v.end(),
                      [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
            return;
        }
        spare.resize(v.size());
        for (int shift = 0; shift < 33; shift += 11) {
            std::array<std::size_t, 2048> count{};
            for (const Keyed& x : v) ++count[(x.key >> shift) & 2047];
            std::size_t at = 0;
            for (std::size_t& c : count) at += std::exchange(c, at);
            for (const Keyed& x : v) spare[count[(x.key >> shift) & 2047]++] = x;
            v.swap(spare);
        }
    }

    // The buckets of two or more members that agree on one of k + 1 blocks of the offsets.
    Buckets split(const std::vector<std::uint32_t>& members,
                  const std::vector<std::uint32_t>& offsets) const {
        Buckets out;
        std::vector<Keyed> byBlock, sorting;
        std::vector<std::uint32_t> unmatched;
        std::string scratchA, scratchB;
        for (std::size_t block = 0; block <= k; ++block) {
            const auto [first, last] = blockRange(offsets.size(), block);
            byBlock.clear();
            for (std::uint32_t m : members) {
                const std::string_view b = blockOf(m, offsets, first, last, scratchA);
                byBlock.push_back({XXH3_64bits(b.data(), b.size()) & kKeyMask, m});
            }
            sortByKey(byBlock, sorting);
            for (std::size_t i = 0; i < byBlock.size();) {
                std::size_t end = i + 1;
                while (end < byBlock.size() && byBlock[end].key == byBlock[i].key) ++end;
                // One hash, almost always one block's bytes; a collision is split off
                // by comparing the bytes themselves, a run of equal bytes at a time.
                unmatched.clear();
                for (std::size_t j = i; j < end; ++j) unmatched.push_back(byBlock[j].member);
                while (unmatched.size() >= 2) {
                    const std::size_t begin = out.members.size();
                    std::size_t kept = 0;
                    const std::string_view lead =
                        blockOf(unmatched[0], offsets, first, last, scratchA);
                    for (std::uint32_t m : unmatched) {
                        if (blockOf(m, offsets, first, last, scratchB) == lead) {
                            out.members.push_back(m);
                        } else {
                            unmatched[kept++] = m;
                        }
                    }
                    unmatched.resize(kept);
                    const std::size_t n = out.members.size() - begin;
                    if (n < 2) {
                        out.members.resize(begin);
                        continue;
                    }
                    if (n == members.size()) out.shared.push_back(block);
                    out.list.push_back({block, begin, out.members.size()});
                    out.pairs += std::uint64_t{n} * (n - 1) / 2;
                }
                i = end;
            }
        }
        return out;
    }

    const std::vector<const unsigned char*>& bytes;
    const std::size_t length;
    const unsigned k;
    UnionFind& groups;
};

struct ViewHash {
    std::size_t operator()(std::string_view s) const {
        return static_cast<std::size_t>(XXH3_64bits(s.data(), s.size()));
    }
};

}  // namespace

void distinctGenotypeGroups(const std::vector<const Genome*>& distinct, unsigned distance,
                            std::vector<std::uint32_t>& groupOf) {
    groupOf.resize(distinct.size());
    if (distinct.size() <= 1) {
        if (!distinct.empty()) groupOf[0] = 0;
        return;
    }
    // One length at a time, in order of the first genome of each length.
    UnionFind groups(distinct.size());
    std::vector<std::uint32_t> byLength(distinct.size());
    for (std::size_t i = 0; i < byLength.size(); ++i) byLength[i] = static_cast<std::uint32_t>(i);
    // By length, then in order: a sort that needs no buffer of its own.
    std::sort(byLength.begin(), byLength.end(), [&](std::uint32_t a, std::uint32_t b) {
        return distinct[a]->size() != distinct[b]->size()
                   ? distinct[a]->size() < distinct[b]->size()
                   : a < b;
    });
    std::vector<const unsigned char*> bytes(distinct.size());
    for (std::size_t i = 0; i < distinct.size(); ++i) bytes[i] = distinct[i]->data();
    for (std::size_t i = 0; i < byLength.size();) {
        const std::size_t length = distinct[byLength[i]]->size();
        std::size_t end = i + 1;
        while (end < byLength.size() && distinct[byLength[end]]->size() == length) ++end;
        std::vector<std::uint32_t> members(byLength.begin() + static_cast<std::ptrdiff_t>(i),
                                           byLength.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<std::uint32_t> offsets(length);
        for (std::size_t o = 0; o < length; ++o) offsets[o] = static_cast<std::uint32_t>(o);
        Linker(bytes, length, distance, groups).link(members, offsets);
        i = end;
    }

    // Groups numbered by their first genome.
    constexpr std::uint32_t kUnnumbered = ~std::uint32_t{0};
    std::vector<std::uint32_t> numberOf(distinct.size(), kUnnumbered);
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        std::uint32_t& number = numberOf[groups.find(static_cast<std::uint32_t>(i))];
        if (number == kUnnumbered) number = next++;
        groupOf[i] = number;
    }
}

std::vector<std::uint32_t> genotypeGroups(const std::vector<const Genome*>& genomes,
                                          unsigned distance) {
    // The distinct genomes, numbered in order of first appearance.
    std::unordered_map<std::string_view, std::uint32_t, ViewHash> seen;
    seen.reserve(genomes.size());
    std::vector<std::uint32_t> distinctOf(genomes.size());
    std::vector<const Genome*> distinct;
    for (std::size_t i = 0; i < genomes.size(); ++i) {
        const Genome& g = *genomes[i];
        const std::string_view key(reinterpret_cast<const char*>(g.data()), g.size());
        const auto [it, added] = seen.try_emplace(key, static_cast<std::uint32_t>(distinct.size()));
        if (added) distinct.push_back(&g);
        distinctOf[i] = it->second;
    }
    // Numbered by first distinct genome, which is numbering by first genome.
    std::vector<std::uint32_t> groupOf;
    distinctGenotypeGroups(distinct, distance, groupOf);
    std::vector<std::uint32_t> out(genomes.size());
    for (std::size_t i = 0; i < genomes.size(); ++i) out[i] = groupOf[distinctOf[i]];
    return out;
}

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
// takes it once). A node stops early when:
//   - its genomes are all in one group already: no edge among them can change anything;
//   - it has k offsets or fewer left: its genomes are all within k of each other, so they
//     are joined in one pass;
//   - the pairs of its genomes that lie in different groups are few (a handful for each
//     genome): those pairs are compared directly, a pair of groups given up at the first
//     pair that joins them.
// The last rule is what keeps a bucket of close relatives from costing its size squared:
// once a family is joined, what remains of the bucket is the few genomes outside it, each
// compared with the family's members once, instead of every member with every member.
//
// Cost: hashing a genome's bytes once for the dedupe; at each node of the recursion, each
// of its genomes' offsets left hashed once (the k + 1 blocks together); and a Hamming count
// that stops past k for each pair compared. Relatives that differ on many offsets fall
// apart into small buckets within a level or two, relatives that differ on few are joined
// early, so a world's genomes cost a few passes over their bytes.
#include "lab/groups.h"

#include <algorithm>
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

// A node compares its cross-group pairs directly when they number at most this many for
// each of its genomes; otherwise it splits into buckets.
constexpr std::size_t kDirectPairsPerGenome = 8;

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
        if (crossPairsFew(members)) {
            compareAcrossGroups(members);
            return;
        }
        split(members, offsets);
    }

private:
    struct Keyed {
        std::uint64_t hash;
        std::uint32_t member;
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

    // Sorts members by group, each group's start left in `starts`; true when the pairs in
    // different groups are few enough to compare directly (none when all are one group).
    bool crossPairsFew(std::vector<std::uint32_t>& members) {
        keyed.clear();
        for (std::uint32_t m : members) keyed.push_back({groups.find(m), m});
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            return a.hash != b.hash ? a.hash < b.hash : a.member < b.member;
        });
        starts.clear();
        std::size_t same = 0;  // pairs in one group
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            members[i] = keyed[i].member;
            if (i == 0 || keyed[i].hash != keyed[i - 1].hash) starts.push_back(i);
        }
        starts.push_back(keyed.size());
        for (std::size_t g = 0; g + 1 < starts.size(); ++g) {
            const std::size_t n = starts[g + 1] - starts[g];
            same += n * (n - 1) / 2;
        }
        const std::size_t m = members.size();
        const std::size_t cross = m * (m - 1) / 2 - same;
        return cross <= kDirectPairsPerGenome * m;
    }

    // Every pair of members in two groups (as crossPairsFew sorted them) that are not yet
    // joined, until a pair within k joins them.
    void compareAcrossGroups(const std::vector<std::uint32_t>& members) {
        const std::vector<std::size_t>& begin = starts;
        for (std::size_t a = 0; a + 1 < begin.size(); ++a) {
            for (std::size_t b = a + 1; b + 1 < begin.size(); ++b) {
                if (groups.find(members[begin[a]]) == groups.find(members[begin[b]])) continue;
                bool joined = false;
                for (std::size_t i = begin[a]; i < begin[a + 1] && !joined; ++i) {
                    for (std::size_t j = begin[b]; j < begin[b + 1]; ++j) {
                        if (within(members[i], members[j])) {
                            groups.unite(members[i], members[j]);
                            joined = true;
                            break;
                        }
                    }
                }
            }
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

    // Buckets the members by each of k + 1 blocks of the offsets and links each bucket on
    // the offsets outside its block.
    void split(const std::vector<std::uint32_t>& members,
               const std::vector<std::uint32_t>& offsets) {
        const std::size_t blocks = k + 1;
        std::vector<Keyed> byBlock;
        std::vector<std::uint32_t> bucket, rest, unmatched;
        std::string scratchA, scratchB;
        for (std::size_t block = 0; block < blocks; ++block) {
            const std::size_t first = offsets.size() * block / blocks;
            const std::size_t last = offsets.size() * (block + 1) / blocks;
            byBlock.clear();
            for (std::uint32_t m : members) {
                const std::string_view b = blockOf(m, offsets, first, last, scratchA);
                byBlock.push_back({XXH3_64bits(b.data(), b.size()), m});
            }
            std::sort(byBlock.begin(), byBlock.end(), [](const Keyed& a, const Keyed& b) {
                return a.hash != b.hash ? a.hash < b.hash : a.member < b.member;
            });
            rest.clear();
            rest.insert(rest.end(), offsets.begin(), offsets.begin() + first);
            rest.insert(rest.end(), offsets.begin() + last, offsets.end());
            for (std::size_t i = 0; i < byBlock.size();) {
                std::size_t end = i + 1;
                while (end < byBlock.size() && byBlock[end].hash == byBlock[i].hash) ++end;
                // One hash, almost always one block's bytes; a collision is split off
                // by comparing the bytes themselves, a run of equal bytes at a time.
                unmatched.clear();
                for (std::size_t j = i; j < end; ++j) unmatched.push_back(byBlock[j].member);
                while (unmatched.size() >= 2) {
                    bucket.clear();
                    std::size_t kept = 0;
                    const std::string_view lead =
                        blockOf(unmatched[0], offsets, first, last, scratchA);
                    for (std::uint32_t m : unmatched) {
                        if (blockOf(m, offsets, first, last, scratchB) == lead) {
                            bucket.push_back(m);
                        } else {
                            unmatched[kept++] = m;
                        }
                    }
                    unmatched.resize(kept);
                    link(bucket, rest);
                }
                i = end;
            }
        }
    }

    const std::vector<const unsigned char*>& bytes;
    const std::size_t length;
    const unsigned k;
    UnionFind& groups;
    std::vector<Keyed> keyed;  // crossPairsFew's work space
    std::vector<std::size_t> starts;
};

struct ViewHash {
    std::size_t operator()(std::string_view s) const {
        return static_cast<std::size_t>(XXH3_64bits(s.data(), s.size()));
    }
};

}  // namespace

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

    // One length at a time, in order of the first genome of each length.
    UnionFind groups(distinct.size());
    std::vector<std::uint32_t> byLength(distinct.size());
    for (std::size_t i = 0; i < byLength.size(); ++i) byLength[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(byLength.begin(), byLength.end(), [&](std::uint32_t a, std::uint32_t b) {
        return distinct[a]->size() < distinct[b]->size();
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
    std::vector<std::uint32_t> out(genomes.size());
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < genomes.size(); ++i) {
        std::uint32_t& number = numberOf[groups.find(distinctOf[i])];
        if (number == kUnnumbered) number = next++;
        out[i] = number;
    }
    return out;
}

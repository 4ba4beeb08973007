#include "lab/core/modes.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <iterator>
#include <string>

#include "lab/core/stats.h"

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

// The filter's genealogy. Invariants between calls:
// - rows are in ascending day order; a row's nodes are in the order they were made, with
//   freed ones as empty slots, and a node's row and slot name where it stands;
// - a node's refs count the critters in held that hold it, the nodes whose up or side it
//   is and the births whose parent's node it is; a node at 0 is freed at once, letting go
//   of its up and side;
// - every node held by a critter or a birth is of the last row; an up is a node of an
//   earlier row, a side another node of the same row, and sides never come round;
// - a row marked cut has let go of every up, since no walk goes beyond it.
struct PersistenceFilter::Node {
    std::int64_t day = 0;
    ModesType type;
    Node* up = nullptr;
    Node* side = nullptr;
    std::uint32_t refs = 0;
    Row* row = nullptr;
    std::size_t slot = 0;
    // Marks of the row being taken, valid while their stamp is that row's: the walk's
    // visit, this critter's node at the new row, and the answer of sideNow.
    std::uint64_t mark = 0;
    std::uint64_t nextStamp = 0;
    Node* next = nullptr;
    std::uint64_t sideStamp = 0;
    Node* sideAnswer = nullptr;
};

struct PersistenceFilter::Row {
    std::int64_t day = 0;
    bool cut = false;
    std::vector<std::unique_ptr<Node>> nodes;
    std::size_t freed = 0;

    std::size_t live() const { return nodes.size() - freed; }
    Node* add(std::int64_t at, ModesType type, Node* up) {
        auto node = std::make_unique<Node>();
        node->day = at;
        node->type = type;
        node->up = up;
        node->row = this;
        node->slot = nodes.size();
        nodes.push_back(std::move(node));
        return nodes.back().get();
    }
    // Drops the empty slots once they are most of the row, keeping the order.
    void compact() {
        if (freed < 16 || freed * 2 < nodes.size()) return;
        std::size_t to = 0;
        for (std::unique_ptr<Node>& n : nodes) {
            if (!n) continue;
            n->slot = to;
            nodes[to++] = std::move(n);
        }
        nodes.resize(to);
        freed = 0;
    }
};

// A critter born or joined since the last row: whom it came of, as the birth of a parent
// that came since too, or as the node its parent held; null both for one that joined. Its
// refs count itself while it lives and the births that came of it; at 0 it is freed at once,
// letting go of its parent's birth or node.
struct PersistenceFilter::Birth {
    bool alive = true;
    std::uint32_t refs = 1;
    std::list<Birth>::iterator at;
    Birth* parent = nullptr;
    Node* parentNode = nullptr;
    Node* now = nullptr;  // its node at the row being taken, while alive
    bool answered = false;
    Node* answer = nullptr;  // ancestorNow's, once answered
};

std::size_t PersistenceFilter::nodeBytes() {
    return sizeof(Node) + sizeof(std::unique_ptr<Node>);
}

PersistenceFilter::PersistenceFilter() = default;

namespace {

// A copy names each critter by its own address, so the copy holds the same keys.
std::uint64_t addressOf(const Member* m) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m));
}
const Member* memberAt(std::uint64_t address) {
    return reinterpret_cast<const Member*>(static_cast<std::uintptr_t>(address));
}

}  // namespace

PersistenceFilter::PersistenceFilter(const PersistenceFilter& other) {
    ByteWriter out;
    other.write(out, addressOf);
    ByteReader in(out.bytes.data(), out.bytes.size(), 0, "a copy of the persistence filter");
    [[maybe_unused]] const Error e = read(in, memberAt);
    assert(!e);
    stamp = other.stamp;
}

PersistenceFilter::PersistenceFilter(PersistenceFilter&& other) noexcept {
    swap(other);
}

PersistenceFilter& PersistenceFilter::operator=(PersistenceFilter other) noexcept {
    swap(other);
    return *this;
}

PersistenceFilter::~PersistenceFilter() {
    clear();
}

void PersistenceFilter::clear() {
    // Dropping the rows frees every node without walking any chain.
    births.clear();
    birthOrder.clear();
    while (!rows.empty()) rows.pop_back();
    held.clear();
    nodeCount = 0;
}

void PersistenceFilter::clearBirths() {
    for (Birth& b : birthOrder) release(b.parentNode);
    birthOrder.clear();
    births.clear();
}

// Lets go of one hold on a birth, freeing it and, in turn, the births above it that only it
// held.
void PersistenceFilter::releaseBirth(Birth* birth) {
    while (birth != nullptr && --birth->refs == 0) {
        Birth* parent = birth->parent;
        release(birth->parentNode);
        birthOrder.erase(birth->at);
        birth = parent;
    }
}

std::size_t PersistenceFilter::birthRecords() const {
    return birthOrder.size();
}

void PersistenceFilter::swap(PersistenceFilter& other) noexcept {
    rows.swap(other.rows);
    held.swap(other.held);
    birthOrder.swap(other.birthOrder);
    births.swap(other.births);
    std::swap(nodeCount, other.nodeCount);
    std::swap(stamp, other.stamp);
    std::swap(on, other.on);
    std::swap(rowsTaken, other.rowsTaken);
    std::swap(firstRow, other.firstRow);
    std::swap(lastRow, other.lastRow);
}

// Lets go of one hold on node, freeing it and, in turn, what only it held. A worklist, not
// recursion: chains are as long as the rows are many.
void PersistenceFilter::release(Node* node) {
    if (node == nullptr) return;
    if (node->refs > 1) {
        --node->refs;
        return;
    }
    std::vector<Node*> work{node};
    while (!work.empty()) {
        Node* n = work.back();
        work.pop_back();
        assert(n->refs > 0);
        if (--n->refs > 0) continue;
        if (n->up != nullptr) work.push_back(n->up);
        if (n->side != nullptr) work.push_back(n->side);
        Row* row = n->row;
        row->nodes[n->slot].reset();
        ++row->freed;
        --nodeCount;
        row->compact();
    }
}

PersistenceFilter::Birth* PersistenceFilter::newBirth(const Member* member) {
    birthOrder.emplace_back();
    Birth* birth = &birthOrder.back();
    birth->at = std::prev(birthOrder.end());
    births.emplace(member, birth);
    return birth;
}

void PersistenceFilter::enable(const std::vector<std::pair<const Member*, const Member*>>& living) {
    if (on) return;
    on = true;
    for (const auto& [member, ancestor] : living) {
        Birth* birth = newBirth(member);
        if (ancestor == nullptr) continue;
        Birth* above = births.at(ancestor);
        birth->parent = above;
        ++above->refs;
    }
}

void PersistenceFilter::born(const Member* child, const Member* parent) {
    if (!on) return;
    assert(held.find(child) == held.end() && births.find(child) == births.end());
    const auto came = births.find(parent);
    const auto holds = held.find(parent);
    Birth* above = came != births.end() ? came->second : nullptr;
    Node* parentNode = holds != held.end() ? holds->second : nullptr;
    // A parent that joined since the last row: it has a birth of its own from now on.
    if (above == nullptr && parentNode == nullptr) above = newBirth(parent);
    Birth* birth = newBirth(child);
    if (above != nullptr) {
        birth->parent = above;
        ++above->refs;
    } else {
        birth->parentNode = parentNode;
        ++parentNode->refs;
    }
    if (parentNode != nullptr) {
        ++parentNode->refs;
        held.emplace(child, parentNode);
    }
}

void PersistenceFilter::died(const Member* member) {
    const auto came = births.find(member);
    if (came != births.end()) {
        Birth* birth = came->second;
        birth->alive = false;
        births.erase(came);
        releaseBirth(birth);
    }
    const auto it = held.find(member);
    if (it == held.end()) return;
    Node* node = it->second;
    held.erase(it);
    release(node);
}

// While a row is taken, after every living critter has its node: the node at the new row
// of the critter of `before` (a node of the last row) if it lives, else of its nearest
// ancestor that lives; null when none does.
PersistenceFilter::Node* PersistenceFilter::nodeNow(Node* before) {
    if (before == nullptr) return nullptr;
    if (before->nextStamp == stamp) return before->next;
    return sideNow(before);
}

// The node at the new row of the nearest living ancestor of before's critter along its
// sides; each node on the way is answered once a row.
PersistenceFilter::Node* PersistenceFilter::sideNow(Node* before) {
    std::vector<Node*> path{before};
    Node* answer = nullptr;
    for (Node* c = before->side; c != nullptr; c = c->side) {
        if (c->nextStamp == stamp) {
            answer = c->next;
            break;
        }
        if (c->sideStamp == stamp) {
            answer = c->sideAnswer;
            break;
        }
        path.push_back(c);
    }
    for (Node* c : path) {
        c->sideStamp = stamp;
        c->sideAnswer = answer;
    }
    return answer;
}

// The node at the new row of the nearest ancestor of birth's critter that lives.
PersistenceFilter::Node* PersistenceFilter::ancestorNow(Birth* birth) {
    std::vector<Birth*> path;
    Node* answer = nullptr;
    for (Birth* b = birth;;) {
        if (b->answered) {
            answer = b->answer;
            break;
        }
        path.push_back(b);
        Birth* p = b->parent;
        if (p == nullptr) {
            answer = nodeNow(b->parentNode);
            break;
        }
        if (p->alive) {
            answer = p->now;
            break;
        }
        b = p;  // a dead parent: its nearest living ancestor is the child's
    }
    for (Birth* b : path) {
        b->answered = true;
        b->answer = answer;
    }
    return answer;
}

// No walk from a later row goes beyond the rows at or before `then`, so they let go of
// their ups; the rows before the last of them are then empty and dropped.
void PersistenceFilter::cutUpTo(std::int64_t then) {
    for (Row& row : rows) {
        if (row.day > then) break;
        if (row.cut) continue;
        // Releasing frees nodes of earlier rows only, so this row's slots stand still.
        for (std::unique_ptr<Node>& n : row.nodes) {
            if (!n || n->up == nullptr) continue;
            Node* up = n->up;
            n->up = nullptr;
            release(up);
        }
        row.cut = true;
    }
    while (rows.size() > 1 && rows.front().live() == 0) rows.pop_front();
}

std::optional<std::vector<ModesType>> PersistenceFilter::takeRow(
    std::int64_t day, const std::vector<std::pair<const Member*, ModesType>>& living,
    std::int64_t filter) {
    assert(!rowsTaken || day > lastRow);
    assert(filter >= 0);
    on = true;
    if (!rowsTaken) firstRow = day;
    rowsTaken = true;
    lastRow = day;
    ++stamp;
    rows.emplace_back();
    Row& row = rows.back();
    row.day = day;
    row.nodes.reserve(living.size());
    struct Fresh {
        Node* node;
        Node* before;  // its own node of the last row, or null
        Birth* birth;  // or its birth since
    };
    std::vector<Fresh> fresh;
    fresh.reserve(living.size());
    for (const auto& [member, type] : living) {
        Node*& slot = held[member];
        // The critter's hold on the node it held becomes the new node's up.
        Node* node = row.add(day, type, slot);
        node->refs = 1;
        ++nodeCount;
        const auto came = births.find(member);
        Birth* birth = came == births.end() ? nullptr : came->second;
        if (birth != nullptr) {
            birth->now = node;
        } else if (slot != nullptr) {
            slot->nextStamp = stamp;
            slot->next = node;
        }
        fresh.push_back({node, birth == nullptr ? slot : nullptr, birth});
        slot = node;
    }
    assert(held.size() == living.size());
    for (const Fresh& f : fresh) {
        Node* side = f.birth != nullptr    ? ancestorNow(f.birth)
                     : f.before != nullptr ? sideNow(f.before)
                                           : nullptr;
        f.node->side = side;
        if (side != nullptr) ++side->refs;
    }
    clearBirths();

    // A filter longer than the days since the first row has no row to count from.
    if (day - firstRow < filter) return std::nullopt;
    const std::int64_t then = day - filter;
    std::vector<ModesType> out;
    for (const Fresh& f : fresh) {
        Node* n = f.node;
        while (n != nullptr && n->mark != stamp && n->day > then) {
            n->mark = stamp;
            n = n->up;
        }
        // The nearest ancestor living then, and beside it the others, each counted once.
        for (; n != nullptr && n->mark != stamp && n->day <= then; n = n->side) {
            n->mark = stamp;
            out.push_back(n->type);
        }
    }
    cutUpTo(then);
    return out;
}

namespace {

const std::string kRows = "the persistence filter's rows";
const std::string kNodes = "the persistence filter's nodes";
const std::string kLiving = "the persistence filter's living";
const std::string kBirths = "the persistence filter's births";
constexpr std::uint64_t kNodeBytes = 8 + 8 + 4 + 8 + 8;
constexpr std::uint64_t kLivingBytes = 8 + 8;
constexpr std::uint64_t kBirthBytes = 8 + 8 + 8;

}  // namespace

void PersistenceFilter::write(ByteWriter& out, const SerialOf& serialOf) const {
    out.u8(rowsTaken ? 1 : on ? 2 : 0);
    out.i64(firstRow);
    out.i64(lastRow);
    // Indexes first, since a side may name a node made after it.
    std::unordered_map<const Node*, std::uint64_t> index;
    index.reserve(nodeCount);
    for (const Row& row : rows)
        for (const std::unique_ptr<Node>& n : row.nodes)
            if (n) index.emplace(n.get(), index.size());
    const auto ref = [&](const Node* n) -> std::uint64_t {
        return n == nullptr ? 0 : index.at(n) + 1;
    };
    out.u64(nodeCount);
    for (const Row& row : rows)
        for (const std::unique_ptr<Node>& n : row.nodes) {
            if (!n) continue;
            out.i64(n->day);
            out.u64(n->type.type);
            out.u32(n->type.complexity);
            out.u64(ref(n->up));
            out.u64(ref(n->side));
        }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> holders;
    holders.reserve(held.size());
    for (const auto& [member, node] : held) holders.emplace_back(serialOf(member), index.at(node));
    std::sort(holders.begin(), holders.end());
    out.u64(holders.size());
    for (const auto& [serial, at] : holders) {
        out.u64(serial);
        out.u64(at);
    }
    std::unordered_map<const Birth*, std::uint64_t> birthIndex;
    std::unordered_map<const Birth*, std::uint64_t> livingSerial;
    for (const auto& [member, birth] : births) livingSerial.emplace(birth, serialOf(member));
    out.u64(birthOrder.size());
    for (const Birth& b : birthOrder) {
        const auto serial = livingSerial.find(&b);
        out.u64(serial == livingSerial.end() ? 0 : serial->second + 1);
        out.u64(b.parent == nullptr ? 0 : birthIndex.at(b.parent) + 1);
        out.u64(ref(b.parentNode));
        birthIndex.emplace(&b, birthIndex.size());
    }
}

Error PersistenceFilter::read(ByteReader& in, const MemberOfSerial& memberOfSerial) {
    try {
        PersistenceFilter loaded;
        const std::uint64_t rowsAt = in.offset();
        const unsigned taken = in.u8(kRows);
        const std::int64_t first = in.i64(kRows);
        const std::int64_t last = in.i64(kRows);
        if (taken > 2 || first > last || (taken != 1 && (first != 0 || last != 0)))
            in.fail(rowsAt, "the persistence filter's rows out of order");
        loaded.rowsTaken = taken == 1;
        loaded.on = taken != 0;
        loaded.firstRow = first;
        loaded.lastRow = last;

        const std::uint64_t count = in.u64(kNodes);
        in.needItems(count, kNodeBytes, kNodes);
        std::vector<Node*> nodes;
        std::vector<std::uint64_t> nodeAt, sideOf, sideAt;
        nodes.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = in.offset();
            const std::int64_t day = in.i64(kNodes);
            ModesType type;
            type.type = in.u64(kNodes);
            type.complexity = in.u32(kNodes);
            const std::uint64_t upAt = in.offset();
            const std::uint64_t up = in.u64(kNodes);
            sideAt.push_back(in.offset());
            sideOf.push_back(in.u64(kNodes));
            if (!loaded.rowsTaken || day < first || day > last)
                in.fail(at, "a node outside the persistence filter's rows");
            if (!nodes.empty() && day < nodes.back()->day)
                in.fail(at, "a node out of day order in the persistence filter");
            if (up != 0 && (up > i || nodes[up - 1]->day >= day))
                in.fail(upAt, "a node's up that is not a node of an earlier day");
            if (loaded.rows.empty() || loaded.rows.back().day != day) {
                loaded.rows.emplace_back();
                loaded.rows.back().day = day;
            }
            Node* node = loaded.rows.back().add(day, type, up == 0 ? nullptr : nodes[up - 1]);
            ++loaded.nodeCount;
            if (node->up != nullptr) ++node->up->refs;
            nodes.push_back(node);
            nodeAt.push_back(at);
        }
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::uint64_t side = sideOf[i];
            if (side == 0) continue;
            if (side > count || side - 1 == i || nodes[side - 1]->day != nodes[i]->day)
                in.fail(sideAt[i], "a node's side that is not another node of its day");
            nodes[i]->side = nodes[side - 1];
            ++nodes[i]->side->refs;
        }
        // Sides that come round would hold each other for ever.
        std::vector<unsigned char> state(nodes.size(), 0);  // 0 new, 1 on the path, 2 done
        std::vector<std::size_t> path;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            for (std::size_t j = i; state[j] == 0;) {
                state[j] = 1;
                path.push_back(j);
                if (sideOf[j] == 0) break;
                const std::size_t k = static_cast<std::size_t>(sideOf[j] - 1);
                if (state[k] == 1) in.fail(sideAt[j], "a node's side that comes round again");
                j = k;
            }
            for (std::size_t k : path) state[k] = 2;
            path.clear();
        }

        const std::uint64_t living = in.u64(kLiving);
        in.needItems(living, kLivingBytes, kLiving);
        std::uint64_t lastSerial = 0;
        for (std::uint64_t i = 0; i < living; ++i) {
            const std::uint64_t at = in.offset();
            const std::uint64_t serial = in.u64(kLiving);
            const std::uint64_t indexAt = in.offset();
            const std::uint64_t index = in.u64(kLiving);
            if (i > 0 && serial <= lastSerial)
                in.fail(at, "a serial twice or out of order in the persistence filter");
            lastSerial = serial;
            const Member* member = memberOfSerial(serial);
            if (member == nullptr)
                in.fail(at, "a serial of no living critter in the persistence filter");
            if (index >= count || nodes[index]->day != last)
                in.fail(indexAt, "a critter's node that is not a node of the last row");
            if (!loaded.held.emplace(member, nodes[index]).second)
                in.fail(at, "a serial twice or out of order in the persistence filter");
            ++nodes[index]->refs;
        }

        const std::uint64_t birthCount = in.u64(kBirths);
        in.needItems(birthCount, kBirthBytes, kBirths);
        std::vector<Birth*> birthAt;
        std::vector<std::uint64_t> birthField;
        for (std::uint64_t i = 0; i < birthCount; ++i) {
            const std::uint64_t at = in.offset();
            const std::uint64_t serial = in.u64(kBirths);
            const std::uint64_t parentAt = in.offset();
            const std::uint64_t parent = in.u64(kBirths);
            const std::uint64_t nodeField = in.offset();
            const std::uint64_t parentNode = in.u64(kBirths);
            loaded.birthOrder.emplace_back();
            Birth* birth = &loaded.birthOrder.back();
            birth->at = std::prev(loaded.birthOrder.end());
            birth->refs = serial != 0 ? 1 : 0;
            birthAt.push_back(birth);
            birthField.push_back(at);
            if (!loaded.on) in.fail(at, "a birth in a persistence filter that is off");
            if (parent > i) in.fail(parentAt, "a birth of a later one in the persistence filter");
            if (parentNode > count || (parentNode != 0 && nodes[parentNode - 1]->day != last) ||
                (parentNode != 0 && parent != 0))
                in.fail(nodeField, "a birth's parent's node that is not a node of the last row");
            if (parent != 0) {
                birth->parent = birthAt[parent - 1];
                ++birth->parent->refs;
            }
            if (parentNode != 0) {
                birth->parentNode = nodes[parentNode - 1];
                ++birth->parentNode->refs;
            }
            birth->alive = serial != 0;
            if (birth->alive) {
                const Member* member = memberOfSerial(serial - 1);
                if (member == nullptr)
                    in.fail(at, "a serial of no living critter in the persistence filter");
                if (!loaded.births.emplace(member, birth).second)
                    in.fail(at, "a serial twice in the persistence filter's births");
            }
        }
        for (std::size_t i = 0; i < birthAt.size(); ++i)
            if (birthAt[i]->refs == 0)
                in.fail(birthField[i], "a birth nothing holds in the persistence filter");
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i]->refs == 0)
                in.fail(nodeAt[i], "a node nothing holds in the persistence filter");
        swap(loaded);
    } catch (const DecodeFault& bad) {
        return Error(bad.what, bad.offset);
    }
    return {};
}

// Snapshots through the lab: bad options and files, and the lab's own section checked
// against the world it came with.
#include "lab/core/labsnapshot.h"

#include <functional>
#include <limits>

#include "lab_support.h"
#include "lineage/population.h"
#include "support/world_support.h"
#include "world/invariants.h"
#include "world/snapshot.h"

// Snapshot options: a wrong combination or a file that does not load is one line and status
// 2, and a run that cannot start writes nothing.
TEST(LabSnapshots, BadSnapshotOptionsAndFilesGetOneLineAndStatusTwo) {
    ScratchFolder dir;
    const std::string saved = dir.file("saved.pmw");
    // The snapshot that the --load cases below start from. Its run has to succeed, or those cases
    // would be refused for a missing file and not for the option they test.
    ASSERT_EQ(lab({"run", "--seed", "5", "--days", "20", "--save", saved}).status, kDone);
    std::string bytes = readFile(saved);
    const std::string damaged = dir.file("damaged.pmw");
    // XOR with 0x55 flips four bits, so the byte differs whatever it was, and the file keeps its
    // length. A fixed new value could equal the old one and leave the file undamaged.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x55);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // lab() opens the file.
    std::ofstream(damaged, std::ios::binary) << bytes;
    const std::string text = dir.file("notes.txt");
    std::ofstream(text) << "day 1\n";
    const std::string other = dir.file("other.pmw");
    // Saved by seed 6 with no --every. The last case below repeats this command with --resume and
    // --every 5, and the refusal has to quote the command as it was saved.
    ASSERT_EQ(lab({"run", "--seed", "6", "--days", "20", "--save", other}).status, kDone);
    // A world on the last day the world's date holds, from the fuzz corpus.
    const std::string lastDay =
        std::string(PONDMICE_SOURCE_DIR) + "/tests/world/data/snapshot-corpus/last-date";

    struct Case {
        // The subcommand comes first and its options after it; the loop below relies on that order
        // when it puts in --csv.
        std::vector<std::string> args;
        // The text after "pondmice-lab run: " or "pondmice-lab watch: ", without the newline. It
        // is compared whole, so a second line of output would fail the case.
        std::string message;
    };
    const Case cases[] = {
        {{"run", "--resume"}, "--resume needs --save FILE, the snapshot it keeps"},
        {{"run", "--save-every", "10"}, "--save-every needs --save FILE, the snapshot it keeps"},
        {{"run", "--save", saved, "--save-every", "0"},
         "--save-every 0 is out of range: allowed 1 to 2000000000"},
        {{"run", "--load", saved, "--seed", "5"},
         "--seed cannot be given with --load: the generator comes from the file"},
        {{"run", "--load", saved, "--mutations", "2"},
         "--mutations cannot be given with --load: the parameters come from the file"},
        {{"run", "--load", dir.file("missing.pmw")},
         dir.file("missing.pmw") + ": cannot open " + dir.file("missing.pmw") +
             ": No such file or directory"},
        {{"run", "--load", text}, text + ": byte 0: not a pondmice snapshot (no magic number)"},
        {{"run", "--load", lastDay, "--days", "1"},
         "--days 1 would take " + lastDay +
             " from day 9223372036854775807 past day 9223372036854775807, the last "
             "the world counts"},
        {{"run", "--seed", "6", "--days", "20", "--save", other, "--resume", "--every", "5"},
         other + " was saved by another command (run --seed 6 --days 20 --save " + other +
             "); --resume goes on only with the same command"},
    };
    for (const Case& c : cases) {
        // A copy, since the table is const and the --csv option has to be put into the arguments.
        std::vector<std::string> args = c.args;
        const std::string csv = dir.file("out.csv");
        // Goes in right after "run", so {run, --resume} becomes {run, --csv, out.csv, --resume}.
        // With it each case asks for an output file, which gives the check for an unwritten file
        // something to look for.
        args.insert(args.begin() + 1, {"--csv", csv});
        const Result r = lab(args);
        EXPECT_EQ(r.status, kBadUsage) << c.message;
        EXPECT_EQ(r.err, "pondmice-lab run: " + c.message + "\n");
        // The cases share one out.csv and nothing removes it between them, so a refused run that
        // wrote it would fail the cases after it too. The first case to fail is the one to look
        // at.
        EXPECT_FALSE(fs::exists(csv)) << c.message;
    }
    // watch refuses the same way, before it opens a window.
    const Case watchCases[] = {
        {{"watch", "--load", saved, "--width", "50"},
         "--width cannot be given with --load: the parameters come from the file"},
        {{"watch", "--load", text}, text + ": byte 0: not a pondmice snapshot (no magic number)"},
        {{"watch", "--min-population", "7500"},
         "--min-population 7500 is out of range: allowed 0 to 7499 (one less than --width x "
         "--height)"},
        {{"watch", "--seed", "-1"}, "--seed -1 is out of range: allowed 0 to 4294967295"},
    };
    // These run as they stand, with no --csv put in: the status and the one line of error are what
    // is checked here.
    for (const Case& c : watchCases) {
        const Result r = lab(c.args);
        EXPECT_EQ(r.status, kBadUsage) << c.message;
        EXPECT_EQ(r.err, "pondmice-lab watch: " + c.message + "\n");
    }
    // Damage past the header is caught by the checksum or names its byte.
    const Result r = lab({"run", "--load", damaged});
    EXPECT_EQ(r.status, kBadUsage);
    // rfind with position 0 matches at the start of the text or nowhere, so 0 means "begins with".
    // The byte's number is left open, because it depends on what the damaged byte in the middle of
    // the file belonged to.
    EXPECT_EQ(r.err.rfind("pondmice-lab run: " + damaged + ": byte ", 0), 0u) << r.err;
}

// A resumed run's CSV settings are the saved run's, as its --every is: another value is
// another command, and the same goes on. A loaded world keeps them unless told otherwise.
TEST(LabSnapshots, TheCsvsSettingsGoOnWithTheSnapshot) {
    ScratchFolder dir;
    const std::string saved = dir.file("saved.pmw");
    // The order matters: the test changes the list by index below, and the refusal quotes the
    // arguments in this order.
    const std::vector<std::string> first = {"run", "--seed",           "6",   "--days",
                                            "20",  "--save",           saved, "--persistence",
                                            "5",   "--group-distance", "2"};
    ASSERT_EQ(lab(first).status, kDone);
    std::vector<std::string> other = first;
    // Index 8 is the value after --persistence, counting "run" as 0. An argument added before it
    // in the list above would move it, and this line would then change something else.
    other[8] = "6";
    other.push_back("--resume");
    const Result refused = lab(other);
    EXPECT_EQ(refused.status, kBadUsage);
    // The command quoted is the saved one, with --persistence 5, and not the one just given with
    // 6.
    EXPECT_EQ(refused.err, "pondmice-lab run: " + saved + " was saved by another command (" +
                               "run --seed 6 --days 20 --save " + saved +
                               " --persistence 5 --group-distance 2); --resume goes on only "
                               "with the same command\n");
    std::vector<std::string> same = first;
    same.push_back("--resume");
    // The refused resume before it must have left the snapshot usable: the same file is resumed
    // here with the first command and --resume added.
    EXPECT_EQ(lab(same).status, kDone);
    const std::string json = dir.file("run.json");
    // Neither setting is given here, so the 2 and the 5 found in the manifest can come only from
    // the snapshot; the values must differ from the defaults for this to show anything.
    ASSERT_EQ(lab({"run", "--load", saved, "--days", "5", "--manifest", json}).status, kDone);
    const std::string manifest = readFile(json);
    EXPECT_NE(manifest.find("\"group_distance\": 2,"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"persistence\": 5,"), std::string::npos) << manifest;
    // Writes over the same manifest, so the file is read again below; the string read before still
    // holds the 5. Unlike --seed or --mutations, --persistence may be given with --load.
    ASSERT_EQ(lab({"run", "--load", saved, "--days", "5", "--manifest", json, "--persistence", "7"})
                  .status,
              kDone);
    EXPECT_NE(readFile(json).find("\"persistence\": 7,"), std::string::npos);
}

// A loaded world's persistence filter goes on from its first row, unless --persistence
// changes, which starts it afresh at the first row after the load.
TEST(LabSnapshots, ANewPersistenceStartsTheFilterAfresh) {
    ScratchFolder dir;
    const std::string first = dir.file("first.pmw");
    // Rows come every 10 days for 60 days, so the filter has taken several before the save and its
    // first row lies well back in the run.
    ASSERT_EQ(lab({"run", "--seed", "6", "--days", "60", "--every", "10", "--csv",
                   dir.file("a.csv"), "--persistence", "20", "--save", first})
                  .status,
              kDone);
    // Reads a snapshot back in the two steps its parts need: the world first, then the lab's
    // section, which is decoded against that world. It returns the day of the filter's first row
    // and whether it has any rows, and stores the world's date if a place for it is given. The
    // answers are plain values, as the world ends with the call.
    const auto filterOf = [](const std::string& path, std::int64_t* date) {
        LoadedWorld world;
        EXPECT_EQ(loadSnapshot(path, world).message(), "");
        LabSnapshot back;
        EXPECT_EQ(decodeLabSection(world.tool, *world.sim, back).message(), "");
        if (date != nullptr) *date = world.sim->getDate();
        return std::pair{back.state.filter.firstRowDay(), back.state.filter.hasRows()};
    };
    std::int64_t savedOn = 0;
    const auto [firstRow, taken] = filterOf(first, &savedOn);
    ASSERT_TRUE(taken);
    // Puts the first row clearly before the save. Without that gap, a filter that went on and one
    // that started afresh could not be told apart by the day of their first row.
    ASSERT_LT(firstRow, savedOn - 20);
    struct Case {
        const char* name;
        std::string persistence;
        // True if the filter must drop its rows at the load and begin again.
        bool afresh;
    };
    // The saved filter is 20 days, so giving 20 again changes nothing, though the option is on the
    // command line; 30 is a change.
    const Case cases[] = {{"the same filter", "20", false}, {"another filter", "30", true}};
    for (const Case& c : cases) {
        // Named by the persistence, so the two cases keep their files apart and both load the
        // untouched first snapshot.
        const std::string next = dir.file(c.persistence + ".pmw");
        ASSERT_EQ(
            lab({"run", "--load", first, "--days", "30", "--every", "10", "--csv",
                 dir.file(c.persistence + ".csv"), "--persistence", c.persistence, "--save", next})
                .status,
            kDone)
            << c.name;
        const auto [from, rows] = filterOf(next, nullptr);
        EXPECT_TRUE(rows) << c.name;
        // Afresh means a first row later than the day of the save. Otherwise the first row must be
        // the very day the first run recorded, which a filter rebuilt after the load could not
        // give.
        if (c.afresh)
            EXPECT_GT(from, savedOn) << c.name;
        else
            EXPECT_EQ(from, firstRow) << c.name;
    }
}

// The lab's own section is checked like the world: a cut, a foreign or later section, or
// records that do not fit the tree they come with are refused with the byte.
TEST(LabSnapshots, TheLabsSectionIsCheckedAgainstTheWorldItCameWith) {
    ScratchFolder dir;
    const std::string saved = dir.file("saved.pmw");
    // A persistence filter short enough that the MODES columns have rows to remember.
    ASSERT_EQ(lab({"run", "--seed", "9", "--days", "300", "--every", "50", "--csv",
                   dir.file("a.csv"), "--save", saved, "--lod", dir.file("lod.csv"),
                   "--persistence", "100", "--group-distance", "3"})
                  .status,
              kDone);
    // Has to outlive the whole test: each damaged section below is decoded against this same
    // world.
    LoadedWorld world;
    ASSERT_EQ(loadSnapshot(saved, world).message(), "");
    // The good section, kept const. The offsets below are worked out from it and each case edits a
    // copy.
    const std::vector<unsigned char> section = world.tool;
    LabSnapshot back;
    ASSERT_EQ(decodeLabSection(section, *world.sim, back).message(), "");
    const std::string csvText = readFile(dir.file("a.csv"));
    // The section holds the CSV's length and checksum, not its text. The checksum is taken here in
    // one go from a start of 0 and must equal the one the run saved.
    EXPECT_EQ(back.csvBytes, csvText.size());
    EXPECT_EQ(back.csvChecksum, csvChecksum(0, csvText));
    // A world starts on day 1, so 300 days done leave it on day 301, the day the messages below
    // name.
    EXPECT_EQ(back.done, 300);
    // Byte for byte the same, so nothing in the section is lost by reading it. The offsets below
    // depend on this too, as they are worked out partly from the decoded state and partly from the
    // bytes.
    EXPECT_EQ(encodeLabSection(back, *world.sim), section) << "read and written again, the same";

    const std::size_t members = countMembers(world.sim->getPopulation());
    // The counters follow the magic, the version, the command, the seed and its origin; the
    // common ancestor follows them, and the record count sits before the records.
    std::size_t doneAt = 4 + 4 + 8 + 4 + 4;
    // Each argument is an eight-byte length and then its characters, so one of three letters takes
    // 11 bytes. The 24 bytes counted before the loop are the fixed parts: magic 4, version 4,
    // argument count 8, seed 4 and origin 4.
    for (const std::string& arg : back.command) doneAt += 8 + arg.size();
    // Each offset is the one before it plus that field's size, so a field added to the format
    // moves every later one. The last row is four eight-byte values, 32 bytes; the common ancestor
    // is a four-byte mark, a serial and a count of changes, 4 + 8 + 8 = 20 bytes.
    const std::size_t endAt = doneAt + 8, serialAt = endAt + 8, dayAt = serialAt + 8,
                      birthsAt = dayAt + 8, deathsAt = birthsAt + 8, topUpsAt = deathsAt + 8,
                      rowAt = topUpsAt + 8, frameAt = rowAt + 32, ancestorAt = frameAt + 8,
                      countAt = ancestorAt + 20;
    // Writes eight bytes, the lowest first, as the section stores its numbers: 302 is 0x12E and
    // becomes 2E 01 and six zeros. The cast to unsigned comes before the shift so that -1 gives
    // eight bytes of FF, the largest value for a field read as unsigned.
    auto put = [](std::vector<unsigned char>& b, std::size_t at, std::int64_t v) {
        for (int i = 0; i < 8; ++i)
            b[at + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(v) >> (8 * i));
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // Days done and the last day are judged as a pair, so a wrong last day is reported at the byte
    // of days done as well.
    const std::string days = "byte " + std::to_string(doneAt) + " of the lab's section: days done ";
    // One check covers the counters from the next serial to the next frame, so each of them is
    // reported at the byte where the group starts, not at its own.
    const std::string counts = "byte " + std::to_string(serialAt) +
                               " of the lab's section: counts of serials, days, events or frames "
                               "that the world on day 301 cannot have reached";
    // The last living member's executed map and the last dead member's genome: a section
    // cut there still has room for every record's fixed part.
    std::size_t mapAt = 0, genomeAt = 0, at = countAt + 8;
    // Walks the records in the order the section lists them, adding up their sizes. Both offsets
    // are overwritten as it goes, so they end on the last member of their kind.
    for (const Member* m : snapshotMemberOrder(world.sim->getPopulation())) {
        // The part each record has: serial, birth day and death day, eight bytes each.
        at += 24;
        if (m->getCritter() != nullptr) {
            mapAt = at;
            // A living member's map has one bit for each byte of its genome, rounded up to whole
            // bytes: a genome of 10 bytes needs (10 + 7) / 8 = 2.
            at += (m->getCritter()->getGenome().size() + 7) / 8;
        } else {
            genomeAt = at;
            // A dead member has no critter left to ask, so its genome is stored in the section,
            // after an eight-byte length, and its size is taken from the record.
            at += 8 + back.state.recordOf(m).genome.size();
        }
    }
    // An offset still at 0 was never found, and an edit there would hit the magic number and test
    // the wrong thing.
    ASSERT_NE(mapAt, 0u);
    ASSERT_NE(genomeAt, 0u) << "the world holds a dead member";
    // The ancestry follows the records: its kind, its count, and a record a critter by
    // serial, the founders first. Found here: the first founder, the last record (the
    // newest critter, alive) and a record with a change.
    const std::size_t ancestryAt = at, firstAncestorAt = at + 12,
                      ancestors = back.state.ancestry.size();
    // The cases of a missing or dead newest critter need a complete ancestry, in which each living
    // critter must have its record.
    ASSERT_EQ(back.state.keeps, Ancestry::complete);
    std::size_t lastAncestorAt = 0, founderGenomeAt = 0, changeAt = 0;
    at = firstAncestorAt;
    // Records differ in size, so each has to be stepped over to find the next. The fixed part is
    // 41 bytes: serial, parent, birth and death at 0, 8, 16 and 24, depth at 32, the mark for a
    // whole genome at 36 and a four-byte length at 37.
    for (std::size_t i = 0; i < ancestors; ++i) {
        lastAncestorAt = at;
        const bool whole = section[at + 36] == 1;
        std::uint32_t length = 0;
        for (int k = 0; k < 4; ++k) length |= std::uint32_t{section[at + 37 + k]} << (8 * k);
        at += 41;
        if (whole && founderGenomeAt == 0) founderGenomeAt = at;
        // A record of changes can be empty, when the child's genome equals its parent's, so the
        // length is checked too; the case that edits a change needs one to be there.
        if (!whole && length > 0 && changeAt == 0) changeAt = at;
        // A whole genome's length counts bytes, while the other kind counts changes of four bytes
        // each: three changes make a record of 41 + 12 = 53 bytes.
        at += whole ? length : 4 * length;
    }
    // The CSV's settings and the MODES columns' memory follow: the group distance, the
    // persistence filter, then the last row's types and the archive, each a count and its
    // hashes.
    const std::size_t columnsAt = at, previousAt = at + 12;
    // Reads eight bytes, lowest first, from the good section and not from the copy a case is
    // editing. The cases that call it therefore see the original values whatever they have already
    // changed.
    auto u64At = [&](std::size_t from) {
        std::uint64_t v = 0;
        for (int k = 0; k < 8; ++k) v |= std::uint64_t{section[from + k]} << (8 * k);
        return v;
    };
    // Each list is a count and then eight bytes a hash, so with three types in the last row the
    // archive starts 8 + 24 = 32 bytes after previousAt.
    const std::size_t previous = static_cast<std::size_t>(u64At(previousAt)),
                      archiveAt = previousAt + 8 + 8 * previous,
                      archived = static_cast<std::size_t>(u64At(archiveAt));
    // The persistence filter's bytes, then the CSV's length: its flag and days, its nodes,
    // then the living that hold one, each a serial and a node.
    const std::size_t filterAt = archiveAt + 8 + 8 * archived, nodesAt = filterAt + 17,
                      nodes = static_cast<std::size_t>(u64At(nodesAt)),
                      holdersAt = nodesAt + 8 + 36 * nodes;
    ASSERT_TRUE(back.state.filter.hasRows());
    ASSERT_EQ(back.state.filter.lastRowDay(), world.sim->getDate());
    // Compares a count read at a worked-out offset with the decoded state, so a mistake in the
    // sums above shows up here and not as a puzzling message in some case.
    ASSERT_EQ(nodes, back.state.filter.liveNodes());
    // One case overwrites the first holder's serial; with no holders it would write over whatever
    // follows.
    ASSERT_GT(u64At(holdersAt), 0u);
    // The section's last 12 bytes are the CSV's length, 8, and its checksum, 4. The cases at its
    // end count back from there.
    ASSERT_LT(holdersAt, section.size() - 12) << "the filter ends before the CSV's length";
    ASSERT_EQ(back.state.groupDistance, 3u);
    ASSERT_EQ(back.state.persistence, 100);
    // Two types are the least that can be put out of order or repeated.
    ASSERT_GE(previous, 2u) << "the last row's persistent set holds two types";
    ASSERT_GT(archived, previous);
    // The fault is reported at the second hash, the first one that is not above the hash before
    // it: 8 bytes for the count and 8 for the first hash.
    const std::string hashOrder = "byte " + std::to_string(previousAt + 16) +
                                  " of the lab's section: a hash out of order or repeated in the "
                                  "last row's persistent types";
    ASSERT_NE(founderGenomeAt, 0u);
    ASSERT_NE(changeAt, 0u) << "no division in the line changed a byte";
    // Whichever field of the record is wrong, the byte named is the record's first.
    const std::string ancestorRecord =
        "byte " + std::to_string(firstAncestorAt) +
        " of the lab's section: an ancestor record that does not fit the one above it, the "
        "serials or the day";
    // A critter without a record has no byte of its own to point to, so these faults are reported
    // at the ancestry's count.
    const std::string ancestry =
        "byte " + std::to_string(ancestryAt + 4) + " of the lab's section: ";
    const std::string ancestor = "byte " + std::to_string(ancestorAt) +
                                 " of the lab's section: a common ancestor that the serials and "
                                 "days cannot have given";
    const std::string record = "byte " + std::to_string(countAt + 8) +
                               " of the lab's section: a member record that does not fit its "
                               "member or the day";
    struct Case {
        const char* name;
        // Changes a copy of the good section in place; it may shorten or lengthen it.
        std::function<void(std::vector<unsigned char>&)> edit;
        std::string message;
    };
    // Most rows spoil one thing and leave the rest valid, so that the check named in the message
    // is the one that answers. The edits hold references to the offsets above and must run before
    // this test returns. Values are chosen just past a limit where there is one: the world is on
    // day 301, so a birth on 302 is refused, and so are 301 changes of ancestor.
    const Case cases[] = {
        {"another tool's section", [](auto& b) { b[0] = 'X'; },
         "byte 0 of the lab's section: not written by pondmice-lab"},
        {"a later version", [](auto& b) { b[4] = 7; },
         "byte 4 of the lab's section: version 7; this pondmice-lab reads 1 to 6"},
        // Counts whose eight bytes an argument would overflow 64 bits to 0 and to 8, both
        // far more than the section holds.
        {"a command of 2^61 arguments", [&](auto& b) { put(b, 8, std::int64_t{1} << 61); },
         "byte 16 of the lab's section: the section ends inside the command"},
        {"a command of 2^61 + 1 arguments",
         [&](auto& b) { put(b, 8, (std::int64_t{1} << 61) + 1); },
         "byte 16 of the lab's section: the section ends inside the command"},
        {"one record too many",
         [&](auto& b) { b[countAt] = static_cast<unsigned char>(members + 1); },
         "byte " + std::to_string(countAt) + " of the lab's section: records for " +
             std::to_string(members + 1) + " members, but the tree has " + std::to_string(members)},
        {"cut inside the CSV's checksum", [](auto& b) { b.resize(b.size() - 1); },
         "byte " + std::to_string(section.size() - 4) +
             " of the lab's section: the section ends inside the CSV's checksum"},
        {"a byte after the CSV", [](auto& b) { b.push_back(0); },
         "byte " + std::to_string(section.size()) + " of the lab's section: bytes follow the CSV"},
        // Counters at their type's ends, which the world never reaches: the lab's
        // arithmetic on them would overflow.
        {"days done at the end of their type", [&](auto& b) { put(b, doneAt, kMax); },
         days + std::to_string(kMax) + " and last day 300 do not fit a world on day 301"},
        {"days done below zero", [&](auto& b) { put(b, doneAt, kMin); },
         days + std::to_string(kMin) + " and last day 300 do not fit a world on day 301"},
        {"a last day at the end of its type", [&](auto& b) { put(b, endAt, kMax); },
         days + "300 and last day " + std::to_string(kMax) + " do not fit a world on day 301"},
        {"the next serial at its end", [&](auto& b) { put(b, serialAt, -1); }, counts},
        {"the day at its end", [&](auto& b) { put(b, dayAt, kMax); }, counts},
        {"births at their end", [&](auto& b) { put(b, birthsAt, kMax); }, counts},
        {"births below zero", [&](auto& b) { put(b, birthsAt, kMin); }, counts},
        {"deaths at their end", [&](auto& b) { put(b, deathsAt, kMax); }, counts},
        {"top-ups below zero", [&](auto& b) { put(b, topUpsAt, -1); }, counts},
        {"last row's births above the births", [&](auto& b) { put(b, rowAt, kMax); }, counts},
        {"last row's deaths below zero", [&](auto& b) { put(b, rowAt + 8, kMin); }, counts},
        {"last row's instructions at their end", [&](auto& b) { put(b, rowAt + 24, -1); }, counts},
        {"the next frame at its end", [&](auto& b) { put(b, frameAt, kMax); }, counts},
        {"the next frame below zero", [&](auto& b) { put(b, frameAt, kMin); }, counts},
        // The first member record, right after the count.
        {"a record born after the day", [&](auto& b) { put(b, countAt + 16, 302); }, record},
        {"a record born before the first day", [&](auto& b) { put(b, countAt + 16, -1); }, record},
        {"a record's serial not yet given", [&](auto& b) { put(b, countAt + 8, kMax); }, record},
        {"a record dead before its birth or alive with a death day",
         [&](auto& b) { put(b, countAt + 24, 0); }, record},
        {"a common ancestor neither there nor not", [&](auto& b) { b[ancestorAt] = 2; }, ancestor},
        {"a common ancestor's serial not yet given",
         [&](auto& b) {
             // The mark is set first, so that the section has a common ancestor whether or not the
             // run found one, and the serial written next is what gets refused.
             b[ancestorAt] = 1;
             put(b, ancestorAt + 4, kMax);
         },
         ancestor},
        {"more ancestor changes than days", [&](auto& b) { put(b, ancestorAt + 12, 301); },
         ancestor},
        {"cut inside an executed map", [&](auto& b) { b.resize(mapAt + 5); },
         "byte " + std::to_string(mapAt) +
             " of the lab's section: the section ends inside an executed map"},
        {"a dead member's genome longer than any", [&](auto& b) { put(b, genomeAt, 65537); },
         "byte " + std::to_string(genomeAt) +
             " of the lab's section: a dead member's genome of 65537 bytes, longer than any "
             "genome"},
        {"cut inside a dead member's genome", [&](auto& b) { b.resize(genomeAt + 8 + 3); },
         "byte " + std::to_string(genomeAt + 8) +
             " of the lab's section: the section ends inside a dead member's genome"},
        {"an ancestry of a kind not known", [&](auto& b) { b[ancestryAt] = 3; },
         "byte " + std::to_string(ancestryAt) +
             " of the lab's section: an ancestry of kind 3; kinds are 0 to 2"},
        {"more ancestor records than the section holds",
         [&](auto& b) { put(b, ancestryAt + 4, kMax); },
         "byte " + std::to_string(firstAncestorAt) +
             " of the lab's section: the section ends inside the ancestry"},
        {"a founder's record under a parent not kept",
         [&](auto& b) { put(b, firstAncestorAt + 8, 1); }, ancestorRecord},
        {"a founder's record deeper than 0", [&](auto& b) { b[firstAncestorAt + 32] = 1; },
         ancestorRecord},
        {"a founder's record born after the day",
         [&](auto& b) { put(b, firstAncestorAt + 16, 302); }, ancestorRecord},
        {"a founder's record dead after the day",
         [&](auto& b) { put(b, firstAncestorAt + 24, 302); }, ancestorRecord},
        {"a founder's record of changes, with no genome to change",
         [&](auto& b) { b[firstAncestorAt + 36] = 0; }, ancestorRecord},
        {"a record neither whole nor of changes", [&](auto& b) { b[firstAncestorAt + 36] = 2; },
         ancestorRecord},
        {"a founder's genome longer than any", [&](auto& b) { put(b, founderGenomeAt - 4, 65537); },
         "byte " + std::to_string(firstAncestorAt) +
             " of the lab's section: an ancestor's genome of 65537 bytes, longer than any genome"},
        {"a founder's genome running past the section's end",
         [&](auto& b) { put(b, founderGenomeAt - 4, 65536); },
         "byte " + std::to_string(founderGenomeAt) +
             " of the lab's section: the section ends inside an ancestor's genome"},
        {"a change that changes nothing", [&](auto& b) { b[changeAt + 3] = b[changeAt + 2]; },
         "byte " + std::to_string(changeAt) +
             " of the lab's section: an ancestor's change that changes nothing or is out of order"},
        {"the newest critter's record dead", [&](auto& b) { put(b, lastAncestorAt + 24, 301); },
         ancestry + "an ancestry without a living critter's record, or with another genome for it"},
        {"the newest critter's record under a parent born after it",
         [&](auto& b) { put(b, lastAncestorAt + 16, 0); },
         "byte " + std::to_string(lastAncestorAt) +
             " of the lab's section: an ancestor record that does not fit the one above it, the "
             "serials or the day"},
        {"the newest critter's record left out",
         [&](auto& b) {
             // The last record ends where the CSV's settings begin, so the cut takes exactly one
             // record.
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(lastAncestorAt),
                     b.begin() + static_cast<std::ptrdiff_t>(columnsAt));
             // The count goes down with it. Otherwise the reader would take the settings that
             // follow for one more record and stop on another fault.
             put(b, ancestryAt + 4, static_cast<std::int64_t>(ancestors) - 1);
         },
         ancestry + "an ancestry without a living critter's record, or with another genome for it"},
        {"a group distance longer than any genome",
         [&](auto& b) {
             // Lowest byte first, 1, 0 and 1 make 1 + 0 * 256 + 1 * 65536 = 65537, one above the
             // longest genome. The fourth byte is already 0, as the saved distance is 3.
             b[columnsAt] = 1;
             b[columnsAt + 1] = 0;
             b[columnsAt + 2] = 1;
         },
         "byte " + std::to_string(columnsAt) +
             " of the lab's section: a group distance of 65537, more than the longest genome"},
        {"a persistence filter below zero", [&](auto& b) { put(b, columnsAt + 4, -1); },
         "byte " + std::to_string(columnsAt + 4) +
             " of the lab's section: a persistence filter of -1 days; it is 0 to 2000000000"},
        {"a persistence filter longer than any run", [&](auto& b) { put(b, columnsAt + 4, kMax); },
         "byte " + std::to_string(columnsAt + 4) +
             " of the lab's section: a persistence filter of " + std::to_string(kMax) +
             " days; it is 0 to 2000000000"},
        {"cut inside the persistence filter", [&](auto& b) { b.resize(columnsAt + 7); },
         "byte " + std::to_string(columnsAt + 4) +
             " of the lab's section: the section ends inside the persistence filter"},
        {"more of the last row's types than the section holds",
         [&](auto& b) { put(b, previousAt, kMax); },
         "byte " + std::to_string(previousAt + 8) +
             " of the lab's section: the section ends inside the last row's persistent types"},
        {"the last row's types out of order",
         [&](auto& b) {
             // Swaps the first two hashes byte by byte. The count and the set of types stay the
             // same, so the order alone is wrong.
             for (int k = 0; k < 8; ++k) std::swap(b[previousAt + 8 + k], b[previousAt + 16 + k]);
         },
         hashOrder},
        {"the last row's type repeated",
         [&](auto& b) {
             // Writes the first hash over the second, which leaves two equal neighbours: the
             // hashes must rise strictly, not just never fall.
             std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(previousAt + 8), 8,
                         b.begin() + static_cast<std::ptrdiff_t>(previousAt + 16));
         },
         hashOrder},
        {"the archive out of order",
         [&](auto& b) {
             // The archive's first hash made its last: out of order at the second.
             put(b, archiveAt + 8, static_cast<std::int64_t>(u64At(archiveAt + 8 * archived)));
         },
         "byte " + std::to_string(archiveAt + 16) +
             " of the lab's section: a hash out of order or repeated in the archive of "
             "persistent types"},
        {"an archive without one of the last row's types",
         [&](auto& b) {
             // The archive's copy of the last row's first type taken out, the rest closed up.
             std::size_t from = archiveAt + 8;
             while (u64At(from) != u64At(previousAt + 8)) from += 8;
             // The count has to match the shortened list, or the bytes after the archive would be
             // read as its last hash. What remains is a well-formed archive that lacks a type the
             // last row names.
             put(b, archiveAt, static_cast<std::int64_t>(archived) - 1);
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(from + 8));
         },
         "byte " + std::to_string(previousAt) +
             " of the lab's section: a last row's persistent type missing from the archive"},
        {"the filter's rows marked neither taken nor not", [&](auto& b) { b[filterAt] = 3; },
         "byte " + std::to_string(filterAt) +
             " of the lab's section: the persistence filter's rows out of order"},
        {"the filter's first holder no living critter",
         [&](auto& b) { put(b, holdersAt + 8, kMax); },
         "byte " + std::to_string(holdersAt + 8) +
             " of the lab's section: a serial of no living critter in the persistence filter"},
        {"cut inside the filter's nodes", [&](auto& b) { b.resize(nodesAt + 8 + 20); },
         "byte " + std::to_string(nodesAt + 8) +
             " of the lab's section: the section ends inside the persistence filter's nodes"},
        {"cut inside the archive", [&](auto& b) { b.resize(archiveAt + 8 + 8 * archived - 3); },
         "byte " + std::to_string(archiveAt + 8) +
             " of the lab's section: the section ends inside the archive of persistent types"},
        {"a CSV longer than a run writes", [&](auto& b) { put(b, b.size() - 12, kMax); },
         "byte " + std::to_string(section.size() - 12) +
             " of the lab's section: the CSV's length is " + std::to_string(kMax) +
             ", more than a run can write"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that the edits do not add up and the offsets hold.
        std::vector<unsigned char> bad = section;
        c.edit(bad);
        // The same target is used for each decode, and it still holds the good section's state
        // when the first case runs. Anything needed from that state has to be taken before this
        // loop.
        EXPECT_EQ(decodeLabSection(bad, *world.sim, back).message(), c.message) << c.name;
        // A refused section leaves no records behind, neither those read before the fault nor
        // those from the good decode earlier.
        EXPECT_TRUE(back.state.members.empty()) << c.name;
    }
}

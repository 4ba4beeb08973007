// run --add-genome-at-day: one critter of a genome joins on the day named, and nowhere else.
#include <fstream>

#include "lab_support.h"

namespace {

class AddGenomeAtDay : public ::testing::Test {
protected:
    AddGenomeAtDay() {
        std::ofstream(folder.file("walker.hex")) << "21 03 0f 0e 2c\n";
        std::ofstream(folder.file("long.hex")) << "0f 0f 0f 0f 0f 0f 0f 0f 0f\n";
    }
    std::string csv(std::vector<std::string> extra) {
        const std::string path = folder.file("run.csv");
        std::vector<std::string> args = {"run",     "--seed", "3",     "--days", "200",
                                         "--every", "1",      "--csv", path};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = lab(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(path);
    }
    ScratchFolder folder{"pondmice-add-at-day"};
};

// The rows are those of the run without it up to the day, and the day's row counts one
// critter more than the day before (founded, not born, not a top-up).
TEST_F(AddGenomeAtDay, TheWorldChangesFromThatDayOn) {
    const std::string plain = csv({});
    for (int day : {1, 2, 77, 200}) {
        const std::string with =
            csv({"--add-genome-at-day", std::to_string(day), folder.file("walker.hex")});
        // Row n (from 1) is the world after n days, on date n + 1: the critter joins before
        // the turns of date `day`, so the rows before row `day` are the same.
        std::istringstream a(plain), b(with);
        std::string la, lb;
        int row = -1;
        bool differed = false;
        while (std::getline(a, la) && std::getline(b, lb)) {
            ++row;
            if (row >= 1 && row < day) {
                EXPECT_EQ(la, lb) << "day " << day << ", row " << row;
            }
            if (la != lb) differed = true;
        }
        EXPECT_TRUE(differed) << "day " << day;
        if (day == 1) {
            EXPECT_EQ(with, csv({"--add-genome", folder.file("walker.hex")}))
                << "on day 1 it is --add-genome";
        }
    }
}

TEST_F(AddGenomeAtDay, RefusalsNameTheOptionAndWhatIsWrong) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string walker = folder.file("walker.hex");
    const std::string missing = folder.file("missing.hex");
    const Case cases[] = {
        {"a day after the run",
         {"--days", "10", "--add-genome-at-day", "11", walker},
         "--add-genome-at-day 11 is out of range: allowed 1 to 10 (a day of the run)"},
        {"day 0",
         {"--days", "10", "--add-genome-at-day", "0", walker},
         "--add-genome-at-day 0 is out of range: allowed 1 to 10 (a day of the run)"},
        {"not a number",
         {"--days", "10", "--add-genome-at-day", "soon", walker},
         "--add-genome-at-day soon is not a whole number: allowed 1 to 10 (a day of the run)"},
        {"longer than the genomes",
         {"--days", "10", "--genome-length", "8", "--add-genome-at-day", "3",
          folder.file("long.hex")},
         "--add-genome-at-day " + folder.file("long.hex") +
             " holds a genome of 9 bytes, longer than --genome-length 8"},
        {"no file", {"--days", "10", "--add-genome-at-day", "3", missing}, ""},
        // CLI11's "At Most 2 required but received 4" once.
        {"given twice",
         {"--days", "10", "--add-genome-at-day", "3", walker, "--add-genome-at-day", "4", walker},
         "--add-genome-at-day may be given once: one critter joins on one day"},
        {"a day without its file",
         {"--days", "10", "--add-genome-at-day", "3"},
         "--add-genome-at-day takes two values, DAY and FILE"},
        // "allowed 1 to 0" once.
        {"a run of no days",
         {"--days", "0", "--add-genome-at-day", "1", walker},
         "--add-genome-at-day 1: --days 0 runs no day for the critter to join on"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", "--seed", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = lab(args);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, "pondmice-lab run: " + c.message + "\n") << c.name;
        } else {
            EXPECT_NE(r.err.find("--add-genome-at-day " + missing), std::string::npos)
                << c.name << ": " << r.err;
        }
    }
}

}  // namespace

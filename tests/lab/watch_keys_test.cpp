// watch's steps between redraws, and where the window and pictures find their font.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "graphics/graphics.h"
#include "lab/commands/commands.h"

namespace {

TEST(WatchKeys, PlusAndMinusStepThroughOneTwoFive) {
    struct Case {
        int days;
        bool more;
        int next;
    };
    const Case cases[] = {
        {1, true, 2},         {2, true, 5},   {5, true, 10}, {10, true, 20}, {5000, true, 10000},
        {10000, true, 10000},                                                // stays at the top
        {10000, false, 5000}, {10, false, 5}, {2, false, 1}, {1, false, 1},  // and at the bottom
        {3, true, 5},         {3, false, 2},  // a value between steps goes to its neighbours
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextDaysPerDraw(c.days, c.more), c.next) << c.days << (c.more ? " +" : " -");
}

class FontChoice : public ::testing::Test {
protected:
    ~FontChoice() override { setFontFile("font.png"); }
};

TEST_F(FontChoice, AFileGivenIsTakenAsIs) {
    ASSERT_FALSE(chooseFont(std::string("some/where/else.png")));
    EXPECT_EQ(getFontFile(), "some/where/else.png");
}

TEST_F(FontChoice, OtherwiseTheFirstFolderWithAFontInTheDocumentedOrder) {
    const std::vector<std::string> folders = fontFolders();
    ASSERT_EQ(folders.size(), 3u);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(folders[2], cwd);
    std::string first;
    for (const std::string& folder : folders) {
        if (access((folder + "/font.png").c_str(), R_OK) == 0) {
            first = folder + "/font.png";
            break;
        }
    }
    const Error e = chooseFont(std::nullopt);
    if (first.empty()) {
        ASSERT_TRUE(e);
        EXPECT_EQ(e.message(), "no font.png in " + folders[0] + ", in " + folders[1] +
                                   " or in the working folder " + folders[2] +
                                   "; --font FILE names one");
    } else {
        ASSERT_FALSE(e) << e.message();
        EXPECT_EQ(getFontFile(), first);
    }
}

}  // namespace

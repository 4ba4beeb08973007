// Tests of labelled numbers and check boxes: their texts, when they render, their trace lines.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "graphics/graphics.h"
#include "support.h"

using gfxtest::Counting;

namespace {

// The boxes of the font's cells 1 and 2.
const std::string kEmptyBox = "\x01 ";
// The space ends the hex escape, so each box is two bytes, a cell number and a space. A label of
// 14 letters behind it makes a text of 16 bytes, 128 pixels wide in the test font.
const std::string kTickedBox = "\x02 ";

// Widgets load font.png from the working directory while they are being built, so the fixture puts
// the test font there before a test body makes one.
class LabelTest : public gfxtest::ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before the font is written.
        if (HasFatalFailure()) return;
        writeTestFont();
    }
};

// The table holds factories instead of widgets, so each widget is built, checked and destroyed in
// its own turn of the loop.
TEST_F(LabelTest, ShowsItsState) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Text>()> make;
        std::string text;
    };
    // An omitted label and an empty one differ: Number(0, 0, 7) shows "7", while Number(0, 0, 7,
    // "") shows nothing. A byte such as 0xc8 becomes a zero byte in the text, so the expected
    // strings are given a length; without it they would end at that zero.
    const Case cases[] = {
        {"number with label", [] { return std::make_unique<Number>(20, 20, 0, "day:"); }, "day:0"},
        {"number alone", [] { return std::make_unique<Number>(0, 0, 7); }, "7"},
        {"empty label stays blank", [] { return std::make_unique<Number>(0, 0, 7, ""); }, ""},
        {"negative", [] { return std::make_unique<Number>(0, 0, -5, "day:"); }, "day:-5"},
        {"smallest int", [] { return std::make_unique<Number>(0, 0, INT_MIN, "n"); },
         "n-2147483648"},
        {"checked box", [] { return std::make_unique<Check>(20, 95, true, "draw every day"); },
         kTickedBox + "draw every day"},
        {"empty box alone", [] { return std::make_unique<Check>(0, 0, false); }, kEmptyBox},
        {"ticked box alone", [] { return std::make_unique<Check>(0, 0, true); }, kTickedBox},
        {"box with empty label stays blank", [] { return std::make_unique<Check>(0, 0, true, ""); },
         ""},
        {"high byte in a number's label",
         [] { return std::make_unique<Number>(0, 0, 3, "a\xc8:"); }, std::string("a\0:3", 4)},
        {"high byte in a box's label", [] { return std::make_unique<Check>(0, 0, false, "\xc8"); },
         kEmptyBox + std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Text> widget = c.make();
        EXPECT_EQ(widget->getText(), c.text) << c.name;
        // The width counts bytes, zero bytes included: "day:-5" is 6 bytes, so 48 pixels. A blank
        // text has width 0 but keeps the full height.
        EXPECT_EQ(widget->getRect()->w, gfxtest::kFontGlyph * c.text.size()) << c.name;
        EXPECT_EQ(widget->getRect()->h, gfxtest::kFontHeight) << c.name;
    }
}

// The zero byte appears in the drawn text only; the label must come back as it was given, so it
// can't be recovered from the text.
TEST_F(LabelTest, ALabelKeepsItsHighBytes) {
    Number number(0, 0, 1, "\xc8");
    EXPECT_EQ(number.getLabel(), "\xc8");
    Check check(0, 0, true, "\xc8");
    EXPECT_EQ(check.getLabel(), "\xc8");
}

// Counting overrides the virtual setText, so calls made inside Number through the plain Number&
// are counted too. Setting the value already held must leave the count at 0, while render() must
// set the text again even though it stays "day:5".
TEST_F(LabelTest, NumberRendersOnlyOnChangeExceptIncAndDec) {
    struct Case {
        const char* name;
        std::function<void(Number&)> op;
        int renders;
        std::string text;
    };
    // "day::" and "day" each share a prefix with "day:", so a comparison that stopped at the
    // shorter length would fail here.
    const Case cases[] = {
        {"same number", [](Number& n) { n.setNumber(5); }, 0, "day:5"},
        {"new number", [](Number& n) { n.setNumber(6); }, 1, "day:6"},
        {"same label", [](Number& n) { n.setLabel("day:"); }, 0, "day:5"},
        {"longer label", [](Number& n) { n.setLabel("day::"); }, 1, "day::5"},
        {"shorter label", [](Number& n) { n.setLabel("day"); }, 1, "day5"},
        {"inc", [](Number& n) { n.inc(); }, 1, "day:6"},
        {"dec", [](Number& n) { n.dec(); }, 1, "day:4"},
        {"render", [](Number& n) { n.render(); }, 1, "day:5"},
    };
    for (const Case& c : cases) {
        // A new widget for each case starts the count at 0; the constructor's own text is not in
        // it.
        Counting<Number> number(20, 20, 5, "day:");
        c.op(number);
        EXPECT_EQ(number.renders, c.renders) << c.name;
        EXPECT_EQ(number.getText(), c.text) << c.name;
    }
}

// Being blank lasts only until the text is next set: the empty label then adds nothing, and the
// number stands alone.
TEST_F(LabelTest, BlankNumberShowsAtItsNextChange) {
    Counting<Number> number(0, 0, 7, "");
    EXPECT_EQ(number.getText(), "");
    // 7 is the number already held, so nothing is rendered and the text stays blank.
    number.setNumber(7);
    EXPECT_EQ(number.getText(), "") << "an unchanged number rendered";
    number.inc();
    EXPECT_EQ(number.getText(), "8");
    EXPECT_EQ(number.getNumber(), 8);
}

// Each case also names the starting state, since the same call renders or not depending on it:
// check() gives 0 renders on a ticked box and 1 on an empty one.
TEST_F(LabelTest, CheckRendersOnlyOnChangeExceptToggle) {
    struct Case {
        const char* name;
        bool checked;
        std::function<void(Check&)> op;
        int renders;
        std::string text;
    };
    const Case cases[] = {
        {"check a checked box", true, [](Check& c) { c.check(); }, 0, kTickedBox + "ab"},
        {"check an empty box", false, [](Check& c) { c.check(); }, 1, kTickedBox + "ab"},
        {"uncheck an empty box", false, [](Check& c) { c.uncheck(); }, 0, kEmptyBox + "ab"},
        {"uncheck a checked box", true, [](Check& c) { c.uncheck(); }, 1, kEmptyBox + "ab"},
        {"set the same state", true, [](Check& c) { c.setCheck(true); }, 0, kTickedBox + "ab"},
        {"set a new state", true, [](Check& c) { c.setCheck(false); }, 1, kEmptyBox + "ab"},
        {"same label", false, [](Check& c) { c.setLabel("ab"); }, 0, kEmptyBox + "ab"},
        {"longer label", false, [](Check& c) { c.setLabel("abc"); }, 1, kEmptyBox + "abc"},
        {"toggle", true, [](Check& c) { c.toggle(); }, 1, kEmptyBox + "ab"},
        {"toggle twice", true,
         [](Check& c) {
             // Two toggles end in the starting state, yet both must render; the text alone could
             // not show that, so the count of 2 does.
             c.toggle();
             c.toggle();
         },
         2, kTickedBox + "ab"},
    };
    for (const Case& c : cases) {
        Counting<Check> check(20, 95, c.checked, "ab");
        c.op(check);
        EXPECT_EQ(check.renders, c.renders) << c.name;
        EXPECT_EQ(check.getText(), c.text) << c.name;
    }
}

// Destructors run from the derived class to the base, which fixes the order of the lines. The
// widget is deleted through a pointer to Text, so its own line depends on a virtual destructor.
TEST_F(LabelTest, DestructionWritesThreeLinesWithOneAddress) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Text>()> make;
        // The label is printed without the box or number, and a box's state as 1 or 0. A number
        // built without a label prints an empty one, as in ("", -3).
        std::string ownLine;  // before the address
        std::string textLine;
    };
    const Case cases[] = {
        {"number", [] { return std::make_unique<Number>(0, 0, 12, "day:"); },
         "~Number (\"day:\", 12) ", "~Text (\"day:12\") "},
        {"negative number", [] { return std::make_unique<Number>(0, 0, -3); },
         "~Number (\"\", -3) ", "~Text (\"-3\") "},
        {"checked box", [] { return std::make_unique<Check>(20, 95, true, "draw every day"); },
         "~Check (\"draw every day\", 1) ", "~Text (\"" + kTickedBox + "draw every day\") "},
        {"empty box", [] { return std::make_unique<Check>(0, 0, false, "x"); },
         "~Check (\"x\", 0) ", "~Text (\"" + kEmptyBox + "x\") "},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Text> widget = c.make();
        // The address has to be taken before reset(), which leaves the pointer null.
        std::string address = gfxtest::addressOf(widget.get());
        // Capturing starts after the widget is built, so only what its destruction writes is
        // compared.
        testing::internal::CaptureStdout();
        widget.reset();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.ownLine + address + "\n" + c.textLine +
                                                              address + "\n~Displayable () " +
                                                              address + "\n")
            << c.name;
    }
}

}  // namespace

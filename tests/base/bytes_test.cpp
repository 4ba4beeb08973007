#include "base/bytes.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A text field whose stated length is `length`, followed by `body` bytes.
std::vector<unsigned char> textField(std::uint64_t length, std::size_t body) {
    ByteWriter w;
    w.u64(length);
    for (std::size_t i = 0; i < body; ++i) w.u8('a' + static_cast<unsigned>(i % 26));
    return w.bytes;
}

// What reading one text from bytes gives: the text, or the fault's line and offset.
struct Read {
    std::optional<std::string> text;
    std::string fault;
    std::uint64_t at = 0;
};

Read readText(const std::vector<unsigned char>& bytes) {
    ByteReader in(bytes.data(), bytes.size(), 100, "the file");
    Read r;
    try {
        r.text = in.text("the name");
    } catch (const DecodeFault& f) {
        r.fault = f.what;
        r.at = f.offset;
    }
    return r;
}

}  // namespace

// A length is compared with what is left at its full 64 bits: a 32-bit build once cut
// 2^32 + 3 to 3 and read three bytes as the whole text.
TEST(ByteReader, ATextsLengthIsCheckedAtItsFullWidth) {
    struct Case {
        const char* name;
        std::uint64_t length;
        std::size_t body;
        std::optional<std::string> text;  // none: refused at byte 108, after the length
    };
    const Case cases[] = {
        {"empty", 0, 0, ""},
        {"all that is left", 3, 3, "abc"},
        {"less than is left", 2, 3, "ab"},
        {"one byte more than is left", 4, 3, std::nullopt},
        {"2^32 + 3 with 3 left", (std::uint64_t{1} << 32) + 3, 3, std::nullopt},
        {"2^64 - 1", ~std::uint64_t{0}, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        const Read r = readText(textField(c.length, c.body));
        EXPECT_EQ(r.text, c.text) << c.name;
        if (!c.text) {
            EXPECT_EQ(r.fault, "the file ends inside the name") << c.name;
            EXPECT_EQ(r.at, 108u) << c.name;
        }
    }
}

// Counts of items are checked without multiplying them by the item's size first.
TEST(ByteReader, ACountOfItemsCannotWrapPastWhatIsLeft) {
    const std::vector<unsigned char> bytes(16, 0);
    struct Case {
        const char* name;
        std::uint64_t count;
        std::uint64_t unit;
        bool fits;
    };
    const Case cases[] = {
        {"two of eight", 2, 8, true},
        {"three of eight", 3, 8, false},
        {"2^61 of eight, 0 once wrapped", std::uint64_t{1} << 61, 8, false},
        {"2^61 + 1 of eight, 8 once wrapped", (std::uint64_t{1} << 61) + 1, 8, false},
    };
    for (const Case& c : cases) {
        ByteReader in(bytes.data(), bytes.size(), 0, "the file");
        bool fits = true;
        try {
            in.needItems(c.count, c.unit, "the list");
        } catch (const DecodeFault&) {
            fits = false;
        }
        EXPECT_EQ(fits, c.fits) << c.name;
    }
}

// String16 and String8 conversions, including malformed input from a peer,
// and exact comparison of UTF-16 strings.
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/Unicode.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace android {
namespace {

// Feeds tables of literal strings through the String16 and String8 constructors and compares the
// results unit by unit. Decoding rows pass through decodeExactly and then units, which copies by
// size() and not up to a terminator, so an embedded NUL counts. The encoding table runs the other
// way and then converts back. The comparison tests hold the operators and strzcmp16 to the same
// expected sign, and the last test covers copies and moves. The tests share no state, so they can
// run in any order.
std::u16string units(const String16& s) {
    return std::u16string(s.c_str(), s.size());
}

// Decodes exactly the given bytes from a heap buffer of that size, so a read
// past the length is caught by AddressSanitizer.
String16 decodeExactly(const std::string& bytes) {
    // Empty input still gets one byte, left uninitialised because the copy below moves nothing;
    // the length handed to String16 stays 0.
    std::unique_ptr<char[]> buffer(new char[bytes.size() ? bytes.size() : 1]);
    // The copy drops the NUL that std::string keeps after its data, which would otherwise hide a
    // read one byte past the end.
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return String16(buffer.get(), bytes.size());
}

TEST(String16Conversion, Utf8DecodingTable) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    // A malformed sequence yields one U+FFFD for each longest prefix that could still have been
    // valid. E2 82 before "a" gives one, since 82 may follow E2; E0 80 AF gives three, since 80
    // may not follow E0. For the pair, U+1F600 less 0x10000 is 0xF600, whose top ten bits give
    // D83D and low ten DE00. Some literals are split because a hex escape would swallow a
    // following digit or "a".
    const Case cases[] = {
            {"empty", "", u""},
            {"ascii", "android.os.IFoo", u"android.os.IFoo"},
            {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
            {"three-byte", "\xE2\x82\xAC" "5", u"\u20AC" u"5"},
            {"four-byte becomes a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
            {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
            {"embedded NUL kept with explicit length", std::string("a\0b", 3),
             std::u16string(u"a\0b", 3)},
            {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
            {"overlong two-byte NUL", "\xC0\x80", u"\uFFFD\uFFFD"},
            {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
            {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
            {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
            {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
            {"invalid lead bytes", "\xF5\xFF\xFE", u"\uFFFD\uFFFD\uFFFD"},
            {"sequence cut by a new lead", "\xE2\x82" "a", u"\uFFFD" u"a"},
            {"sequence cut by the end", "ok\xF0\x9F\x98", u"ok\uFFFD"},
            {"lone lead at the end", "\xC3", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String16 decoded = decodeExactly(c.utf8);
        EXPECT_EQ(c.utf16, units(decoded));
        EXPECT_EQ(c.utf16.size(), decoded.size());
        EXPECT_EQ(0, decoded.c_str()[decoded.size()]);  // always terminated
    }
}

TEST(String16Conversion, LengthLimitsTheInputAndNullIsEmpty) {
    // A length that cuts a sequence: the bytes beyond are never read.
    EXPECT_EQ(u"\uFFFD", units(decodeExactly(std::string("\xE2\x82", 2))));
    EXPECT_EQ(u"ab", units(String16("abcdef", 2)));
    EXPECT_EQ(u"abc", units(String16("abc")));  // NUL-terminated form
    // The casts choose an overload, as a bare nullptr would fit both pointer types.
    EXPECT_EQ(0u, String16(static_cast<const char*>(nullptr)).size());
    EXPECT_EQ(0u, String16(static_cast<const char16_t*>(nullptr)).size());
    // Null wins over a non-zero length: the 4 is ignored and the string is empty.
    EXPECT_EQ(0u, String16(static_cast<const char*>(nullptr), 4).size());
    EXPECT_EQ(std::u16string(u"x\0y", 3), units(String16(u"x\0y", 3)));
    // Without a length the same literal ends at its first NUL, leaving one unit instead of three.
    EXPECT_EQ(u"x", units(String16(u"x\0y")));
}

TEST(String8Conversion, Utf16EncodingTable) {
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    };
    // Each unpaired surrogate is encoded as EF BF BD, the UTF-8 form of U+FFFD. A low surrogate
    // followed by a high one is no pair, so the reversed row gives two of them.
    const Case cases[] = {
            {"ascii", u"IMediaCapture", "IMediaCapture"},
            {"two and three bytes", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
            {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
            {"lone high surrogate", u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},
            {"lone low surrogate", u"\xDC00", "\xEF\xBF\xBD"},
            {"high surrogate at the end", u"z\xDBFF", "z\xEF\xBF\xBD"},
            {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
            {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const String8 encoded(String16(c.utf16.data(), c.utf16.size()));
        EXPECT_EQ(c.utf8, std::string(encoded.c_str(), encoded.size()));
        // Well-formed text survives the round trip.
        if (c.utf8.find("\xEF\xBF\xBD") == std::string::npos) {
            // Rows that expect a replacement are left out because the lost unit can't come back:
            // D800 would return as FFFD.
            EXPECT_EQ(c.utf16, units(String16(encoded)));
        }
    }
}

TEST(String16Compare, ExactCaseSensitiveEqualityAndOrder) {
    struct Case {
        const char* name;
        String16 a;
        String16 b;
        int order;  // sign of a compared with b
    };
    // Units compare as unsigned values and a proper prefix sorts first. Lower-case "i" (0x69) is
    // above "I" (0x49), hence 1 for the case row. FFFF against 0100 would come out negative if
    // units were treated as signed 16-bit numbers.
    const Case cases[] = {
            {"same", String16("android.IFoo"), String16("android.IFoo"), 0},
            {"both empty", String16(), String16(""), 0},
            {"proper prefix", String16("android.IFo"), String16("android.IFoo"), -1},
            {"longer", String16("android.IFooo"), String16("android.IFoo"), 1},
            {"case differs", String16("android.ifoo"), String16("android.IFoo"), 1},
            {"last unit differs", String16("android.IFoa"), String16("android.IFoo"), -1},
            {"embedded NUL is not the end", String16(u"a\0b", 3), String16("a"), 1},
            {"unit above 0x7FFF", String16(u"\xFFFF"), String16(u"\x0100"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.order == 0, c.a == c.b);
        EXPECT_EQ(c.order != 0, c.a != c.b);
        EXPECT_EQ(c.order < 0, c.a < c.b);
        // Greater-than is checked by swapping the operands of the same operator.
        EXPECT_EQ(c.order > 0, c.b < c.a);
        const int raw = strzcmp16(c.a.c_str(), c.a.size(), c.b.c_str(), c.b.size());
        // Only the sign of strzcmp16's result is relied on, so any magnitude is reduced to -1, 0
        // or 1 first.
        EXPECT_EQ(c.order, (raw > 0) - (raw < 0));
    }
}

TEST(String16Compare, StartsWith) {
    const String16 descriptor("android.gui.IGraphicBufferProducer");
    struct Case {
        const char* prefix;
        bool expected;
    };
    // The empty prefix matches, the whole string is a prefix of itself, and one extra unit makes
    // the match fail.
    const Case cases[] = {
            {"", true},
            {"android.gui.", true},
            {"android.gui.IGraphicBufferProducer", true},
            {"Android.gui.", false},
            {"android.gui.IGraphicBufferProducerX", false},
            {"android.guj", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(c.expected, descriptor.startsWith(String16(c.prefix)));
    }
}

TEST(String16Value, CopiesAreIndependentAndMovesLeaveEmptyTerminatedStrings) {
    String16 original("IMediaCaptureService");
    String16 copy(original);
    // Assigning to the source must leave the copy's text alone, even if the two share storage.
    original = String16("other");
    EXPECT_EQ(String16("IMediaCaptureService"), copy);

    String16 moved(std::move(copy));
    EXPECT_EQ(String16("IMediaCaptureService"), moved);
    // Reading a moved-from string is deliberate: these tests require it to be empty, which is more
    // than the standard library promises for its own strings.
    EXPECT_EQ(0u, copy.size());
    // c_str() must still point at a terminator after the move, not be null.
    EXPECT_EQ(0, copy.c_str()[0]);
    String16 target;
    target = std::move(moved);
    EXPECT_EQ(0u, moved.size());
    EXPECT_EQ(String16("IMediaCaptureService"), target);

    String8 name("descriptor");
    String8 name2(std::move(name));
    EXPECT_EQ(0u, name.size());
    EXPECT_STREQ("", name.c_str());
    EXPECT_EQ(String8("descriptor"), name2);
    EXPECT_EQ(20u, strlen16(target.c_str()));
    EXPECT_EQ(0u, strlen16(nullptr));
    EXPECT_STREQ("pid 12 (x)", String8::format("pid %d (%s)", 12, "x").c_str());
}

}  // namespace
}  // namespace android

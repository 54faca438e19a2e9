// The published byte layout of a Parcel: values, strings, interface tokens
// and flat_binder_object entries, pinned byte for byte, and round trips of
// every value type.
#include <gtest/gtest.h>

#include <limits>

#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/ProcessState.h>
#include <utils/String8.h>

#include "ParcelTestSupport.h"

namespace android {
namespace {

using test::bytesOf;
using test::objectBytesAt;
using test::ProbeBinder;
using Bytes = std::vector<uint8_t>;

// The values cover 4 + 8 + 4 + 4 + 4 + 4 = 28 bytes. Written in sequence, they also show that
// padding follows the short ones and that nothing is inserted before the int64.
TEST(ParcelFormat, ValuesAreLittleEndianAndPaddedToFourBytes) {
    Parcel p;
    ASSERT_EQ(OK, p.writeInt32(0x01020304));
    ASSERT_EQ(OK, p.writeInt64(0x0102030405060708LL));  // only 4-aligned: offset 4
    ASSERT_EQ(OK, p.write("abc", 3));
    ASSERT_EQ(OK, p.writeCString("hi"));
    ASSERT_EQ(OK, p.writeFloat(1.0f));
    ASSERT_EQ(OK, p.writeUint32(0xfffffffeu));
    const Bytes expected = {
            0x04, 0x03, 0x02, 0x01,                          // int32
            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // int64
            'a',  'b',  'c',  0x00,                          // 3 bytes + 1 pad
            'h',  'i',  0x00, 0x00,                          // "hi\0" + 1 pad
            0x00, 0x00, 0x80, 0x3f,                          // 1.0f
            0xfe, 0xff, 0xff, 0xff,                          // uint32
    };
    EXPECT_EQ(expected, bytesOf(p));
    // The position counts padding too, so it ends at 28.
    EXPECT_EQ(expected.size(), p.dataPosition());
}

// A string takes 4 bytes for the count plus (len + 1) * 2 bytes rounded up to a multiple of four.
// Two units need 6, padded to 8, so 12 in total; three need exactly 8, also 12 in total.
TEST(ParcelFormat, String16CarriesCountUnitsTerminatorAndPadding) {
    struct Case {
        const char* name;
        const char16_t* units;
        // Passed separately because a unit may itself be 0, so the length cannot be found by
        // looking for a terminator.
        size_t len;
        Bytes expected;
    };
    const Case cases[] = {
            {"two units: 4 bytes + terminator + 2 pad", u"ab", 2,
             {2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}},
            {"three units: exactly 8 bytes with the terminator", u"abc", 3,
             {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0}},
            {"empty: count 0, terminator, 2 pad", u"", 0, {0, 0, 0, 0, 0, 0, 0, 0}},
            {"non-ASCII unit and an embedded 0", u"\u20ac\0x", 3,
             {3, 0, 0, 0, 0xac, 0x20, 0, 0, 'x', 0, 0, 0}},
            {"null: count -1 and nothing else", nullptr, 0, {0xff, 0xff, 0xff, 0xff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        ASSERT_EQ(OK, p.writeString16(c.units, c.len));
        EXPECT_EQ(c.expected, bytesOf(p));

        p.setDataPosition(0);
        // Starts with other contents, so a read that left the output untouched would show up, for
        // the null row too.
        String16 read(u"stale");
        bool isNull = false;
        ASSERT_EQ(OK, p.readString16(&read, &isNull));
        EXPECT_EQ(c.units == nullptr, isNull);
        // Null and empty strings both read as an empty String16; the isNull flag is what tells
        // them apart.
        EXPECT_EQ(c.units == nullptr ? String16() : String16(c.units, c.len), read);
        // Reading must skip the terminator and padding as well, or the next value would be read
        // from the wrong place.
        EXPECT_EQ(p.dataSize(), p.dataPosition());
    }
    Parcel p;
    ASSERT_EQ(OK, p.writeNullString16());
    EXPECT_EQ((Bytes{0xff, 0xff, 0xff, 0xff}), bytesOf(p));
}

TEST(ParcelFormat, String8AndCStringLayout) {
    Parcel p;
    ASSERT_EQ(OK, p.writeString8(String8("abcd")));
    ASSERT_EQ(OK, p.writeCString(""));
    // The String8 takes a count of 4, four characters, a terminator and three pad bytes; the empty
    // C string takes a terminator and three pad bytes. Together that is 16.
    const Bytes expected = {4, 0, 0, 0, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, bytesOf(p));
    p.setDataPosition(0);
    EXPECT_EQ(String8("abcd"), p.readString8());
    const char* empty = p.readCString();
    // An empty string comes back as a valid pointer to a terminator, not as null.
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty);
    EXPECT_EQ(0u, p.dataAvail());
}

TEST(ParcelFormat, InterfaceTokenIsPolicyHeaderThenDescriptor) {
    IPCThreadState* self = IPCThreadState::self();
    // The policy belongs to the thread, so it is put back afterwards for the tests that run on the
    // same thread later.
    const int32_t saved = self->getStrictModePolicy();
    // Combined with the header bit this makes 0x00400012, stored low byte first as 12 00 40 00.
    self->setStrictModePolicy(0x12);
    Parcel p;
    ASSERT_EQ(OK, p.writeInterfaceToken(String16("a.B")));
    self->setStrictModePolicy(saved);

    const Bytes expected = {0x12, 0x00, 0x40, 0x00,  // 0x00400000 | policy
                            3,    0,    0,    0,    'a', 0, '.', 0, 'B', 0, 0, 0};
    EXPECT_EQ(expected, bytesOf(p));

    p.setDataPosition(0);
    EXPECT_TRUE(p.enforceInterface(String16("a.B")));
    // Checking the token consumes it, so the method arguments can be read directly afterwards.
    EXPECT_EQ(p.dataSize(), p.dataPosition());
}

TEST(ParcelFormat, CheckInterfaceComparesExactlyAndReadsPastTheToken) {
    sp<ProbeBinder> binder = new ProbeBinder(nullptr, "a.B");
    struct Case {
        const char* token;
        bool matches;
    };
    // Near misses: another case, a prefix and an extension.
    const Case cases[] = {{"a.B", true}, {"a.b", false}, {"a.", false}, {"a.BC", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        Parcel p;
        ASSERT_EQ(OK, p.writeInterfaceToken(String16(c.token)));
        // A value behind the token shows where the position ended up after the check.
        ASSERT_EQ(OK, p.writeInt32(77));
        p.setDataPosition(0);
        EXPECT_EQ(c.matches, p.checkInterface(binder.get()));
        EXPECT_EQ(77, p.readInt32());  // reading goes on after the token either way
    }

    // A null descriptor in the token never matches, not even an empty one.
    sp<ProbeBinder> unnamed = new ProbeBinder(nullptr, "");
    Parcel nullToken;
    ASSERT_EQ(OK, nullToken.writeInt32(Parcel::STRICT_MODE_PENALTY_GATHER));
    // Stored as a count of -1, which differs from an empty descriptor even though both read as an
    // empty string.
    ASSERT_EQ(OK, nullToken.writeNullString16());
    nullToken.setDataPosition(0);
    EXPECT_FALSE(nullToken.checkInterface(unnamed.get()));

    // A truncated token leaves the position where it was.
    Parcel truncated;
    ASSERT_EQ(OK, truncated.writeInt32(Parcel::STRICT_MODE_PENALTY_GATHER));
    // Announces 40 units, which with the terminator need 82 bytes, while the Parcel ends right
    // here.
    ASSERT_EQ(OK, truncated.writeInt32(40));
    truncated.setDataPosition(0);
    EXPECT_FALSE(truncated.checkInterface(binder.get()));
    // The header had been readable, so the position must be set back across it too and not just to
    // the start of the string.
    EXPECT_EQ(0u, truncated.dataPosition());
    EXPECT_FALSE(truncated.checkInterface(nullptr));
}

// Written out as numbers instead of using the header's constants, so that a change in those
// constants fails the tests.
constexpr uint32_t kTypeBinder = 0x73622a85;  // 's','b','*',0x85
constexpr uint32_t kTypeHandle = 0x73682a85;  // 's','h','*',0x85
constexpr uint32_t kTypeFd = 0x66642a85;      // 'f','d','*',0x85
constexpr uint32_t kObjectFlags = 0x17f;      // priority 0x7f | accepts fds

// These numbers are what processes exchange, so both sides must agree on them; comparing with
// literals pins them.
TEST(ParcelFormat, ObjectTypeValuesMatchThePublishedPacking) {
    EXPECT_EQ(kTypeBinder, static_cast<uint32_t>(BINDER_TYPE_BINDER));
    EXPECT_EQ(kTypeHandle, static_cast<uint32_t>(BINDER_TYPE_HANDLE));
    EXPECT_EQ(kTypeFd, static_cast<uint32_t>(BINDER_TYPE_FD));
    EXPECT_EQ(0x5f504e47u, static_cast<uint32_t>(IBinder::PING_TRANSACTION));
    EXPECT_EQ(0x5f4e5446u, static_cast<uint32_t>(IBinder::INTERFACE_TRANSACTION));
    EXPECT_EQ(0x5f444d50u, static_cast<uint32_t>(IBinder::DUMP_TRANSACTION));
    EXPECT_EQ(0x5f535052u, static_cast<uint32_t>(IBinder::SYSPROPS_TRANSACTION));
}

// Checks the entry both in the bytes and in the object table.
void expectEntry(const Parcel& p, size_t index, size_t offset, const flat_binder_object& want) {
    // Takes a copy, because entries are aligned to four bytes only and may not be read in place as
    // a struct.
    const flat_binder_object inData = objectBytesAt(p, offset);
    EXPECT_EQ(want.hdr.type, inData.hdr.type);
    EXPECT_EQ(want.flags, inData.flags);
    // The handle shares storage with this field, so the comparison covers handle and descriptor
    // entries as well.
    EXPECT_EQ(want.binder, inData.binder);
    EXPECT_EQ(want.cookie, inData.cookie);
    size_t recorded = 0;
    const flat_binder_object* inTable = p.objectAt(index, &recorded);
    // In a helper a fatal failure leaves just the helper; the calling test goes on with its next
    // line.
    ASSERT_NE(nullptr, inTable);
    EXPECT_EQ(offset, recorded);
    // The table must give the same 24 bytes that stand in the data.
    EXPECT_EQ(0, memcmp(inTable, p.data() + offset, sizeof(flat_binder_object)));
}

TEST(ParcelFormat, LocalNullAndDescriptorEntries) {
    sp<ProbeBinder> local = new ProbeBinder();
    const int fd = test::openDescriptor();
    ASSERT_GE(fd, 0);

    Parcel p;
    // Moves the first entry to offset 4. Four entries of 24 bytes follow, so the size is 4 + 4 *
    // 24 = 100.
    ASSERT_EQ(OK, p.writeInt32(7));
    ASSERT_EQ(OK, p.writeStrongBinder(local));              // @4
    ASSERT_EQ(OK, p.writeStrongBinder(nullptr));            // @28
    // With false the caller keeps the descriptor. The next write hands the same one over, so the
    // test does not close it itself.
    ASSERT_EQ(OK, p.writeFileDescriptor(fd, false));        // @52
    ASSERT_EQ(OK, p.writeFileDescriptor(fd, true));         // @76, the Parcel's now
    EXPECT_EQ(100u, p.dataSize());
    EXPECT_EQ(4u, p.objectsCount());
    EXPECT_TRUE(p.hasFileDescriptors());

    flat_binder_object want;
    // Cleared in full because a handle fills just half of the 64-bit field that expectEntry
    // compares.
    memset(&want, 0, sizeof(want));
    want.hdr.type = kTypeBinder;
    want.flags = kObjectFlags;
    // A local binder is described by two addresses: its weak reference block here and the object
    // itself in the cookie.
    want.binder = reinterpret_cast<uintptr_t>(local->getWeakRefs());
    want.cookie = reinterpret_cast<uintptr_t>(local.get());
    expectEntry(p, 0, 4, want);

    // A null binder keeps the type of a local one, with both addresses 0.
    want.binder = 0;
    want.cookie = 0;
    expectEntry(p, 1, 28, want);

    want.hdr.type = kTypeFd;
    want.handle = static_cast<uint32_t>(fd);
    expectEntry(p, 2, 52, want);
    // The cookie tells the two descriptor entries apart: 1 when the Parcel owns the descriptor, 0
    // when it does not.
    want.cookie = 1;
    expectEntry(p, 3, 76, want);

    EXPECT_EQ(local.get(), p.objectBinderAt(0).get());
    EXPECT_EQ(nullptr, p.objectBinderAt(1).get());
    // A descriptor entry yields no binder rather than a misread pointer.
    EXPECT_EQ(nullptr, p.objectBinderAt(2).get());
    // The index equals the count, so it is just past the end; the offset output may be null.
    EXPECT_EQ(nullptr, p.objectAt(4, nullptr));

    p.setDataPosition(0);
    EXPECT_EQ(7, p.readInt32());
    EXPECT_EQ(local.get(), p.readStrongBinder().get());
    // Starts out non-null, so the successful read has to replace it with null.
    sp<IBinder> none = local;
    EXPECT_EQ(OK, p.readStrongBinder(&none));
    EXPECT_EQ(nullptr, none.get());
    // Reading returns the stored number and does not duplicate it, so two reads give the same
    // descriptor.
    EXPECT_EQ(fd, p.readFileDescriptor());
    EXPECT_EQ(fd, p.readFileDescriptor());
    EXPECT_EQ(p.dataSize(), p.dataPosition());
}

TEST(ParcelFormat, ProxyIsAHandleEntry) {
    sp<IBinder> proxy = ProcessState::self()->getContextObject(nullptr);
    ASSERT_NE(nullptr, proxy.get());
    // Confirms that this is a proxy; a local object would be written as the other entry type.
    ASSERT_NE(nullptr, proxy->remoteBinder());

    Parcel p;
    ASSERT_EQ(OK, p.writeStrongBinder(proxy));
    flat_binder_object want;
    memset(&want, 0, sizeof(want));
    want.hdr.type = kTypeHandle;
    want.flags = kObjectFlags;
    // The context object is handle 0, so apart from type and flags the entry is all zero.
    want.handle = 0;
    expectEntry(p, 0, 0, want);
    EXPECT_FALSE(p.hasFileDescriptors());

    p.setDataPosition(0);
    // Within one process a handle is resolved to the proxy that already exists, so the pointers
    // are equal.
    EXPECT_EQ(proxy.get(), p.readStrongBinder().get());
}

TEST(ParcelFormat, ValuesRoundTrip) {
    Parcel p;
    const int64_t i64 = std::numeric_limits<int64_t>::min();
    ASSERT_EQ(OK, p.writeInt32(-1));
    ASSERT_EQ(OK, p.writeUint32(std::numeric_limits<uint32_t>::max()));
    ASSERT_EQ(OK, p.writeInt64(i64));
    ASSERT_EQ(OK, p.writeUint64(std::numeric_limits<uint64_t>::max()));
    ASSERT_EQ(OK, p.writeFloat(-2.5f));
    ASSERT_EQ(OK, p.writeDouble(1e300));
    ASSERT_EQ(OK, p.writeString16(String16("h\xc3\xa9llo")));
    ASSERT_EQ(OK, p.writeString8(String8("")));
    // Reserves 5 bytes, which take up 8 with padding. They must be filled in before the next
    // write, since growing may move the buffer.
    void* inplace = p.writeInplace(5);
    ASSERT_NE(nullptr, inplace);
    memcpy(inplace, "12345", 5);
    ASSERT_EQ(OK, p.writeInt32(99));

    p.setDataPosition(0);
    EXPECT_EQ(-1, p.readInt32());
    EXPECT_EQ(std::numeric_limits<uint32_t>::max(), p.readUint32());
    int64_t v64 = 0;
    EXPECT_EQ(OK, p.readInt64(&v64));
    EXPECT_EQ(i64, v64);
    EXPECT_EQ(std::numeric_limits<uint64_t>::max(), p.readUint64());
    EXPECT_EQ(-2.5f, p.readFloat());
    EXPECT_EQ(1e300, p.readDouble());
    size_t len = 0;
    // Points into the Parcel's own buffer, so it is valid just while the data is not changed. The
    // length is 5 units, without the terminator.
    const char16_t* units = p.readString16Inplace(&len);
    ASSERT_NE(nullptr, units);
    EXPECT_EQ(String16("h\xc3\xa9llo"), String16(units, len));
    EXPECT_EQ(String8(""), p.readString8());
    const void* back = p.readInplace(5);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(0, memcmp(back, "12345", 5));
    // Comes out right only if the read before it skipped the three pad bytes.
    EXPECT_EQ(99, p.readInt32());
    EXPECT_EQ(0u, p.dataAvail());
}

TEST(ParcelFormat, OverwriteInsideTheDataKeepsTheRest) {
    Parcel p;
    ASSERT_EQ(OK, p.writeInt32(1));
    ASSERT_EQ(OK, p.writeInt32(2));
    ASSERT_EQ(OK, p.writeInt32(3));
    // The write replaces bytes 4 to 7 and moves the position to 8; the size stays 12 because
    // nothing is added at the end.
    p.setDataPosition(4);
    ASSERT_EQ(OK, p.writeInt32(20));
    EXPECT_EQ(8u, p.dataPosition());
    EXPECT_EQ(12u, p.dataSize());
    p.setDataPosition(0);
    EXPECT_EQ(1, p.readInt32());
    EXPECT_EQ(20, p.readInt32());
    EXPECT_EQ(3, p.readInt32());

    // Positions past the end clamp to it.
    p.setDataPosition(1000);
    EXPECT_EQ(12u, p.dataPosition());
}

TEST(ParcelFormat, SetDataSizeZeroExtendsAndTruncates) {
    Parcel p;
    ASSERT_EQ(OK, p.writeInt32(-1));
    ASSERT_EQ(OK, p.setDataSize(8));
    EXPECT_EQ((Bytes{0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}), bytesOf(p));
    // Growing leaves the position where it was, so the new zero bytes can be read next.
    EXPECT_EQ(4u, p.dataPosition());
    // Cutting below the position pulls it back with the end, from 4 to 2. Sizes need not be
    // multiples of four.
    ASSERT_EQ(OK, p.setDataSize(2));
    EXPECT_EQ(2u, p.dataPosition());
    EXPECT_EQ((Bytes{0xff, 0xff}), bytesOf(p));
    // A size that cannot be held is refused and leaves contents and size as they were.
    EXPECT_EQ(BAD_VALUE, p.setDataSize(std::numeric_limits<size_t>::max()));
    EXPECT_EQ(BAD_VALUE, p.setDataSize(size_t(1) << 40));
    EXPECT_EQ(2u, p.dataSize());

    // Reserving capacity makes room without adding data.
    ASSERT_EQ(OK, p.setDataCapacity(4096));
    EXPECT_GE(p.dataCapacity(), 4096u);
    EXPECT_EQ(2u, p.dataSize());

    p.freeData();
    EXPECT_EQ(0u, p.dataSize());
    EXPECT_EQ(0u, p.dataPosition());
    // Reading from an empty Parcel gives 0 instead of touching the released buffer.
    EXPECT_EQ(0, p.readInt32());
}

TEST(ParcelFormat, SourcesInsideTheParcelAreCopiedSafely) {
    // Writing bytes that point into the Parcel itself, while it grows.
    Parcel p;
    // Takes 4 bytes for the count, 18 for eight units and terminator and 2 of padding: 24 in all.
    ASSERT_EQ(OK, p.writeString16(String16("abcdefgh")));
    size_t len = 0;
    p.setDataPosition(0);
    const char16_t* units = p.readString16Inplace(&len);
    ASSERT_NE(nullptr, units);
    for (int i = 0; i < 200; i++) {  // forces reallocations
        // The source is the Parcel's own start, so the bytes must still be readable when the write
        // moves the buffer. The appended data comes to 200 * 16 = 3200 bytes.
        ASSERT_EQ(OK, p.write(p.data(), 16));
    }
    p.setDataPosition(p.dataSize());
    // Offset 4 skips the count, so the source is the eight units of the first string.
    ASSERT_EQ(OK, p.writeString16(reinterpret_cast<const char16_t*>(p.data() + 4), 8));
    p.setDataPosition(0);
    EXPECT_EQ(String16("abcdefgh"), p.readString16());
    // The copy has the same layout as the first string, so it begins 24 bytes before the end.
    p.setDataPosition(p.dataSize() - 24);
    EXPECT_EQ(String16("abcdefgh"), p.readString16());

    Parcel q;
    ASSERT_EQ(OK, q.writeInt32(5));
    // The new contents are the old buffer, which must not be released or overwritten before it has
    // been copied. The position then stands at 0, as the read shows.
    ASSERT_EQ(OK, q.setData(q.data(), q.dataSize()));
    EXPECT_EQ(5, q.readInt32());
}

}  // namespace
}  // namespace android

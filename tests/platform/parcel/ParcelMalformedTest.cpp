// Bad input: truncated values, bogus lengths, positions inside or past
// objects, raw bytes that look like objects, and writes that would land on
// an object entry. Each read must yield 0/null/-1 or an error and leave the
// position alone; each refused write must leave the bytes alone. Ends with
// a seeded fuzz run over every read (meant for the ASan/UBSan build).
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>

#include <utils/String8.h>

#include "ParcelTestSupport.h"

namespace android {
namespace {

using test::bytesOf;
using test::ProbeBinder;
using Bytes = std::vector<uint8_t>;

// Copies the value's bytes in host order, so on a little-endian machine le32(-2) gives fe ff ff
// ff.
Bytes le32(int32_t v) {
    Bytes b(4);
    memcpy(b.data(), &v, 4);
    return b;
}

// Joins the pieces in order with no padding between them, so a case has to spell out its own
// alignment bytes.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Stands for the status of a read that reports none, only a value.
constexpr status_t kValueOnly = 1;

// One read, reduced to "did it give the failure value, and which status".
struct ReadOp {
    // Lookup key for op(); a MalformedCase names its read by exactly this text.
    const char* name;
    // Returns true when the read yielded its failure value; *status gets the
    // read's status, or kValueOnly for a read that has none.
    std::function<bool(const Parcel&, status_t*)> failed;
};

// The table is a function-local static, built on the first call and kept until exit, so the
// references handed out here and by op() stay valid.
const std::vector<ReadOp>& readOps() {
    static const std::vector<ReadOp> ops = {
            {"readInt32",
             [](const Parcel& p, status_t* st) {
                 // The odd starting value shows whether a failing read wrote to its output; v has
                 // to come back as 12345.
                 int32_t v = 12345;
                 *st = p.readInt32(&v);
                 return *st != OK && v == 12345;
             }},
            {"readInt32()", [](const Parcel& p, status_t* st) {
                 // This overload returns only the value, and 0 is also a legal value. The position
                 // tells the two apart: reading four real zero bytes would move it by 4, a failure
                 // leaves it where it was.
                 const size_t pos = p.dataPosition();
                 const int32_t v = p.readInt32();
                 *st = kValueOnly;
                 return v == 0 && p.dataPosition() == pos;
             }},
            {"readInt64",
             [](const Parcel& p, status_t* st) {
                 int64_t v = 12345;
                 *st = p.readInt64(&v);
                 return *st != OK && v == 12345;
             }},
            {"readDouble", [](const Parcel& p, status_t* st) {
                 // 0.0 is as ambiguous as the 0 of readInt32(), so the unmoved position is again
                 // what proves the failure.
                 const size_t pos = p.dataPosition();
                 const double v = p.readDouble();
                 *st = kValueOnly;
                 return v == 0.0 && p.dataPosition() == pos;
             }},
            {"read(12)",
             [](const Parcel& p, status_t* st) {
                 uint8_t buf[12] = {};
                 *st = p.read(buf, sizeof(buf));
                 return *st != OK;
             }},
            {"readInplace(12)",
             [](const Parcel& p, status_t* st) {
                 // The result would point into the Parcel's own data, so null is the only sign of
                 // failure here. The caller compares the position for this and the other ops.
                 const void* v = p.readInplace(12);
                 *st = kValueOnly;
                 return v == nullptr;
             }},
            {"readCString",
             [](const Parcel& p, status_t* st) {
                 const char* v = p.readCString();
                 *st = kValueOnly;
                 return v == nullptr;
             }},
            {"readString8",
             [](const Parcel& p, status_t* st) {
                 // An empty string is a legal result too, but reading one would consume at least
                 // its length field, so an unmoved position means failure.
                 const size_t pos = p.dataPosition();
                 const String8 v = p.readString8();
                 *st = kValueOnly;
                 return v.size() == 0 && p.dataPosition() == pos;
             }},
            {"readString16",
             [](const Parcel& p, status_t* st) {
                 // The output starts with recognisable text because a failed read must not clear
                 // or partly fill it.
                 String16 v(u"untouched");
                 *st = p.readString16(&v);
                 return *st != OK && v == String16(u"untouched");
             }},
            {"readString16Inplace",
             [](const Parcel& p, status_t* st) {
                 // Unlike the String16 output above, len has to be overwritten: starting from 99,
                 // a failure must set it to 0 so that a caller cannot pair a null pointer with a
                 // stale length.
                 size_t len = 99;
                 const char16_t* v = p.readString16Inplace(&len);
                 *st = kValueOnly;
                 return v == nullptr && len == 0;
             }},
            {"readStrongBinder",
             [](const Parcel& p, status_t* st) {
                 // The output starts non-null, so a read that clears it on failure is caught.
                 sp<IBinder> v = new ProbeBinder();
                 // The second reference keeps the first binder alive even if v is replaced, so its
                 // address cannot be reused and the comparison below stays meaningful.
                 sp<IBinder> keep = v;
                 *st = p.readStrongBinder(&v);
                 return *st != OK && v == keep;
             }},
            {"readFileDescriptor",
             [](const Parcel& p, status_t* st) {
                 // 0 is a valid descriptor number, which is why the failure value is -1.
                 const int fd = p.readFileDescriptor();
                 *st = kValueOnly;
                 return fd == -1;
             }},
    };
    return ops;
}

// Finds a read by name with a linear search. An unknown name is recorded as a non-fatal failure
// and the first op is returned, so the caller still gets a valid reference and the test goes on to
// report the typing error.
const ReadOp& op(const char* name) {
    for (const ReadOp& o : readOps()) {
        // Converting to std::string compares the characters; comparing the two const char pointers
        // would compare addresses.
        if (std::string(o.name) == name) return o;
    }
    ADD_FAILURE() << "no read op " << name;
    return readOps().front();
}

// One bad input together with the read to try on it. The build function gets a fresh Parcel, so
// cases cannot influence each other.
struct MalformedCase {
    const char* name;
    std::function<void(Parcel*)> build;  // leaves the position to read at
    const char* read;
    // For a read without a status this is kValueOnly, which the op itself reports.
    status_t status;  // expected, where the read reports one
};

// Table test: each case builds its Parcel, runs one named read and checks four things, namely the
// failure value, the status, the position and the bytes.
TEST(ParcelMalformed, ReadsFailWithoutMovingThePosition) {
    sp<ProbeBinder> local = new ProbeBinder();
    const int fd = test::openDescriptor();
    ASSERT_GE(fd, 0);

    // Makes a builder that loads plain bytes. The bytes are captured by copy because the builder
    // runs later, after the argument is gone. An ASSERT inside a builder leaves only that builder,
    // not the test.
    auto raw = [](Bytes bytes, size_t pos = 0) {
        return [bytes, pos](Parcel* p) {
            ASSERT_EQ(OK, p->setData(bytes.data(), bytes.size()));
            p->setDataPosition(pos);
        };
    };
    // Raw bytes laid out exactly like a local binder entry, naming a real
    // object: with no table entry they are plain data.
    flat_binder_object forged;
    // Zeroing first gives the fields not set below, and any padding, a known value before the
    // struct is copied out as bytes.
    memset(&forged, 0, sizeof(forged));
    forged.hdr.type = BINDER_TYPE_BINDER;
    forged.flags = 0x17f;
    // These are the two live pointers a genuine entry carries. A reader that trusted the bytes
    // would turn the cookie into a usable object and the test would see a non-null binder.
    forged.binder = reinterpret_cast<uintptr_t>(local->getWeakRefs());
    forged.cookie = reinterpret_cast<uintptr_t>(local.get());
    Bytes forgedBytes(sizeof(forged));
    memcpy(forgedBytes.data(), &forged, sizeof(forged));
    flat_binder_object forgedFd = forged;
    forgedFd.hdr.type = BINDER_TYPE_FD;
    // handle shares storage with binder, so this assignment replaces the start of the pointer
    // copied from forged. The descriptor is really open, so a failing read cannot be explained by
    // a dead number.
    forgedFd.handle = static_cast<uint32_t>(fd);
    // A cookie of 1 is what the entry of an owned descriptor holds, which makes the forgery as
    // convincing as possible.
    forgedFd.cookie = 1;
    Bytes forgedFdBytes(sizeof(forgedFd));
    memcpy(forgedFdBytes.data(), &forgedFd, sizeof(forgedFd));

    // Builds int32 @0..4, entry @4..28, int32 @28..32 and then moves to pos. Position 8 still has
    // 24 bytes left, enough for an entry, so only the object table can refuse it; position 32 is
    // the exact end and fails on size instead. The captured sp keeps the binder alive for as long
    // as the builder exists.
    auto withBinderAt4 = [local](size_t pos) {
        return [local, pos](Parcel* p) {
            ASSERT_EQ(OK, p->writeInt32(1));
            ASSERT_EQ(OK, p->writeStrongBinder(local));
            ASSERT_EQ(OK, p->writeInt32(2));
            p->setDataPosition(pos);
        };
    };
    // The Parcel does not take ownership, so the same descriptor serves several cases and survives
    // each Parcel's destruction. The entry fills 0..24.
    auto withFdAt0 = [fd](size_t pos) {
        return [fd, pos](Parcel* p) {
            ASSERT_EQ(OK, p->writeFileDescriptor(fd, false));
            p->setDataPosition(pos);
        };
    };

    // Some traced sizes. A String16 is a count, the units, a 0 unit, then padding to 4. Count 2
    // needs 3 units, 6 bytes, padded to 8: with only 6 there the result is NOT_ENOUGH_DATA, with 8
    // there but 'c' as the third unit it is BAD_VALUE. Count -1 means null, smaller counts are
    // BAD_VALUE, and INT32_MAX is a legal count that the data cannot satisfy. A binder entry takes
    // 24 bytes, so 20 bytes left fail on size while 32 zero bytes fail as BAD_TYPE.
    const MalformedCase cases[] = {
            {"empty parcel, int32", raw({}), "readInt32", NOT_ENOUGH_DATA},
            {"empty parcel, String16", raw({}), "readString16", NOT_ENOUGH_DATA},
            {"empty parcel, binder", raw({}), "readStrongBinder", NOT_ENOUGH_DATA},
            {"3 bytes, int32", raw({1, 2, 3}), "readInt32", NOT_ENOUGH_DATA},
            {"3 bytes, int32()", raw({1, 2, 3}), "readInt32()", kValueOnly},
            {"4 bytes, int64", raw({1, 2, 3, 4}), "readInt64", NOT_ENOUGH_DATA},
            {"7 bytes, double", raw({1, 2, 3, 4, 5, 6, 7}), "readDouble", kValueOnly},
            {"int32 at the last 2 bytes", raw({1, 2, 3, 4, 5, 6}, 4), "readInt32",
             NOT_ENOUGH_DATA},
            {"12 bytes wanted, 8 left", raw(Bytes(8, 1)), "read(12)", NOT_ENOUGH_DATA},
            {"inplace 12 of 11", raw(Bytes(11, 1)), "readInplace(12)", kValueOnly},
            {"C string without a terminator", raw({'a', 'b', 'c', 'd'}), "readCString",
             kValueOnly},
            {"C string whose padding is missing", raw({'a', 'b', 0}), "readCString",
             kValueOnly},
            {"String8 negative length", raw(concat({le32(-1), Bytes(8, 'a')})), "readString8",
             kValueOnly},
            {"String8 length past the end", raw(concat({le32(100), Bytes(8, 'a')})),
             "readString8", kValueOnly},
            {"String8 without its 0", raw(concat({le32(4), Bytes(8, 'a')})), "readString8",
             kValueOnly},
            {"String16 count -2", raw(concat({le32(-2), Bytes(8, 0)})), "readString16",
             BAD_VALUE},
            {"String16 count INT32_MIN",
             raw(concat({le32(std::numeric_limits<int32_t>::min()), Bytes(8, 0)})),
             "readString16", BAD_VALUE},
            {"String16 count INT32_MAX",
             raw(concat({le32(std::numeric_limits<int32_t>::max()), Bytes(8, 0)})),
             "readString16", NOT_ENOUGH_DATA},
            {"String16 count -2, in place", raw(concat({le32(-2), Bytes(8, 0)})),
             "readString16Inplace", kValueOnly},
            {"String16 count INT32_MAX, in place",
             raw(concat({le32(std::numeric_limits<int32_t>::max()), Bytes(8, 0)})),
             "readString16Inplace", kValueOnly},
            {"String16 count 3, two units there", raw(concat({le32(3), {'a', 0, 'b', 0}})),
             "readString16", NOT_ENOUGH_DATA},
            {"String16 without its terminator",
             raw(concat({le32(2), {'a', 0, 'b', 0, 'c', 0, 0, 0}})), "readString16", BAD_VALUE},
            {"String16 without its padding", raw(concat({le32(2), {'a', 0, 'b', 0, 0, 0}})),
             "readString16", NOT_ENOUGH_DATA},
            {"String16 null, in place", raw(le32(-1)), "readString16Inplace", kValueOnly},
            {"String16 at an odd position, in place",
             raw(concat({{0}, le32(1), {'a', 0, 0, 0}, {0, 0, 0}}), 1), "readString16Inplace",
             kValueOnly},
            {"bytes of a binder entry, no table entry", raw(forgedBytes), "readStrongBinder",
             BAD_TYPE},
            {"bytes of an fd entry, no table entry", raw(forgedFdBytes), "readFileDescriptor",
             kValueOnly},
            {"binder read over plain ints", raw(Bytes(32, 0)), "readStrongBinder", BAD_TYPE},
            {"binder read with 20 bytes left", raw(Bytes(20, 0)), "readStrongBinder",
             NOT_ENOUGH_DATA},
            {"position 4 bytes into an entry", withBinderAt4(8), "readStrongBinder", BAD_TYPE},
            {"position 1 byte into an entry", withBinderAt4(5), "readStrongBinder", BAD_TYPE},
            {"position 4 bytes before an entry", withBinderAt4(0), "readStrongBinder", BAD_TYPE},
            {"position past every entry", withBinderAt4(32), "readStrongBinder",
             NOT_ENOUGH_DATA},
            {"fd read at a binder entry", withBinderAt4(4), "readFileDescriptor", kValueOnly},
            {"fd read inside an fd entry", withFdAt0(4), "readFileDescriptor", kValueOnly},
            {"binder read at an fd entry", withFdAt0(0), "readStrongBinder", BAD_TYPE},
            {"int32 over an entry", withBinderAt4(4), "readInt32", BAD_TYPE},
            {"int32 inside an entry", withBinderAt4(16), "readInt32", BAD_TYPE},
            {"int64 running into an entry", withBinderAt4(0), "readInt64", BAD_TYPE},
            {"raw read over an entry", withFdAt0(0), "read(12)", BAD_TYPE},
            {"in place over an entry", withFdAt0(8), "readInplace(12)", kValueOnly},
            {"String16 running into an entry",
             [local](Parcel* p) {
                 // Five units plus the terminator take 12 bytes, 4..16, well inside the 28 bytes
                 // present. The length check therefore passes and only the overlap with the entry
                 // @4..28 can produce BAD_TYPE.
                 ASSERT_EQ(OK, p->writeInt32(5));  // 12 bytes of units: fits, but over the entry
                 ASSERT_EQ(OK, p->writeStrongBinder(local));
                 p->setDataPosition(0);
             },
             "readString16", BAD_TYPE},
            {"C string whose 0 lies in an entry",
             [local](Parcel* p) {
                 // Four characters and no terminator, so the search for the 0 runs on into the
                 // entry @4..28. A string must not end there, although the byte lies inside the
                 // data.
                 ASSERT_EQ(OK, p->write("abcd", 4));
                 ASSERT_EQ(OK, p->writeStrongBinder(nullptr));
                 p->setDataPosition(0);
             },
             "readCString", kValueOnly},
    };

    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        c.build(&p);
        // Taken after the build step, since that step chooses where the read starts.
        const size_t pos = p.dataPosition();
        // Reads take a const Parcel, yet the bytes are compared as well, to show that a failing
        // read has no side effect on the data.
        const Bytes before = bytesOf(p);
        status_t status = OK;
        // The status lands in the local variable while the return value reports the failure
        // result; both are needed because a read may give the right status and still have written
        // its output.
        EXPECT_TRUE(op(c.read).failed(p, &status)) << c.read;
        EXPECT_EQ(c.status, status) << statusToString(status);
        EXPECT_EQ(pos, p.dataPosition());
        EXPECT_EQ(before, bytesOf(p));
    }
    // Only now, because the descriptor was lent to the Parcels in the table and its number is also
    // embedded in the forged bytes.
    close(fd);
}

// An object exists only through the Parcel's object table, which setData leaves empty. Identical
// bytes are therefore an object in one Parcel and plain data in the other.
TEST(ParcelMalformed, RawBytesNeverBecomeObjects) {
    sp<ProbeBinder> local = new ProbeBinder();
    Parcel source;
    ASSERT_EQ(OK, source.writeStrongBinder(local));
    // The exact bytes of a real entry, copied as plain data.
    Parcel copy;
    // source stays alive and holds its reference, so the pointers in the copied bytes are still
    // good; the refusal below comes from the missing table entry alone.
    ASSERT_EQ(OK, copy.setData(source.data(), source.dataSize()));
    EXPECT_EQ(0u, copy.objectsCount());
    EXPECT_EQ(nullptr, copy.readStrongBinder().get());
    EXPECT_EQ(0u, copy.dataPosition());
    // Null is accepted only with size 0, which then serves as a way to empty the Parcel, as the
    // next two lines show.
    EXPECT_EQ(BAD_VALUE, copy.setData(nullptr, 4));
    EXPECT_EQ(OK, copy.setData(nullptr, 0));
    EXPECT_EQ(0u, copy.dataSize());
}

// One write to try on a Parcel that already holds an entry.
struct WriteCase {
    const char* name;
    // Where the write starts, in the layout int32 @0..4, entry @4..28, int32 @28..32; 32 therefore
    // appends.
    size_t pos;
    // Writes that return a pointer are wrapped to give a status, with null mapped to the error the
    // case expects, so one table can hold both kinds.
    std::function<status_t(Parcel*)> write;
    status_t status;
};

// What counts is the padded range of a write, not only the bytes passed in. Two bytes at 2 are
// padded to 4 and cover 2..6, so they reach the entry at 4. String16 "abcdef" takes 4 bytes of
// count and 14 of units padded to 16, covering 0..20. The binder at 30 clears the entry but is
// refused because 30 is not a multiple of 4.
TEST(ParcelMalformed, WritesNeverTouchAnObjectEntry) {
    sp<ProbeBinder> local = new ProbeBinder();
    const int fd = test::openDescriptor();
    ASSERT_GE(fd, 0);
    // int32 @0, binder @4..28, int32 @28.
    const WriteCase cases[] = {
            {"int32 over the start of the entry", 4, [](Parcel* p) { return p->writeInt32(0); },
             BAD_VALUE},
            {"int32 inside the entry", 12, [](Parcel* p) { return p->writeInt32(0); }, BAD_VALUE},
            {"int32 over its last bytes", 24, [](Parcel* p) { return p->writeInt32(0); },
             BAD_VALUE},
            {"int64 running into it", 0, [](Parcel* p) { return p->writeInt64(0); }, BAD_VALUE},
            {"2 bytes whose padding runs into it", 2, [](Parcel* p) { return p->write("ab", 2); },
             BAD_VALUE},
            {"String16 over it", 0,
             [](Parcel* p) { return p->writeString16(String16("abcdef")); }, BAD_VALUE},
            {"in place over it", 0,
             [](Parcel* p) { return p->writeInplace(8) == nullptr ? BAD_VALUE : OK; }, BAD_VALUE},
            {"binder over it", 4, [local](Parcel* p) { return p->writeStrongBinder(local); },
             BAD_VALUE},
            {"binder overlapping it", 0, [local](Parcel* p) { return p->writeStrongBinder(local); },
             BAD_VALUE},
            {"binder at a misaligned position", 30,
             [local](Parcel* p) { return p->writeStrongBinder(local); }, BAD_VALUE},
            {"fd over it", 4, [fd](Parcel* p) { return p->writeFileDescriptor(fd, false); },
             BAD_VALUE},
            {"negative fd", 32, [](Parcel* p) { return p->writeFileDescriptor(-1, false); },
             BAD_VALUE},
            {"null data with a size", 32, [](Parcel* p) { return p->write(nullptr, 4); },
             BAD_VALUE},
            {"null C string", 32, [](Parcel* p) { return p->writeCString(nullptr); }, BAD_VALUE},
            {"past the size cap", 32,
             [](Parcel* p) { return p->writeInplace(size_t(1) << 40) == nullptr ? NO_MEMORY : OK; },
             NO_MEMORY},
            {"size that overflows when padded", 32,
             [](Parcel* p) {
                 // Rounding up to a multiple of 4 would wrap: adding 3 to the maximum minus 1
                 // gives 1, which rounds down to 0. The size has to be rejected before it is
                 // rounded, or a huge request would look like an empty one.
                 return p->writeInplace(std::numeric_limits<size_t>::max() - 1) == nullptr
                                ? NO_MEMORY
                                : OK;
             },
             NO_MEMORY},
            // Control: the int32 before the entry and the one after it.
            {"int32 before the entry", 0, [](Parcel* p) { return p->writeInt32(-7); }, OK},
            {"int32 after the entry", 28, [](Parcel* p) { return p->writeInt32(-7); }, OK},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        ASSERT_EQ(OK, p.writeInt32(1));
        ASSERT_EQ(OK, p.writeStrongBinder(local));
        ASSERT_EQ(OK, p.writeInt32(2));
        // Snapshot of all 32 bytes, used to show that a refused write did not store even a part of
        // its value.
        const Bytes before = bytesOf(p);
        p.setDataPosition(c.pos);
        EXPECT_EQ(c.status, c.write(&p)) << c.name;
        // The one entry must still be recorded whether the write was refused or not. These are
        // ASSERTs because the lines below use the entry.
        ASSERT_EQ(1u, p.objectsCount());
        size_t offset = 0;
        const flat_binder_object* entry = p.objectAt(0, &offset);
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(4u, offset);
        // Compares what the object table reports with the bytes in the data, so a write that
        // changed one without the other shows up.
        EXPECT_EQ(0, memcmp(entry, p.data() + 4, sizeof(*entry)));
        // The control cases do change bytes and move the position, so the strict comparison
        // applies to refused writes only.
        if (c.status != OK) {
            EXPECT_EQ(before, bytesOf(p));
            EXPECT_EQ(c.pos, p.dataPosition());
        }
        // Final check through the public read: the entry still yields the very same binder.
        p.setDataPosition(4);
        EXPECT_EQ(local.get(), p.readStrongBinder().get());
    }
    close(fd);
}

// Shrinking the data has to drop the entries it cuts, and with them the references they hold.
TEST(ParcelMalformed, TruncationReleasesObjectsThatNoLongerFit) {
    std::atomic<bool> destroyed{false};
    sp<IBinder> binder = new ProbeBinder(&destroyed);
    Parcel p;
    ASSERT_EQ(OK, p.writeInt32(1));
    ASSERT_EQ(OK, p.writeStrongBinder(binder));
    // Leaves the Parcel as the only owner, so the flag turns true exactly when the Parcel lets go.
    binder.clear();
    // One byte short of the entry's end at 28; losing a single byte is enough to lose the object.
    ASSERT_EQ(OK, p.setDataSize(27));  // cuts the entry @4..28
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(0u, p.objectsCount());
    p.setDataPosition(4);
    // 23 bytes of the old entry remain after position 4, but they no longer count as an object.
    EXPECT_EQ(nullptr, p.readStrongBinder().get());
}

// --- fuzz ------------------------------------------------------------------------

// Every read type at random positions of random bytes, and of Parcels with
// real entries among random values. Beyond "no crash, no sanitizer report",
// checks the invariants: the position stays inside the data, pointers
// returned lie inside it, and objects come only from table entries.
TEST(ParcelFuzz, RandomInputsAndPositions) {
    // The fixed seed makes a run repeatable with the same standard library; the distribution's
    // algorithm is left to the implementation, so another library may draw other values.
    std::mt19937 rng(0x5eed1234u);
    // Both ends are included: pick(3) gives 0 to 3, so pick(3) == 0 holds one time in four, and
    // pick(n) can index an array of n + 1 elements.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(rng); };
    sp<ProbeBinder> local = new ProbeBinder();
    const int fd = test::openDescriptor();
    ASSERT_GE(fd, 0);

    // Reads that succeeded, so a change that makes the run degenerate (every
    // read failing at once) shows.
    size_t stringsRead = 0;
    size_t objectsRead = 0;
    // Runs 24 random reads on one Parcel. hasObjects says whether objects may turn up at all;
    // without it any binder or descriptor is a failure. An ASSERT in here ends this call only.
    auto readEverything = [&](const Parcel& p, bool hasObjects) {
        for (int step = 0; step < 24; step++) {
            // One step in four jumps, up to 8 bytes past the end. The other steps continue from
            // where the last read stopped, so sequences of reads are covered too.
            if (pick(3) == 0) p.setDataPosition(pick(p.dataSize() + 8));
            // Read back instead of using the requested value, because the check below demands a
            // position inside the data even after a jump past the end.
            const size_t pos = p.dataPosition();
            const uint8_t* begin = p.data();
            const uint8_t* end = begin + p.dataSize();
            // True when len bytes from ptr lie within the data; a range that stops exactly at the
            // end is accepted.
            auto inside = [&](const void* ptr, size_t len) {
                const uint8_t* b = static_cast<const uint8_t*>(ptr);
                return b >= begin && b + len <= end;
            };
            // pick(11) has twelve outcomes for ten named cases, so 10 and 11 both fall to the
            // default and readDouble runs twice as often as the others.
            switch (pick(11)) {
                case 0: (void)p.readInt32(); break;
                case 1: (void)p.readInt64(); break;
                case 2: {
                    const size_t len = pick(40);
                    const void* v = p.readInplace(len);
                    // A length of 0 has no bytes that could lie outside, so its pointer is not
                    // checked.
                    if (v != nullptr && len > 0) { ASSERT_TRUE(inside(v, len)); }
                    break;
                }
                case 3: {
                    const char* s = p.readCString();
                    // The + 1 includes the terminating 0, which must lie inside the data as well.
                    if (s != nullptr) { ASSERT_TRUE(inside(s, strlen(s) + 1)); }
                    break;
                }
                case 4: (void)p.readString8(); break;
                case 5: {
                    String16 s;
                    if (p.readString16(&s) == OK) stringsRead++;
                    break;
                }
                case 6: {
                    size_t len = 0;
                    const char16_t* s = p.readString16Inplace(&len);
                    // len does not count the terminator, hence len + 1 units. This comes first so
                    // that s[len] on the next line is known to be in range.
                    if (s != nullptr) { ASSERT_TRUE(inside(s, (len + 1) * sizeof(char16_t))); }
                    if (s != nullptr) { ASSERT_EQ(0, s[len]); }
                    break;
                }
                case 7: {
                    sp<IBinder> b = p.readStrongBinder();
                    if (!hasObjects) { ASSERT_EQ(nullptr, b.get()); }
                    // Null is normal even with objects present: the entry may be a null binder, or
                    // the position may not be at an entry.
                    if (b != nullptr) {
                        // local is the only non-null binder this test writes, so any other pointer
                        // was made up from data.
                        ASSERT_EQ(local.get(), b.get());
                        objectsRead++;
                    }
                    break;
                }
                case 8: {
                    const int got = p.readFileDescriptor();
                    if (!hasObjects) { ASSERT_EQ(-1, got); }
                    if (got != -1) {
                        // The descriptor is written without duplication, so a successful read must
                        // return the same number.
                        ASSERT_EQ(fd, got);
                        objectsRead++;
                    }
                    break;
                }
                case 9: {
                    // pick includes its upper end, so a read may fill all 64 bytes but not more.
                    uint8_t buf[64];
                    (void)p.read(buf, pick(sizeof(buf)));
                    break;
                }
                default: (void)p.readDouble(); break;
            }
            ASSERT_LE(p.dataPosition(), p.dataSize());
            // A read may advance or stay, but not go backwards. pos is taken after the jump, so
            // the jump itself does not count.
            ASSERT_GE(p.dataPosition(), pos);
        }
    };

    // Even iterations use raw bytes, odd ones a Parcel built with real entries.
    for (int iteration = 0; iteration < 20000; iteration++) {
        SCOPED_TRACE(iteration);
        Parcel p;
        if (iteration % 2 == 0) {
            // Random bytes, biased towards small and special counts.
            Bytes bytes(pick(96));
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
            // Stops when fewer than 4 bytes are left, so a tail of 1 to 3 bytes remains random.
            for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
                const int32_t special[] = {-1, -2, 0, 1, 3, 8, 0x7fffffff};
                // One word in four becomes one of the seven listed values. Purely random 32-bit
                // counts would nearly all be too large, and the length checks would reject them
                // before the later code ran.
                if (pick(3) == 0) memcpy(&bytes[at], &special[pick(6)], 4);
            }
            ASSERT_EQ(OK, p.setData(bytes.data(), bytes.size()));
            readEverything(p, false);
            ASSERT_EQ(0u, p.objectsCount());
        } else {
            // Real entries among random values, then random writes, which
            // must never change an entry's bytes.
            for (int n = static_cast<int>(pick(8)); n > 0; n--) {
                switch (pick(4)) {
                    case 0: ASSERT_EQ(OK, p.writeStrongBinder(local)); break;
                    case 1: ASSERT_EQ(OK, p.writeFileDescriptor(fd, false)); break;
                    case 2: ASSERT_EQ(OK, p.writeInt32(static_cast<int32_t>(rng()))); break;
                    case 3: ASSERT_EQ(OK, p.writeString16(String16("fuzz"))); break;
                    default: ASSERT_EQ(OK, p.writeStrongBinder(nullptr)); break;
                }
            }
            for (int w = 0; w < 6; w++) {
                // The chosen position may be the end, in which case the write appends. Elsewhere
                // it may be misaligned or over an entry, which is why the results below are
                // ignored.
                p.setDataPosition(pick(p.dataSize()));
                switch (pick(3)) {
                    case 0: (void)p.writeInt32(-1); break;
                    case 1: (void)p.writeInt64(-1); break;
                    case 2: (void)p.writeStrongBinder(local); break;
                    default: (void)p.writeString16(String16("xy")); break;
                }
            }
            // The count is read again here because the writes above may have appended further
            // binders.
            for (size_t i = 0; i < p.objectsCount(); i++) {
                size_t offset = 0;
                const flat_binder_object* obj = p.objectAt(i, &offset);
                ASSERT_NE(nullptr, obj);
                // Checked before the comparison, which would otherwise read past the data.
                ASSERT_LE(offset + sizeof(*obj), p.dataSize());
                ASSERT_EQ(0, memcmp(obj, p.data() + offset, sizeof(*obj)));
            }
            // The writes left the position at a random place; start the reads from the beginning.
            p.setDataPosition(0);
            readEverything(p, true);
        }
    }
    // Far fewer successes would mean the inputs no longer get past the first checks, and the
    // invariants above would hold without having been exercised.
    EXPECT_GT(stringsRead, 1000u);
    EXPECT_GT(objectsRead, 1000u);
    close(fd);
}

}  // namespace
}  // namespace android

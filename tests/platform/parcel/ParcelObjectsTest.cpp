// What a Parcel owns: descriptors (owned, not owned, duplicated, received),
// binder references, appendFrom's copies of both, and the transport's
// ipcAddObject.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include <binder/BpBinder.h>
#include <binder/ProcessState.h>

#include "ParcelTestSupport.h"

namespace android {
namespace {

using test::isOpen;
using test::objectBytesAt;
using test::openDescriptor;
using test::ProbeBinder;

// --- descriptors ---------------------------------------------------------------

TEST(ParcelDescriptors, OwnedClosedWithTheParcelNotOwnedLeftOpen) {
    // Two descriptors with opposite ownership go into the same Parcel, so the destructor has to
    // decide entry by entry and not for the Parcel as a whole.
    const int owned = openDescriptor();
    const int kept = openDescriptor();
    ASSERT_GE(owned, 0);
    ASSERT_GE(kept, 0);
    {
        Parcel p;
        ASSERT_EQ(OK, p.writeFileDescriptor(owned, true));
        ASSERT_EQ(OK, p.writeFileDescriptor(kept, false));
        p.setDataPosition(0);
        // A read hands out the Parcel's descriptor; it stays the Parcel's.
        EXPECT_EQ(owned, p.readFileDescriptor());
        EXPECT_EQ(kept, p.readFileDescriptor());
        // The Parcel still exists at this point, so reading has neither closed the descriptor nor
        // passed on the duty to close it.
        EXPECT_TRUE(isOpen(owned));
    }
    EXPECT_FALSE(isOpen(owned));
    EXPECT_TRUE(isOpen(kept));
    // Written without ownership, so closing it remains the test's job; owned is already closed and
    // must not be closed again.
    close(kept);
}

TEST(ParcelDescriptors, FreeDataAndTruncationCloseOwnedDescriptors) {
    const int first = openDescriptor();
    const int second = openDescriptor();
    Parcel p;
    ASSERT_EQ(OK, p.writeFileDescriptor(first, true));
    ASSERT_EQ(OK, p.writeFileDescriptor(second, true));
    // Each entry takes 24 bytes, so this keeps the first @0..24 and cuts the second @24..48. Only
    // the second descriptor may be closed.
    ASSERT_EQ(OK, p.setDataSize(24));
    EXPECT_TRUE(isOpen(first));
    EXPECT_FALSE(isOpen(second));
    p.freeData();
    EXPECT_FALSE(isOpen(first));
    EXPECT_FALSE(p.hasFileDescriptors());

    // setData replaces everything, objects included.
    const int third = openDescriptor();
    // The Parcel is usable again after freeData, and this entry becomes its only object.
    ASSERT_EQ(OK, p.writeFileDescriptor(third, true));
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_EQ(OK, p.setData(bytes, sizeof(bytes)));
    EXPECT_FALSE(isOpen(third));
    EXPECT_EQ(0u, p.objectsCount());
}

// Passing ownership takes effect even when the write fails, so a caller must not close the
// descriptor after an error. Closing it again could hit an unrelated descriptor that got the same
// number.
TEST(ParcelDescriptors, FailedOwningWriteClosesTheDescriptor) {
    const int fd = openDescriptor();
    Parcel p;
    ASSERT_EQ(OK, p.writeInt32(0));
    p.setDataPosition(2);  // objects need a multiple of 4
    EXPECT_EQ(BAD_VALUE, p.writeFileDescriptor(fd, true));
    EXPECT_FALSE(isOpen(fd));
    EXPECT_EQ(0u, p.objectsCount());
}

// The Parcel owns a duplicate while the caller keeps the original, so each side closes its own.
TEST(ParcelDescriptors, DupWriteOwnsACloseOnExecCopy) {
    const int fd = openDescriptor();
    // Declared outside the block so that its state can be checked once the Parcel is gone.
    int copy = -1;
    {
        Parcel p;
        ASSERT_EQ(OK, p.writeDupFileDescriptor(fd));
        // A cookie of 1 marks the descriptor as owned by the Parcel.
        EXPECT_EQ(1u, objectBytesAt(p, 0).cookie);
        p.setDataPosition(0);
        copy = p.readFileDescriptor();
        ASSERT_GE(copy, 0);
        EXPECT_NE(fd, copy);
        EXPECT_TRUE(fcntl(copy, F_GETFD) & FD_CLOEXEC);
        // This number is not open, so the duplication fails and the system error comes back
        // negated. A negative number, on the next line, gets BAD_VALUE instead.
        EXPECT_EQ(-EBADF, p.writeDupFileDescriptor(1 << 20));
        EXPECT_EQ(BAD_VALUE, p.writeDupFileDescriptor(-1));
    }
    EXPECT_FALSE(isOpen(copy));
    EXPECT_TRUE(isOpen(fd));
    close(fd);
}

// --- binder references ---------------------------------------------------------

TEST(ParcelReferences, ABinderLivesAsLongAsTheParcel) {
    std::atomic<bool> destroyed{false};
    sp<IBinder> binder = new ProbeBinder(&destroyed);
    // Held by pointer so that reset() below fixes the moment of destruction.
    auto parcel = std::make_unique<Parcel>();
    ASSERT_EQ(OK, parcel->writeStrongBinder(binder));
    // Used only for comparing addresses; a second sp would keep the binder alive and hide a
    // missing reference in the Parcel.
    IBinder* const raw = binder.get();
    binder.clear();
    EXPECT_FALSE(destroyed);

    parcel->setDataPosition(0);
    EXPECT_EQ(raw, parcel->readStrongBinder().get());
    EXPECT_FALSE(destroyed);  // the read's sp is gone again; the Parcel's stays
    parcel.reset();
    EXPECT_TRUE(destroyed);
}

TEST(ParcelReferences, FreeDataReleasesAndAReadKeepsItsOwn) {
    std::atomic<bool> destroyed{false};
    Parcel p;
    // The temporary sp ends with this statement, leaving the Parcel as the sole owner.
    ASSERT_EQ(OK, p.writeStrongBinder(new ProbeBinder(&destroyed)));
    p.setDataPosition(0);
    sp<IBinder> read = p.readStrongBinder();
    p.freeData();
    // The Parcel has dropped its reference, yet the sp obtained from the read holds one of its
    // own.
    EXPECT_FALSE(destroyed);
    read.clear();
    EXPECT_TRUE(destroyed);
}

// Derives straight from IBinder, so it is neither a BBinder nor a BpBinder and there is no entry
// type to describe it. The overrides exist only to make the class concrete.
class OddBinder : public IBinder {
public:
    const String16& getInterfaceDescriptor() const override { return mName; }
    bool isBinderAlive() const override { return true; }
    status_t pingBinder() override { return OK; }
    status_t transact(uint32_t, const Parcel&, Parcel*, uint32_t) override { return OK; }
    status_t linkToDeath(const sp<DeathRecipient>&, void*, uint32_t) override { return OK; }
    status_t unlinkToDeath(const wp<DeathRecipient>&, void*, uint32_t,
                           wp<DeathRecipient>*) override {
        return OK;
    }

private:
    // A member because getInterfaceDescriptor returns a reference, which has to outlive the call.
    const String16 mName;
};

TEST(ParcelReferences, ABinderThatIsNeitherLocalNorProxyIsRefused) {
    Parcel p;
    EXPECT_EQ(BAD_VALUE, p.writeStrongBinder(new OddBinder()));
    // The refusal must come before anything is stored, so neither bytes nor a table entry are left
    // behind.
    EXPECT_EQ(0u, p.dataSize());
    EXPECT_EQ(0u, p.objectsCount());
}

// --- appendFrom ------------------------------------------------------------------

TEST(ParcelAppend, CopiesBytesAndObjectsAtTheEnd) {
    std::atomic<bool> destroyed{false};
    const int owned = openDescriptor();
    const int kept = openDescriptor();
    auto source = std::make_unique<Parcel>();
    ASSERT_EQ(OK, source->writeInt32(11));                           // @0
    ASSERT_EQ(OK, source->writeStrongBinder(new ProbeBinder(&destroyed)));  // @4
    ASSERT_EQ(OK, source->writeFileDescriptor(owned, true));          // @28
    ASSERT_EQ(OK, source->writeFileDescriptor(kept, false));          // @52
    ASSERT_EQ(OK, source->writeInt32(22));                            // @76

    Parcel dest;
    ASSERT_EQ(OK, dest.writeInt32(5));
    ASSERT_EQ(OK, dest.writeInt32(6));
    dest.setDataPosition(0);  // appending goes to the end whatever the position
    // The range 4..80 holds the three entries and also the trailing int32. The destination already
    // has 8 bytes, so each offset shifts by 4: 4 becomes 8, 28 becomes 32 and 52 becomes 56.
    ASSERT_EQ(OK, dest.appendFrom(source.get(), 4, 76));  // the three objects
    EXPECT_EQ(8u + 76u, dest.dataSize());
    EXPECT_EQ(dest.dataSize(), dest.dataPosition());
    ASSERT_EQ(3u, dest.objectsCount());

    size_t offsets[3];
    // Offsets are relative to the destination's data; left as in the source they would point at
    // the wrong bytes.
    for (size_t i = 0; i < 3; i++) ASSERT_NE(nullptr, dest.objectAt(i, &offsets[i]));
    EXPECT_EQ(8u, offsets[0]);
    EXPECT_EQ(32u, offsets[1]);
    EXPECT_EQ(56u, offsets[2]);
    // Both descriptors are duplicated, and the copies are the destination's.
    const flat_binder_object ownedCopy = objectBytesAt(dest, 32);
    const flat_binder_object keptCopy = objectBytesAt(dest, 56);
    EXPECT_NE(static_cast<uint32_t>(owned), ownedCopy.handle);
    EXPECT_NE(static_cast<uint32_t>(kept), keptCopy.handle);
    // Both copies are marked as owned, although kept was not owned in the source: the duplicates
    // are new descriptors and nobody else would close them.
    EXPECT_EQ(1u, ownedCopy.cookie);
    EXPECT_EQ(1u, keptCopy.cookie);
    // The new descriptor number has to be in the data as well as in the object table.
    EXPECT_EQ(0, memcmp(dest.objectAt(1, nullptr), dest.data() + 32, sizeof(ownedCopy)));
    const int ownedDup = static_cast<int>(ownedCopy.handle);
    const int keptDup = static_cast<int>(keptCopy.handle);
    EXPECT_TRUE(fcntl(ownedDup, F_GETFD) & FD_CLOEXEC);

    // Destroying the source closes owned but not kept, and must leave the destination's duplicates
    // open.
    source.reset();
    EXPECT_FALSE(isOpen(owned));
    EXPECT_TRUE(isOpen(kept));
    EXPECT_TRUE(isOpen(ownedDup));
    EXPECT_FALSE(destroyed);  // the destination shares the reference

    // Reads everything back after the source is gone, so nothing in the destination may still
    // depend on it.
    dest.setDataPosition(0);
    EXPECT_EQ(5, dest.readInt32());
    EXPECT_EQ(6, dest.readInt32());
    EXPECT_NE(nullptr, dest.readStrongBinder().get());
    EXPECT_EQ(ownedDup, dest.readFileDescriptor());
    EXPECT_EQ(keptDup, dest.readFileDescriptor());

    dest.freeData();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(isOpen(ownedDup));
    EXPECT_FALSE(isOpen(keptDup));
    EXPECT_TRUE(isOpen(kept));
    close(kept);
}

// The range must lie inside the source and may not split an entry. A refused call leaves the
// destination as it was, with its 4 bytes and no objects.
TEST(ParcelAppend, BadRangesAppendNothing) {
    sp<ProbeBinder> local = new ProbeBinder();
    Parcel source;
    ASSERT_EQ(OK, source.writeInt32(1));
    ASSERT_EQ(OK, source.writeStrongBinder(local));  // @4..28
    ASSERT_EQ(OK, source.writeInt32(2));             // size 32

    struct Case {
        const char* name;
        size_t start;
        size_t len;
        status_t status;
    };
    // In the wrapping cases start + len overflows to a small number: 4 plus the maximum gives 3,
    // and the maximum plus 2 gives 1. A check on the plain sum would accept both. The range 8..32
    // starts inside the entry @4..28, 0..20 ends inside it, and 8..12 lies wholly within it.
    const Case cases[] = {
            {"start past the end", 33, 0, BAD_VALUE},
            {"length past the end", 8, 25, BAD_VALUE},
            {"length that wraps", 4, std::numeric_limits<size_t>::max(), BAD_VALUE},
            {"start that wraps", std::numeric_limits<size_t>::max(), 2, BAD_VALUE},
            {"cuts the entry's head", 8, 24, BAD_VALUE},
            {"cuts the entry's tail", 0, 20, BAD_VALUE},
            {"inside the entry", 8, 4, BAD_VALUE},
            {"plain bytes before the entry", 0, 4, OK},
            {"plain bytes after the entry", 28, 4, OK},
            {"empty range at the end", 32, 0, OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel dest;
        ASSERT_EQ(OK, dest.writeInt32(9));
        EXPECT_EQ(c.status, dest.appendFrom(&source, c.start, c.len));
        EXPECT_EQ(0u, dest.objectsCount());
        // The destination started with one int32, so success gives 4 + len bytes and a refusal
        // leaves 4.
        EXPECT_EQ(c.status == OK ? 4 + c.len : 4u, dest.dataSize());
    }
    Parcel dest;
    EXPECT_EQ(BAD_VALUE, dest.appendFrom(nullptr, 0, 0));

    // An entry that would land at an offset that is not a multiple of 4.
    ASSERT_EQ(OK, dest.setDataSize(2));
    EXPECT_EQ(BAD_VALUE, dest.appendFrom(&source, 4, 24));
    EXPECT_EQ(2u, dest.dataSize());
}

TEST(ParcelAppend, FromItself) {
    sp<ProbeBinder> local = new ProbeBinder();
    const int fd = openDescriptor();
    Parcel p;
    ASSERT_EQ(OK, p.writeStrongBinder(local));
    ASSERT_EQ(OK, p.writeFileDescriptor(fd, true));
    ASSERT_EQ(OK, p.writeInt32(3));
    for (int i = 0; i < 5; i++) {  // grows each time: the source moves
        // The 52 bytes are two entries of 24 and an int32 of 4. Source and destination share one
        // buffer, so a pointer into the source taken before the buffer grows could be stale
        // afterwards.
        ASSERT_EQ(OK, p.appendFrom(&p, 0, 52));
    }
    EXPECT_EQ(52u * 6, p.dataSize());
    EXPECT_EQ(12u, p.objectsCount());
    // Start of the sixth and last copy, at 260.
    p.setDataPosition(52 * 5);
    EXPECT_EQ(local.get(), p.readStrongBinder().get());
    const int last = p.readFileDescriptor();
    EXPECT_GE(last, 0);
    // Each copy got its own duplicate. The Parcel owns them and fd too, so the test closes none of
    // them.
    EXPECT_NE(fd, last);
    EXPECT_EQ(3, p.readInt32());
}

// --- ipcAddObject ------------------------------------------------------------------

flat_binder_object entry(uint32_t type) {
    flat_binder_object obj;
    memset(&obj, 0, sizeof(obj));
    obj.hdr.type = type;
    obj.flags = 0x17f;
    return obj;
}

// Stores bare addresses and takes no reference, so the caller has to keep the binder alive while
// the entry is in use.
flat_binder_object localEntry(BBinder* local) {
    flat_binder_object obj = entry(BINDER_TYPE_BINDER);
    obj.binder = reinterpret_cast<uintptr_t>(local->getWeakRefs());
    obj.cookie = reinterpret_cast<uintptr_t>(local);
    return obj;
}

TEST(ParcelIpcAddObject, RecordsWellFormedEntries) {
    std::atomic<bool> destroyed{false};
    sp<ProbeBinder> local = new ProbeBinder(&destroyed);
    const int fd = openDescriptor();
    sp<IBinder> proxy = ProcessState::self()->getStrongProxyForHandle(0);
    ASSERT_NE(nullptr, proxy.get());

    auto p = std::make_unique<Parcel>();
    // The space has to exist first, since ipcAddObject refuses an entry that runs past the end.
    // The 100 bytes hold entries @0, @24, @48 and @76, with a 4-byte gap @72.
    ASSERT_EQ(OK, p->setDataSize(4 * 24 + 4));
    flat_binder_object forgedBinderField = localEntry(local.get());
    forgedBinderField.binder = 0xdead;  // stored as writeStrongBinder writes it
    // The binder passed alongside vouches for the cookie; the address in the entry alone is not
    // accepted.
    ASSERT_EQ(OK, p->ipcAddObject(0, forgedBinderField, local));
    ASSERT_EQ(OK, p->ipcAddObject(24, entry(BINDER_TYPE_BINDER)));
    flat_binder_object handle = entry(BINDER_TYPE_HANDLE);
    handle.handle = 0;
    // No proxy is passed with the handle, yet the read below returns the same proxy that
    // ProcessState gives for handle 0.
    ASSERT_EQ(OK, p->ipcAddObject(48, handle));
    flat_binder_object fdEntry = entry(BINDER_TYPE_FD);
    fdEntry.handle = static_cast<uint32_t>(fd);
    ASSERT_EQ(OK, p->ipcAddObject(76, fdEntry));  // past a 4-byte gap
    ASSERT_EQ(4u, p->objectsCount());

    // The 0xdead from the input is gone: the field is filled in from the real binder.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(local->getWeakRefs()), objectBytesAt(*p, 0).binder);
    // The entry came in with cookie 0 and is stored with 1, so the Parcel owns the descriptor it
    // received.
    EXPECT_EQ(1u, objectBytesAt(*p, 76).cookie);
    p->setDataPosition(0);
    EXPECT_EQ(local.get(), p->readStrongBinder().get());
    // Starts non-null to show that reading a null entry is a success that clears the output. It
    // also drops this extra reference, which the check after local.clear() relies on.
    sp<IBinder> null = local;
    EXPECT_EQ(OK, p->readStrongBinder(&null));
    EXPECT_EQ(nullptr, null.get());
    EXPECT_EQ(proxy.get(), p->readStrongBinder().get());
    // Steps over the gap @72..76, which setDataSize left as zeros, to reach the entry @76.
    EXPECT_EQ(0, p->readInt32());
    EXPECT_EQ(fd, p->readFileDescriptor());

    local.clear();
    EXPECT_FALSE(destroyed);
    p.reset();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(isOpen(fd));
}

// Each case breaks one rule against a Parcel that already has an entry @0..24.
TEST(ParcelIpcAddObject, RefusesMalformedEntries) {
    sp<ProbeBinder> local = new ProbeBinder();
    sp<ProbeBinder> other = new ProbeBinder();
    sp<IBinder> proxy = ProcessState::self()->getStrongProxyForHandle(0);
    flat_binder_object weak = entry(BINDER_TYPE_WEAK_BINDER);
    flat_binder_object nullWithField = entry(BINDER_TYPE_BINDER);
    nullWithField.binder = 0x1000;
    flat_binder_object wrongHandle = entry(BINDER_TYPE_HANDLE);
    // The proxy passed with this entry belongs to handle 0, so handle and binder disagree.
    wrongHandle.handle = 7;
    flat_binder_object negativeFd = entry(BINDER_TYPE_FD);
    // handle is unsigned; the cast stores the bit pattern that reads back as -1.
    negativeFd.handle = static_cast<uint32_t>(-1);

    struct Case {
        const char* name;
        size_t offset;
        flat_binder_object obj;
        sp<IBinder> binder;
    };
    // Offset 24 is the first free place and fits, so cases there fail on their contents alone.
    // Offset 26 would end at 50 and fails only on alignment, while 40 would end at 64, past 56.
    // The maximum minus 3 is a multiple of 4, and adding 24 wraps it to 20, so a check on the sum
    // alone would let it through.
    const Case cases[] = {
            {"offset not a multiple of 4", 26, localEntry(local.get()), local},
            {"entry past the end", 40, localEntry(local.get()), local},
            {"offset that wraps", std::numeric_limits<size_t>::max() - 3, localEntry(local.get()),
             local},
            {"before the last entry", 0, localEntry(local.get()), local},
            {"overlapping the last entry", 20, localEntry(local.get()), local},
            {"cookie without a binder (from bytes)", 24, localEntry(local.get()), nullptr},
            {"cookie naming another binder", 24, localEntry(local.get()), other},
            {"cookie naming a proxy", 24, localEntry(local.get()), proxy},
            {"null entry with a binder field", 24, nullWithField, nullptr},
            {"null entry with a binder", 24, entry(BINDER_TYPE_BINDER), local},
            {"handle with another handle's proxy", 24, wrongHandle, proxy},
            {"handle with a local binder", 24, entry(BINDER_TYPE_HANDLE), local},
            {"weak binder", 24, weak, nullptr},
            {"unknown type", 24, entry(0x12345678), nullptr},
            {"negative descriptor", 24, negativeFd, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p;
        // Room for two entries and 8 spare bytes, so a valid second entry would fit.
        ASSERT_EQ(OK, p.setDataSize(56));
        ASSERT_EQ(OK, p.ipcAddObject(0, localEntry(local.get()), local));
        const std::vector<uint8_t> before = test::bytesOf(p);
        EXPECT_EQ(BAD_VALUE, p.ipcAddObject(c.offset, c.obj, c.binder));
        EXPECT_EQ(1u, p.objectsCount());
        // Refusal has to happen before the entry's bytes are copied into the data.
        EXPECT_EQ(before, test::bytesOf(p));
    }

    // A refused FD entry's descriptor is closed all the same.
    const int fd = openDescriptor();
    flat_binder_object fdEntry = entry(BINDER_TYPE_FD);
    fdEntry.handle = static_cast<uint32_t>(fd);
    Parcel p;
    ASSERT_EQ(OK, p.setDataSize(24));
    // An entry @4 would end at 28, past the 24 bytes. The call takes over the descriptor even so,
    // as an owning writeFileDescriptor does, and a caller must not close it afterwards.
    EXPECT_EQ(BAD_VALUE, p.ipcAddObject(4, fdEntry));
    EXPECT_FALSE(isOpen(fd));
}

}  // namespace
}  // namespace android

/*
 * Builds the random parcels of the storm and predicts what must become of them. A request starts
 * with writeRandomToken, goes on with writeNearly or writeFragments, and ends with finishParcel,
 * which may cut or grow it. Only then do transportVerdict and hasToken give the right answer,
 * because they read the finished parcel instead of remembering what was written. All randomness
 * comes from the caller's Rng, so the same seed and the same choice of writers make the same
 * choices again.
 */
#include "RandomParcel.h"

#include <string.h>

#include <algorithm>
#include <string>

#include <binder/BinderDriver.h>

namespace android {
namespace robustness {

namespace {

// Both ways pass the length along with the pointer, so a zero unit inside the string does not end
// it.
std::u16string units(const String16& s) { return std::u16string(s.c_str(), s.size()); }

String16 fromUnits(const std::u16string& u) { return String16(u.data(), u.size()); }

// Units a decoder may trip over: surrogates alone, the non-characters, 0.
char16_t randomUnit(Rng& rng) {
    static const char16_t kEdges[] = {0, u'a', u'.', 0xd800, 0xdc00, 0xdbff, 0xfffe, 0xffff, 0x7f};
    if (rng.percent(30)) return kEdges[rng.below(sizeof(kEdges) / sizeof(kEdges[0]))];
    return static_cast<char16_t>(rng.next());
}

String16 randomString(Rng& rng) {
    // Between 0 and 40 units, the empty string included.
    std::u16string u(rng.below(41), u'\0');
    for (char16_t& c : u) c = randomUnit(rng);
    return fromUnits(u);
}

// A String16 whose length word does not match what follows: negative,
// far too long, or one more than the units present (so the terminator is
// missing), with some units after it.
void writeBadString16(Rng& rng, Parcel* p) {
    // -2 and not -1, because -1 is how a null String16 is written and would be valid.
    static const int32_t kCounts[] = {-2, INT32_MIN, INT32_MAX, 0x3fffffff, 0x20000, 1000};
    const uint32_t present = rng.below(12);
    // The mild lie, kept in 40 of 100 cases: 3 units present are announced as 4.
    int32_t count = static_cast<int32_t>(present) + 1;
    if (rng.percent(60)) count = kCounts[rng.below(sizeof(kCounts) / sizeof(kCounts[0]))];
    p->writeInt32(count);
    std::u16string body(present, u'x');
    for (char16_t& c : body) c = randomUnit(rng);
    if (!body.empty()) body.back() = u'z';  // never the terminator by chance
    p->write(body.data(), body.size() * sizeof(char16_t));
}

// 24 plain bytes that look like an object entry, naming real addresses,
// handles and descriptors: a reader must never take them for an object.
void writeRawEntry(Rng& rng, const Materials& m, Parcel* p) {
    static const uint32_t kTypes[] = {BINDER_TYPE_BINDER, BINDER_TYPE_WEAK_BINDER,
                                      BINDER_TYPE_HANDLE, BINDER_TYPE_WEAK_HANDLE,
                                      BINDER_TYPE_FD,     BINDER_TYPE_FDA,
                                      BINDER_TYPE_PTR};
    flat_binder_object obj;
    // Clears the whole entry, so that no stray stack bytes reach the parcel and a seed gives the
    // same bytes again.
    memset(&obj, 0, sizeof(obj));
    obj.hdr.type = rng.percent(85) ? kTypes[rng.below(sizeof(kTypes) / sizeof(kTypes[0]))]
                                   : static_cast<uint32_t>(rng.next());
    obj.flags = rng.percent(50) ? (0x7f | FLAT_BINDER_FLAG_ACCEPTS_FDS)
                                : static_cast<uint32_t>(rng.next());
    const uint64_t address = m.addresses.empty() ? rng.next() : rng.pick(m.addresses);
    switch (obj.hdr.type) {
        case BINDER_TYPE_HANDLE:
        case BINDER_TYPE_WEAK_HANDLE:
            obj.handle = rng.below(64);
            obj.cookie = rng.percent(50) ? 0 : address;
            break;
        case BINDER_TYPE_FD:
            obj.handle = m.openFds.empty() ? rng.below(64)
                                           : static_cast<uint32_t>(rng.pick(m.openFds));
            obj.cookie = rng.below(2);
            break;
        default:
            obj.binder = rng.percent(70) ? address : rng.next();
            obj.cookie = rng.percent(70) ? (m.addresses.empty() ? 0 : rng.pick(m.addresses))
                                         : rng.next();
            break;
    }
    // Written as plain data, so the parcel does not list it among its objects. That is the whole
    // difference from a real entry.
    p->write(&obj, sizeof(obj));
}

void writeRandomBytes(Rng& rng, Parcel* p) {
    // At least one byte, at most 64; lengths that are not a multiple of 4 are padded by the
    // parcel.
    std::vector<uint8_t> bytes(1 + rng.below(64));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.next());
    p->write(bytes.data(), bytes.size());
}

void writeBinder(Rng& rng, const Materials& m, Parcel* p) {
    const uint32_t choice = rng.below(10);
    // Null for 2 draws in 10, a held binder for 5 and a new local one for 3. When neither source
    // exists null is all that is left, which also means that the last branch is reached only with
    // a non-empty list.
    if (choice < 2 || (m.binders.empty() && !m.makeLocal)) {
        p->writeStrongBinder(nullptr);
    } else if (choice < 7 && !m.binders.empty()) {
        p->writeStrongBinder(rng.pick(m.binders));
    } else if (m.makeLocal) {
        p->writeStrongBinder(m.makeLocal());
    } else {
        p->writeStrongBinder(rng.pick(m.binders));
    }
}

void writeFd(Rng& rng, const Materials& m, Parcel* p, bool open) {
    if (open && !m.openFds.empty()) {
        const int fd = rng.pick(m.openFds);
        // Without ownership the parcel leaves the descriptor open when it goes, as the list in `m`
        // needs. The other way gives the parcel a duplicate that it must close itself.
        if (rng.percent(70)) {
            p->writeFileDescriptor(fd, false);
        } else {
            p->writeDupFileDescriptor(fd);
        }
    } else if (!m.closedFds.empty()) {
        // A closed descriptor cannot be duplicated, so its bare number is written. With no closed
        // ones to pick from, nothing is written at all.
        p->writeFileDescriptor(rng.pick(m.closedFds), false);
    }
}

}  // namespace

// Half of the draws, 0 to 5, write the right token. The choice is not reported back, because later
// truncation may still spoil it; hasToken decides on the finished parcel.
void writeRandomToken(Rng& rng, const String16& descriptor, const Materials& m, Parcel* p) {
    const int32_t header = rng.percent(80) ? Parcel::STRICT_MODE_PENALTY_GATHER : rng.int32();
    switch (rng.below(12)) {
        case 0: case 1: case 2: case 3: case 4:
            p->writeInterfaceToken(descriptor);
            break;
        case 5:  // the strict-mode word is not checked: any value will do
            p->writeInt32(header);
            p->writeString16(descriptor);
            break;
        case 6:  // no token at all
            break;
        case 7: {  // another interface's
            String16 other =
                    m.strings.empty() ? String16("android.os.IOther") : rng.pick(m.strings);
            // The list holds real descriptors and may give the right one, which would make this
            // case a valid token.
            if (other == descriptor) other = String16("android.os.IOther");
            p->writeInt32(header);
            p->writeString16(other);
            break;
        }
        case 8: {  // one unit off
            std::u16string u = units(descriptor);
            switch (rng.below(3)) {
                case 0: if (!u.empty()) u.pop_back(); break;
                case 1: u.push_back(u'x'); break;
                default:
                    // Flips a single bit, which turns a letter into its other case: 'a' (0x61)
                    // becomes 'A' (0x41). The length stays right, so only a comparison of the
                    // units finds it.
                    if (!u.empty()) u[rng.below(static_cast<uint32_t>(u.size()))] ^= 0x20;
                    break;
            }
            p->writeInt32(header);
            p->writeString16(fromUnits(u));
            break;
        }
        case 9:
            p->writeInt32(header);
            p->writeNullString16();
            break;
        case 10:  // cut short: the header alone, or the length without its units
            p->writeInt32(header);
            if (rng.percent(50)) p->writeInt32(static_cast<int32_t>(descriptor.size()));
            break;
        default: {  // the right units under a wrong length
            p->writeInt32(header);
            // Between 1 and 4 units too long, so the reader runs into whatever is written after
            // the token.
            p->writeInt32(static_cast<int32_t>(descriptor.size()) + 1 + rng.below(4));
            const std::u16string u = units(descriptor);
            p->write(u.data(), u.size() * sizeof(char16_t));
            break;
        }
    }
}

void writeFragment(Rng& rng, const Materials& m, Parcel* p) {
    switch (rng.below(16)) {
        case 0: case 1: p->writeInt32(rng.int32()); break;
        case 2: p->writeInt64(rng.int64()); break;
        case 3:
            if (!m.strings.empty()) {
                p->writeString16(rng.pick(m.strings));
                break;
            }
            [[fallthrough]];
        case 4: p->writeString16(randomString(rng)); break;
        case 5: p->writeNullString16(); break;
        case 6: writeBadString16(rng, p); break;
        case 7: writeFd(rng, m, p, true); break;
        case 8: writeFd(rng, m, p, !rng.percent(25)); break;
        case 9: p->writeStrongBinder(nullptr); break;
        case 10: case 11: writeBinder(rng, m, p); break;
        case 12: writeRawEntry(rng, m, p); break;
        case 13: writeRandomBytes(rng, p); break;
        case 14:
            // Two stray bytes: what follows is no longer 4-aligned, so object
            // writes after it fail and plain values read shifted.
            p->setDataSize(p->dataSize() + 2);
            // Writes go to the data position, not to the end, so it has to follow the new size.
            p->setDataPosition(p->dataSize());
            break;
        default: {  // a burst of objects
            const uint32_t n = 4 + rng.below(21);
            for (uint32_t i = 0; i < n; ++i) {
                if (rng.percent(50)) {
                    // Far fewer closed descriptors than in the single case above: one is enough
                    // for the transport to refuse the whole request, and a burst has up to 24
                    // objects.
                    writeFd(rng, m, p, !rng.percent(2));
                } else {
                    writeBinder(rng, m, p);
                }
            }
            break;
        }
    }
}

void writeField(Rng& rng, Field field, const Materials& m, Parcel* p) {
    switch (field) {
        case Field::kInt32: p->writeInt32(rng.int32()); break;
        case Field::kInt64: p->writeInt64(rng.int64()); break;
        case Field::kString16:
            // With strings at hand this gives 70 in 100 known ones, 24 random ones and 6 malformed
            // ones.
            if (rng.percent(70) && !m.strings.empty()) {
                p->writeString16(rng.pick(m.strings));
            } else if (rng.percent(80)) {
                p->writeString16(randomString(rng));
            } else {
                writeBadString16(rng, p);
            }
            break;
        case Field::kFd: writeFd(rng, m, p, !rng.percent(4)); break;
        case Field::kBinder: writeBinder(rng, m, p); break;
    }
}

void writeNearly(Rng& rng, const Signature& signature, const Materials& m, Parcel* p) {
    for (Field field : signature) {
        // One roll decides for each field: 8 in 100 are dropped, 8 replaced, 5 doubled and 79
        // written as expected. Three fields thus come out untouched in about half of the requests
        // (0.79 cubed is 0.49).
        const uint32_t roll = rng.below(100);
        if (roll < 8) continue;  // dropped
        if (roll < 16) {
            writeFragment(rng, m, p);
            continue;
        }
        writeField(rng, field, m, p);
        if (roll < 21) writeField(rng, field, m, p);  // doubled
    }
    // Up to two extra fragments follow, so a stub also meets data it did not ask for.
    writeFragments(rng, m, p, 2);
}

void writeFragments(Rng& rng, const Materials& m, Parcel* p, uint32_t maxFragments) {
    const uint32_t n = rng.below(maxFragments + 1);
    for (uint32_t i = 0; i < n; ++i) writeFragment(rng, m, p);
}

void finishParcel(Rng& rng, Parcel* p) {
    if (rng.percent(7)) {
        // Any length from 0 to the full size, so the cut can fall inside the token, a value or an
        // object.
        p->setDataSize(rng.below(static_cast<uint32_t>(p->dataSize()) + 1));
    } else if (rng.below(1000) < 4) {
        const size_t limit = BinderDriver::kTransactionLimit;
        // Aims at both sides of the limit: 4 bytes over is refused, while the limit itself and 4,
        // 8 or 12 bytes below it must pass. This stays rare because each such parcel is as large
        // as a transaction can be.
        p->setDataSize(rng.percent(50) ? limit + 4 : limit - 4 * rng.below(4));
    }
    p->setDataPosition(0);
}

status_t transportVerdict(const Parcel& p, const Materials& m) {
    // The size is judged first, so a parcel that is too large and also holds a closed descriptor
    // gets FAILED_TRANSACTION. Exactly the limit is still allowed.
    if (p.dataSize() > BinderDriver::kTransactionLimit) return FAILED_TRANSACTION;
    // Walks the recorded objects until objectAt gives null. The look-alike bytes of writeRawEntry
    // are not among them and so do not count.
    for (size_t i = 0; const flat_binder_object* obj = p.objectAt(i, nullptr); ++i) {
        if (obj->hdr.type != BINDER_TYPE_FD) continue;
        const int fd = static_cast<int>(obj->handle);
        if (std::find(m.closedFds.begin(), m.closedFds.end(), fd) != m.closedFds.end()) {
            return BAD_VALUE;
        }
    }
    return OK;
}

bool hasToken(const Parcel& p, const String16& descriptor) {
    // Reads from the start and rewinds again afterwards, so the parcel can be sent as if it had
    // not been read.
    p.setDataPosition(0);
    const bool ok = p.enforceInterface(descriptor);
    p.setDataPosition(0);
    return ok;
}

}  // namespace robustness
}  // namespace android

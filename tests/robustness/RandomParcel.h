// Random Parcels as a hostile or broken peer writes them: interface tokens
// right and wrong, int32/int64/String16 fragments (null, over-long,
// unterminated), truncations, descriptors that are open and numbers that
// are not, binders (null, local objects, proxies, dead proxies), plain bytes
// laid out like flat_binder_object entries (which must never be taken for
// objects) and requests over the transaction limit. A fragment a Parcel
// refuses to write is simply not written, as a peer's would be.
//
// The writer owns nothing it is given: the descriptors and binders of
// Materials stay the caller's and must outlive the Parcels written. Any
// thread; write in the simulated process that is to send the Parcel, since
// a local binder belongs to the process it first leaves.
#ifndef MC_TESTS_ROBUSTNESS_RANDOM_PARCEL_H
#define MC_TESTS_ROBUSTNESS_RANDOM_PARCEL_H

#include <stdint.h>

#include <functional>
#include <map>
#include <vector>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/String16.h>

#include "Rng.h"

namespace android {
namespace robustness {

// What the fragments may refer to.
struct Materials {
    std::vector<int> openFds;    // open for as long as the Parcels are
    std::vector<int> closedFds;  // numbers that can never be open
    std::vector<sp<IBinder>> binders;  // local objects and proxies (no null)
    // Makes a new local object of the writing process (the caller tracks it).
    std::function<sp<IBinder>()> makeLocal;
    std::vector<String16> strings;    // interface descriptors and names
    std::vector<uint64_t> addresses;  // real object addresses for raw entries
};

// The field types of a request, for writing one that is nearly right.
enum class Field { kInt32, kInt64, kString16, kFd, kBinder };
using Signature = std::vector<Field>;
// The request layout of each code of an interface; codes not listed carry
// nothing after the token.
using Signatures = std::map<uint32_t, Signature>;

// The token at the start of a request: right about half the time, else
// missing, another interface's, one unit off, null, cut short or garbled.
void writeRandomToken(Rng& rng, const String16& descriptor, const Materials& m, Parcel* p);

// One random fragment at the end of `p`.
void writeFragment(Rng& rng, const Materials& m, Parcel* p);
// One field of the given type, usually well formed.
void writeField(Rng& rng, Field field, const Materials& m, Parcel* p);
// `signature` with each field now and then dropped, doubled or replaced by
// a random fragment, then a short random tail.
void writeNearly(Rng& rng, const Signature& signature, const Materials& m, Parcel* p);
// Up to `maxFragments` random fragments.
void writeFragments(Rng& rng, const Materials& m, Parcel* p, uint32_t maxFragments);

// Now and then cuts `p` short (objects cut release), or pads it to just
// under or just over the transaction limit.
void finishParcel(Rng& rng, Parcel* p);

// What the transport answers before any receiver sees `p`: OK,
// FAILED_TRANSACTION over the size limit, BAD_VALUE for a descriptor entry
// that names one of m.closedFds.
status_t transportVerdict(const Parcel& p, const Materials& m);

// Whether `p` starts with a well-formed token naming `descriptor`, as a stub
// reads it. Leaves the position at 0.
bool hasToken(const Parcel& p, const String16& descriptor);

}  // namespace robustness
}  // namespace android

#endif  // MC_TESTS_ROBUSTNESS_RANDOM_PARCEL_H

// What this process must find true of any heap or frame a peer handed it,
// however the peer lied: a heap is either unmapped (size 0) or mapped over
// bytes its descriptor really has, and writable unless it says READ_ONLY; a
// frame's pointer is either null (size 0) or inside its heap's mapping. The
// checks touch the bytes, so a mapping that is not what it claims faults in
// the check rather than passing it.
//
// For the test thread; gtest failures name what did not hold.
#ifndef MC_TESTS_ROBUSTNESS_MEMORY_SANITY_H
#define MC_TESTS_ROBUSTNESS_MEMORY_SANITY_H

#include <stdint.h>

#include <binder/IMemory.h>

namespace android {
namespace robustness {

// How many of each outcome the checks saw, to tell that a storm reached
// the paths where a lie could do harm.
struct Seen {
    uint64_t heapsMapped = 0;
    uint64_t framesInside = 0;
    uint64_t framesNull = 0;
};

void checkHeap(const sp<IMemoryHeap>& heap, Seen* seen);
// Checks the frame's heap too.
void checkFrame(const sp<IMemory>& frame, Seen* seen);

}  // namespace robustness
}  // namespace android

#endif  // MC_TESTS_ROBUSTNESS_MEMORY_SANITY_H

// Rng: the storm's source of randomness, a SplitMix64 generator with the
// few draws the storm needs. Written out rather than taken from <random>,
// whose distributions differ between standard libraries, so that a seed
// names the same request on every toolchain and a failure can be replayed.
//
// A value type owned by its user; one thread at a time.
#ifndef MC_TESTS_ROBUSTNESS_RNG_H
#define MC_TESTS_ROBUSTNESS_RNG_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace android {
namespace robustness {

class Rng {
public:
    explicit Rng(uint64_t seed) : mState(seed) {}

    uint64_t next() {
        uint64_t z = (mState += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform enough in [0, n); 0 when n is 0.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
    // True `pct` times in a hundred.
    bool percent(uint32_t pct) { return below(100) < pct; }

    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[below(static_cast<uint32_t>(items.size()))];
    }

    // Mostly the values that break arithmetic and bounds checks, sometimes
    // anything.
    int32_t int32() {
        static const int32_t kEdges[] = {0, 1, -1, 2, 3, 4, 7, 8, 16, 100, 200, 4096,
                                         INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1,
                                         0x7fff, 0xffff, 0x10000, -4096};
        if (percent(60)) return kEdges[below(sizeof(kEdges) / sizeof(kEdges[0]))];
        return static_cast<int32_t>(next());
    }
    int64_t int64() {
        static const int64_t kEdges[] = {0, 1, -1, 4096, INT64_MAX, INT64_MIN,
                                         INT64_MAX - 1, int64_t(1) << 32, -(int64_t(1) << 32),
                                         int64_t(INT32_MAX) + 1};
        if (percent(60)) return kEdges[below(sizeof(kEdges) / sizeof(kEdges[0]))];
        return static_cast<int64_t>(next());
    }

    // A seed for item `index` of stream `stream`: each request gets its own
    // generator, so one can be rebuilt alone from the numbers a failure
    // prints.
    static uint64_t seedFor(uint64_t stream, uint64_t index) {
        Rng mix(stream * 0x100000001b3ull ^ (index + 0x5bd1e995u));
        return mix.next();
    }

private:
    uint64_t mState;
};

}  // namespace robustness
}  // namespace android

#endif  // MC_TESTS_ROBUSTNESS_RNG_H

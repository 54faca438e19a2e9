// The reference counts behind RefBase, sp and wp.
//
// The count block holds:
//  - mStrong: strong references. Starts at INITIAL_STRONG_VALUE so the first
//    increment is recognisable; the thread that makes it subtracts the
//    sentinel and calls onFirstRef. Once it has dropped to zero it only grows
//    again for a weak-lifetime object (attemptIncStrong never increments a
//    zero count of a strong-lifetime object, so nothing being destroyed comes
//    back).
//  - mWeak: weak references, one of them held by every strong reference, plus
//    the OBJECT_DESTROYED bit that ~RefBase sets. Keeping both in one word
//    makes "who frees the block" a single atomic decision: whoever leaves the
//    word at exactly OBJECT_DESTROYED (~RefBase with no weak references left,
//    or the last decWeak after the object has gone).
//  - mFlags: the object's lifetime mode.
#define LOG_TAG "RefBase"

#include <utils/RefBase.h>

#include <log/log.h>

#include <atomic>

namespace android {

namespace {

constexpr int32_t INITIAL_STRONG_VALUE = 1 << 28;
constexpr int32_t OBJECT_DESTROYED = 1 << 30;
constexpr int32_t WEAK_COUNT_MASK = OBJECT_DESTROYED - 1;

}  // namespace

class RefBase::weakref_impl : public RefBase::weakref_type {
public:
    explicit weakref_impl(RefBase* base) : mBase(base) {}

    // Atomic, shared by every thread holding a reference.
    std::atomic<int32_t> mStrong{INITIAL_STRONG_VALUE};
    std::atomic<int32_t> mWeak{0};
    std::atomic<int32_t> mFlags{OBJECT_LIFETIME_STRONG};

    // Constant after construction. Dangling once OBJECT_DESTROYED is set.
    RefBase* const mBase;

    bool lifetimeIsWeak() const {
        return (mFlags.load(std::memory_order_relaxed) & OBJECT_LIFETIME_MASK) ==
               OBJECT_LIFETIME_WEAK;
    }

    // Adds one strong reference to a count known to be usable; previous value.
    int32_t addStrong() { return mStrong.fetch_add(1, std::memory_order_relaxed); }

    // Completes a strong increment whose previous value was previous.
    void finishIncStrong(int32_t previous) {
        if (previous != INITIAL_STRONG_VALUE) return;
        mStrong.fetch_sub(INITIAL_STRONG_VALUE, std::memory_order_relaxed);
        mBase->onFirstRef();
    }
};

RefBase::RefBase() : mRefs(new weakref_impl(this)) {}

RefBase::~RefBase() {
    weakref_impl* const refs = mRefs;
    const int32_t strong = refs->mStrong.load(std::memory_order_relaxed);
    LOG_ALWAYS_FATAL_IF(strong != 0 && strong != INITIAL_STRONG_VALUE,
                        "RefBase %p destroyed with %d strong references", static_cast<const void*>(this), strong);
    const int32_t previous = refs->mWeak.fetch_or(OBJECT_DESTROYED, std::memory_order_acq_rel);
    if ((previous & WEAK_COUNT_MASK) == 0) delete refs;
}

void RefBase::incStrong(const void* id) const {
    weakref_impl* const refs = mRefs;
    refs->incWeak(id);
    refs->finishIncStrong(refs->addStrong());
}

void RefBase::forceIncStrong(const void* id) const {
    // The same operation: a zero count of a weak-lifetime object may grow
    // again, and the first reference is still recognised by the sentinel.
    incStrong(id);
}

void RefBase::decStrong(const void* id) const {
    weakref_impl* const refs = mRefs;
    const int32_t previous = refs->mStrong.fetch_sub(1, std::memory_order_acq_rel);
    LOG_ALWAYS_FATAL_IF(previous <= 0 || previous == INITIAL_STRONG_VALUE,
                        "decStrong() on %p without a strong reference", static_cast<const void*>(this));
    if (previous == 1) {
        RefBase* const base = refs->mBase;
        base->onLastStrongRef(id);
        if (!refs->lifetimeIsWeak()) delete base;
    }
    // The weak reference every strong one holds; refs outlives the object
    // until here.
    refs->decWeak(id);
}

int32_t RefBase::getStrongCount() const {
    const int32_t count = mRefs->mStrong.load(std::memory_order_relaxed);
    return count >= INITIAL_STRONG_VALUE ? count - INITIAL_STRONG_VALUE : count;
}

RefBase::weakref_type* RefBase::createWeak(const void* id) const {
    mRefs->incWeak(id);
    return mRefs;
}

RefBase::weakref_type* RefBase::getWeakRefs() const {
    return mRefs;
}

void RefBase::extendObjectLifetime(int32_t mode) {
    mRefs->mFlags.fetch_or(mode & OBJECT_LIFETIME_MASK, std::memory_order_relaxed);
}

void RefBase::onFirstRef() {}

void RefBase::onLastStrongRef(const void* /*id*/) {}

bool RefBase::onIncStrongAttempted(uint32_t flags, const void* /*id*/) {
    return (flags & FIRST_INC_STRONG) != 0;
}

void RefBase::onLastWeakRef(const void* /*id*/) {}

RefBase* RefBase::weakref_type::refBase() const {
    return static_cast<const weakref_impl*>(this)->mBase;
}

void RefBase::weakref_type::incWeak(const void* /*id*/) {
    static_cast<weakref_impl*>(this)->mWeak.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::weakref_type::decWeak(const void* id) {
    weakref_impl* const impl = static_cast<weakref_impl*>(this);
    const int32_t previous = impl->mWeak.fetch_sub(1, std::memory_order_acq_rel);
    LOG_ALWAYS_FATAL_IF((previous & WEAK_COUNT_MASK) == 0,
                        "decWeak() on %p without a weak reference", static_cast<const void*>(this));
    if (previous == (OBJECT_DESTROYED | 1)) {
        delete impl;
        return;
    }
    if (previous != 1) return;
    // The last weak reference of a live object. A strong-lifetime object, or
    // one that never had a strong reference, stays with its owner; the block
    // goes with it in ~RefBase.
    if (impl->lifetimeIsWeak() &&
        impl->mStrong.load(std::memory_order_relaxed) != INITIAL_STRONG_VALUE) {
        RefBase* const base = impl->mBase;
        base->onLastWeakRef(id);
        delete base;
    }
}

bool RefBase::weakref_type::attemptIncStrong(const void* id) {
    incWeak(id);
    weakref_impl* const impl = static_cast<weakref_impl*>(this);

    // Strong references exist: join them, unless the count reaches zero
    // first. A compare-exchange, so a zero count is never incremented here.
    int32_t current = impl->mStrong.load(std::memory_order_relaxed);
    while (current > 0 && current != INITIAL_STRONG_VALUE) {
        if (impl->mStrong.compare_exchange_weak(current, current + 1,
                                                std::memory_order_relaxed)) {
            return true;
        }
    }

    // An object its owner has already deleted (one that never had a strong
    // reference, outlived by this weak one) cannot be promoted.
    if ((impl->mWeak.load(std::memory_order_acquire) & OBJECT_DESTROYED) != 0) {
        decWeak(id);
        return false;
    }

    if (!impl->lifetimeIsWeak()) {
        // Zero: the object is gone or being destroyed. The sentinel: it has
        // never had a strong reference, so this may be the first, unless
        // another thread takes and drops the first one meanwhile.
        while (current > 0) {
            if (impl->mStrong.compare_exchange_weak(current, current + 1,
                                                    std::memory_order_relaxed)) {
                break;
            }
        }
        if (current <= 0) {
            decWeak(id);
            return false;
        }
    } else {
        // A weak-lifetime object lives while our weak reference does; the
        // object decides whether it may gain a strong reference again.
        if (!impl->mBase->onIncStrongAttempted(FIRST_INC_STRONG, id)) {
            decWeak(id);
            return false;
        }
        current = impl->addStrong();
    }
    impl->finishIncStrong(current);
    return true;
}

bool RefBase::weakref_type::attemptIncWeak(const void* /*id*/) {
    weakref_impl* const impl = static_cast<weakref_impl*>(this);
    int32_t current = impl->mWeak.load(std::memory_order_relaxed);
    while ((current & WEAK_COUNT_MASK) > 0) {
        if (impl->mWeak.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

int32_t RefBase::weakref_type::getWeakCount() const {
    return static_cast<const weakref_impl*>(this)->mWeak.load(std::memory_order_relaxed) &
           WEAK_COUNT_MASK;
}

}  // namespace android

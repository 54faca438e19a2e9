// RefBase: the intrusive strong and weak reference counts of every shared
// object of the platform layer, and wp<T>, the weak reference that can be
// promoted to an sp<T> while the object lives. Shared classes derive from it
// virtually (class X : public virtual RefBase) so a diamond has one count.
//
// The counts live in a separate heap block (weakref_type) that outlives the
// object while weak references remain. Every counting operation is atomic and
// may be called from any thread. The hooks run on the thread whose operation
// triggered them, with no lock of this class held.
//
// Lifetime: by default (OBJECT_LIFETIME_STRONG) the object is deleted when
// its last strong reference goes. With OBJECT_LIFETIME_WEAK it is deleted
// when its last weak reference goes. Weak references alone never delete an
// object that has never had a strong reference: such an object belongs to
// whoever created it (stack, member or plain delete).
#ifndef MC_PLATFORM_UTILS_REF_BASE_H
#define MC_PLATFORM_UTILS_REF_BASE_H

#include <utils/StrongPointer.h>

#include <stdint.h>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace android {

class RefBase {
public:
    // id identifies the holder of the reference (usually the sp or wp); it is
    // not used for counting.
    void incStrong(const void* id) const;
    // Drops a strong reference; the last one may delete the object.
    void decStrong(const void* id) const;
    // As incStrong, and also revives a weak-lifetime object whose strong
    // count has fallen to zero.
    void forceIncStrong(const void* id) const;
    // The number of strong references (0 before the first).
    int32_t getStrongCount() const;

    class weakref_type {
    public:
        RefBase* refBase() const;

        void incWeak(const void* id);
        // Drops a weak reference; the last one frees this block, and deletes
        // a weak-lifetime object that has had a strong reference.
        void decWeak(const void* id);

        // Takes a strong reference if the object may still be used: while
        // strong references exist, or for an object that has never had one
        // (the first then calls onFirstRef). Fails once the strong count has
        // dropped to zero; for a weak-lifetime object, onIncStrongAttempted
        // decides instead. The caller must hold a weak reference.
        bool attemptIncStrong(const void* id);
        // Takes a weak reference if one still exists.
        bool attemptIncWeak(const void* id);

        // For tests and debugging; stale as soon as it is read.
        int32_t getWeakCount() const;

    protected:
        weakref_type() = default;
        ~weakref_type() = default;
    };

    // Takes a weak reference and returns the block it counts in.
    weakref_type* createWeak(const void* id) const;
    weakref_type* getWeakRefs() const;

    RefBase(const RefBase&) = delete;
    RefBase& operator=(const RefBase&) = delete;

protected:
    RefBase();
    virtual ~RefBase();

    enum {
        OBJECT_LIFETIME_STRONG = 0x0000,
        OBJECT_LIFETIME_WEAK = 0x0001,
        OBJECT_LIFETIME_MASK = 0x0001,
    };
    // Call from the constructor, before any reference is handed out.
    void extendObjectLifetime(int32_t mode);

    enum {
        FIRST_INC_STRONG = 0x0001,
    };

    // Once, on the first strong reference.
    virtual void onFirstRef();
    // Each time the strong count drops to zero, before a strong-lifetime
    // object is deleted.
    virtual void onLastStrongRef(const void* id);
    // Asked by attemptIncStrong for a weak-lifetime object without strong
    // references; returns whether the promotion may go ahead. By default
    // true only when flags has FIRST_INC_STRONG.
    virtual bool onIncStrongAttempted(uint32_t flags, const void* id);
    // Before a weak-lifetime object is deleted by its last weak reference.
    virtual void onLastWeakRef(const void* id);

private:
    class weakref_impl;
    friend class weakref_type;

    // Constant after construction; freed by ~RefBase or the last decWeak.
    weakref_impl* const mRefs;
};

// wp<T>: a weak reference. It keeps the count block alive, not the object;
// promote() gives a strong reference while the object lives. The same rules
// as for sp apply to sharing one wp between threads.
template <typename T>
class wp {
    template <typename U>
    using EnableIfConvertible = std::enable_if_t<std::is_convertible<U*, T*>::value, int>;

public:
    typedef typename RefBase::weakref_type weakref_type;

    wp() : mPtr(nullptr), mRefs(nullptr) {}
    wp(std::nullptr_t) : wp() {}

    // Takes a weak reference on other (which may be null).
    wp(T* other) : mPtr(other), mRefs(other != nullptr ? other->createWeak(this) : nullptr) {}
    template <typename U, EnableIfConvertible<U> = 0>
    wp(U* other) : wp(static_cast<T*>(other)) {}

    wp(const sp<T>& other) : wp(other.get()) {}
    template <typename U, EnableIfConvertible<U> = 0>
    wp(const sp<U>& other) : wp(static_cast<T*>(other.get())) {}

    wp(const wp<T>& other) : mPtr(other.mPtr), mRefs(other.mRefs) { incRef(); }
    template <typename U, EnableIfConvertible<U> = 0>
    wp(const wp<U>& other) : mPtr(other.mPtr), mRefs(other.mRefs) { incRef(); }

    wp(wp<T>&& other) noexcept : mPtr(other.mPtr), mRefs(other.mRefs) { other.reset(); }
    template <typename U, EnableIfConvertible<U> = 0>
    wp(wp<U>&& other) noexcept : mPtr(other.mPtr), mRefs(other.mRefs) { other.reset(); }

    ~wp() {
        if (mRefs != nullptr) mRefs->decWeak(this);
    }

    // Every assignment takes the new reference and stores it before the old
    // one is dropped, so dropping may run any destructor safely.
    wp& operator=(T* other) {
        weakref_type* refs = other != nullptr ? other->createWeak(this) : nullptr;
        return replace(other, refs);
    }
    template <typename U, EnableIfConvertible<U> = 0>
    wp& operator=(U* other) { return operator=(static_cast<T*>(other)); }

    wp& operator=(const sp<T>& other) { return operator=(other.get()); }
    template <typename U, EnableIfConvertible<U> = 0>
    wp& operator=(const sp<U>& other) { return operator=(static_cast<T*>(other.get())); }

    wp& operator=(const wp<T>& other) { return copyFrom(other.mPtr, other.mRefs); }
    template <typename U, EnableIfConvertible<U> = 0>
    wp& operator=(const wp<U>& other) { return copyFrom(other.mPtr, other.mRefs); }

    wp& operator=(wp<T>&& other) noexcept {
        if (this != &other) {
            T* ptr = other.mPtr;
            weakref_type* refs = other.mRefs;
            other.reset();
            replace(ptr, refs);
        }
        return *this;
    }
    template <typename U, EnableIfConvertible<U> = 0>
    wp& operator=(wp<U>&& other) noexcept {
        T* ptr = other.mPtr;
        weakref_type* refs = other.mRefs;
        other.reset();
        return replace(ptr, refs);
    }

    wp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }

    // Points at other and takes a weak reference on refs, other's count
    // block; for code that received both separately.
    void set_object_and_refs(T* other, weakref_type* refs) {
        if (other == nullptr || refs == nullptr) {
            clear();
            return;
        }
        refs->incWeak(this);
        replace(other, refs);
    }

    // A strong reference, or null once the object is gone or going.
    sp<T> promote() const {
        sp<T> result;
        if (mRefs != nullptr && mRefs->attemptIncStrong(&result)) result.force_set(mPtr);
        return result;
    }

    void clear() { replace(nullptr, nullptr); }

    weakref_type* get_refs() const { return mRefs; }
    // The object's address, which may be dangling: never dereference it
    // without a promoted sp.
    T* unsafe_get() const { return mPtr; }

private:
    template <typename Y> friend class wp;

    void incRef() {
        if (mRefs != nullptr) mRefs->incWeak(this);
    }

    void reset() {
        mPtr = nullptr;
        mRefs = nullptr;
    }

    wp& copyFrom(T* ptr, weakref_type* refs) {
        if (refs != nullptr) refs->incWeak(this);
        return replace(ptr, refs);
    }

    // Stores ptr and refs (whose weak reference the caller already took for
    // this wp), then drops the old reference.
    wp& replace(T* ptr, weakref_type* refs) {
        weakref_type* oldRefs = mRefs;
        mPtr = ptr;
        mRefs = refs;
        if (oldRefs != nullptr) oldRefs->decWeak(this);
        return *this;
    }

    T* mPtr;
    weakref_type* mRefs;
};

// wp comparisons are by object address; between two wps the count block must
// match too, so a stale wp never equals one to a new object at the same place.
template <typename T, typename U>
bool operator==(const wp<T>& a, const wp<U>& b) {
    return a.unsafe_get() == b.unsafe_get() && a.get_refs() == b.get_refs();
}
template <typename T, typename U>
bool operator!=(const wp<T>& a, const wp<U>& b) { return !(a == b); }
template <typename T, typename U>
bool operator<(const wp<T>& a, const wp<U>& b) {
    if (a.unsafe_get() == b.unsafe_get()) return std::less<>()(a.get_refs(), b.get_refs());
    return std::less<>()(a.unsafe_get(), b.unsafe_get());
}

template <typename T, typename U>
bool operator==(const wp<T>& a, const sp<U>& b) { return a.unsafe_get() == b.get(); }
template <typename T, typename U>
bool operator!=(const wp<T>& a, const sp<U>& b) { return a.unsafe_get() != b.get(); }
template <typename T, typename U>
bool operator==(const sp<T>& a, const wp<U>& b) { return a.get() == b.unsafe_get(); }
template <typename T, typename U>
bool operator!=(const sp<T>& a, const wp<U>& b) { return a.get() != b.unsafe_get(); }

template <typename T, typename U>
bool operator==(const wp<T>& a, U* b) { return a.unsafe_get() == b; }
template <typename T, typename U>
bool operator!=(const wp<T>& a, U* b) { return a.unsafe_get() != b; }
template <typename T, typename U>
bool operator==(T* a, const wp<U>& b) { return a == b.unsafe_get(); }
template <typename T, typename U>
bool operator!=(T* a, const wp<U>& b) { return a != b.unsafe_get(); }

template <typename T>
bool operator==(const wp<T>& a, std::nullptr_t) { return a.unsafe_get() == nullptr; }
template <typename T>
bool operator!=(const wp<T>& a, std::nullptr_t) { return a.unsafe_get() != nullptr; }
template <typename T>
bool operator==(std::nullptr_t, const wp<T>& b) { return b.unsafe_get() == nullptr; }
template <typename T>
bool operator!=(std::nullptr_t, const wp<T>& b) { return b.unsafe_get() != nullptr; }

}  // namespace android

#endif  // MC_PLATFORM_UTILS_REF_BASE_H

// sp<T>: a strong reference to a reference-counted object (a RefBase, or
// anything with incStrong/decStrong). Each sp owns one strong reference; the
// object goes when the last one does. One sp must not be written by two
// threads at once (that is caught where possible, see sp_report_race), but
// distinct sp objects to the same object may be used from any threads.
#ifndef MC_PLATFORM_UTILS_STRONG_POINTER_H
#define MC_PLATFORM_UTILS_STRONG_POINTER_H

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace android {

template <typename T> class wp;

// Logs a fatal line and aborts: an sp changed under an assignment, so two
// threads wrote the same sp without a lock.
[[noreturn]] void sp_report_race();

template <typename T>
class sp {
    template <typename U>
    using EnableIfConvertible = std::enable_if_t<std::is_convertible<U*, T*>::value, int>;

public:
    sp() : mPtr(nullptr) {}
    sp(std::nullptr_t) : mPtr(nullptr) {}

    // Takes a strong reference on other (which may be null).
    sp(T* other) : mPtr(other) { incRef(); }
    template <typename U, EnableIfConvertible<U> = 0>
    sp(U* other) : mPtr(other) { incRef(); }

    sp(const sp<T>& other) : mPtr(other.mPtr) { incRef(); }
    template <typename U, EnableIfConvertible<U> = 0>
    sp(const sp<U>& other) : mPtr(other.mPtr) { incRef(); }

    // Takes over other's reference; other is left null.
    sp(sp<T>&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }
    template <typename U, EnableIfConvertible<U> = 0>
    sp(sp<U>&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }

    ~sp() {
        if (mPtr != nullptr) mPtr->decStrong(this);
    }

    // Allocates a T and holds the first strong reference to it.
    template <typename... Args>
    static sp<T> make(Args&&... args) {
        return sp<T>(new T(std::forward<Args>(args)...));
    }

    // Every assignment takes the new reference before dropping the old one,
    // so assigning an sp held by the old object is safe.
    sp& operator=(T* other) { return assign(other); }
    template <typename U, EnableIfConvertible<U> = 0>
    sp& operator=(U* other) { return assign(other); }

    sp& operator=(const sp<T>& other) { return assign(other.mPtr); }
    template <typename U, EnableIfConvertible<U> = 0>
    sp& operator=(const sp<U>& other) { return assign(other.mPtr); }

    sp& operator=(sp<T>&& other) noexcept {
        if (this != &other) adopt(other.release());
        return *this;
    }
    template <typename U, EnableIfConvertible<U> = 0>
    sp& operator=(sp<U>&& other) noexcept {
        return adopt(other.release());
    }

    sp& operator=(std::nullptr_t) {
        clear();
        return *this;
    }

    // Drops the reference; the pointer is null before the object can go, so
    // an sp held by the object itself is safe to clear.
    void clear() {
        T* oldPtr = mPtr;
        if (oldPtr != nullptr) {
            mPtr = nullptr;
            oldPtr->decStrong(this);
        }
    }

    T* get() const { return mPtr; }
    T& operator*() const { return *mPtr; }
    T* operator->() const { return mPtr; }

private:
    template <typename Y> friend class sp;
    template <typename Y> friend class wp;

    void incRef() {
        if (mPtr != nullptr) mPtr->incStrong(this);
    }

    T* volatileGet() const { return *const_cast<T* const volatile*>(&mPtr); }

    sp& assign(T* other) {
        T* oldPtr = volatileGet();
        if (other != nullptr) other->incStrong(this);
        if (oldPtr != nullptr) oldPtr->decStrong(this);
        if (oldPtr != volatileGet()) sp_report_race();
        mPtr = other;
        return *this;
    }

    // Takes over a reference the caller already holds.
    sp& adopt(T* other) {
        T* oldPtr = volatileGet();
        if (oldPtr != nullptr) oldPtr->decStrong(this);
        if (oldPtr != volatileGet()) sp_report_race();
        mPtr = other;
        return *this;
    }

    // Gives up the reference without dropping it.
    T* release() {
        T* ptr = mPtr;
        mPtr = nullptr;
        return ptr;
    }

    // Sets the pointer to an object on which the caller (wp::promote) has
    // already taken a strong reference for this sp. Only for an empty sp.
    void force_set(T* other) { mPtr = other; }

    T* mPtr;
};

// Comparisons are by object address; there is no conversion to bool.
template <typename T, typename U>
bool operator==(const sp<T>& a, const sp<U>& b) { return a.get() == b.get(); }
template <typename T, typename U>
bool operator!=(const sp<T>& a, const sp<U>& b) { return a.get() != b.get(); }
template <typename T, typename U>
bool operator==(const sp<T>& a, U* b) { return a.get() == b; }
template <typename T, typename U>
bool operator!=(const sp<T>& a, U* b) { return a.get() != b; }
template <typename T, typename U>
bool operator==(T* a, const sp<U>& b) { return a == b.get(); }
template <typename T, typename U>
bool operator!=(T* a, const sp<U>& b) { return a != b.get(); }
template <typename T>
bool operator==(const sp<T>& a, std::nullptr_t) { return a.get() == nullptr; }
template <typename T>
bool operator!=(const sp<T>& a, std::nullptr_t) { return a.get() != nullptr; }
template <typename T>
bool operator==(std::nullptr_t, const sp<T>& b) { return b.get() == nullptr; }
template <typename T>
bool operator!=(std::nullptr_t, const sp<T>& b) { return b.get() != nullptr; }
template <typename T, typename U>
bool operator<(const sp<T>& a, const sp<U>& b) {
    return std::less<>()(a.get(), b.get());
}

}  // namespace android

namespace std {
template <typename T>
struct hash<::android::sp<T>> {
    size_t operator()(const ::android::sp<T>& p) const noexcept { return std::hash<T*>()(p.get()); }
};
}  // namespace std

#endif  // MC_PLATFORM_UTILS_STRONG_POINTER_H

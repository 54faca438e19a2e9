// String16: an immutable-by-value UTF-16 string, the form interface
// descriptors and names take in Parcels. Storage is always 0-terminated and
// may hold embedded 0 units. A String16 is a value: copies are independent;
// one object must not be written by two threads at once.
#ifndef MC_PLATFORM_UTILS_STRING16_H
#define MC_PLATFORM_UTILS_STRING16_H

#include <stddef.h>

#include <string>

namespace android {

class String8;

class String16 {
public:
    String16();
    // From UTF-8 (a null pointer gives the empty string). Malformed input
    // becomes U+FFFD; nothing past len is read.
    explicit String16(const char* utf8);
    String16(const char* utf8, size_t len);
    explicit String16(const String8& utf8);
    // From UTF-16 code units, copied as they are.
    explicit String16(const char16_t* s);
    String16(const char16_t* s, size_t len);

    String16(const String16& other);
    String16(String16&& other) noexcept;  // leaves other empty
    String16& operator=(const String16& other);
    String16& operator=(String16&& other) noexcept;  // leaves other empty
    ~String16();

    // In UTF-16 code units, without the terminating 0.
    size_t size() const { return mString.size(); }
    const char16_t* string() const { return mString.c_str(); }
    const char16_t* c_str() const { return mString.c_str(); }

    // Exact, case-sensitive comparison of the code units and the length.
    bool operator==(const String16& other) const;
    bool operator!=(const String16& other) const { return !(*this == other); }
    bool operator<(const String16& other) const;
    bool startsWith(const String16& prefix) const;

private:
    std::u16string mString;
};

}  // namespace android

#endif  // MC_PLATFORM_UTILS_STRING16_H

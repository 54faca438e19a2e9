// String8: a byte string, by convention UTF-8, for logging names and
// descriptors. Storage is always 0-terminated. A String8 is a value: copies
// are independent; one object must not be written by two threads at once.
#ifndef MC_PLATFORM_UTILS_STRING8_H
#define MC_PLATFORM_UTILS_STRING8_H

#include <stdarg.h>
#include <stddef.h>

#include <string>

namespace android {

class String16;

class String8 {
public:
    String8();
    // Copies the bytes as they are (a null pointer gives the empty string).
    explicit String8(const char* s);
    String8(const char* s, size_t len);
    // UTF-8 of a UTF-16 string; unpaired surrogates become U+FFFD.
    explicit String8(const String16& utf16);

    String8(const String8& other);
    String8(String8&& other) noexcept;  // leaves other empty
    String8& operator=(const String8& other);
    String8& operator=(String8&& other) noexcept;  // leaves other empty
    ~String8();

    // printf into a new string.
    static String8 format(const char* fmt, ...) __attribute__((__format__(printf, 1, 2)));
    static String8 formatV(const char* fmt, va_list args) __attribute__((__format__(printf, 1, 0)));

    // In bytes, without the terminating 0.
    size_t size() const { return mString.size(); }
    const char* string() const { return mString.c_str(); }
    const char* c_str() const { return mString.c_str(); }

    bool operator==(const String8& other) const { return mString == other.mString; }
    bool operator!=(const String8& other) const { return mString != other.mString; }
    bool operator<(const String8& other) const { return mString < other.mString; }

private:
    std::string mString;
};

}  // namespace android

#endif  // MC_PLATFORM_UTILS_STRING8_H

/*
 * Holds byte text, built from C strings, from UTF-16 by conversion, or by printf-style formatting
 * in two passes: one to measure, one to write.
 */
#include <utils/String8.h>

#include <utils/String16.h>

#include "UnicodeConversion.h"

#include <stdio.h>

#include <utility>

namespace android {

String8::String8() = default;

String8::String8(const char* s) {
    if (s != nullptr) mString.assign(s);
}

String8::String8(const char* s, size_t len) {
    if (s != nullptr) mString.assign(s, len);
}

String8::String8(const String16& utf16)
    : mString(unicode_internal::utf16ToUtf8(utf16.c_str(), utf16.size())) {}

String8::String8(const String8& other) = default;

String8::String8(String8&& other) noexcept : mString(std::move(other.mString)) {
    // Leaves the source definitely empty, which a standard move alone does not promise.
    other.mString.clear();
}

String8& String8::operator=(const String8& other) = default;

String8& String8::operator=(String8&& other) noexcept {
    if (this != &other) {
        mString = std::move(other.mString);
        other.mString.clear();
    }
    return *this;
}

String8::~String8() = default;

String8 String8::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    String8 result = formatV(fmt, args);
    va_end(args);
    return result;
}

String8 String8::formatV(const char* fmt, va_list args) {
    String8 result;
    if (fmt == nullptr) return result;
    // vsnprintf consumes the argument list it is given, so measuring uses a copy and args stays
    // fresh for the second pass.
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // Negative means a formatting error and 0 means no output; both return an empty string.
    if (n <= 0) return result;
    // The extra byte takes vsnprintf's terminator: "abc" needs 4, then is trimmed to 3.
    result.mString.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&result.mString[0], result.mString.size(), fmt, args);
    result.mString.resize(static_cast<size_t>(n));
    return result;
}

}  // namespace android

/*
 * Holds UTF-16 text, converting from UTF-8 on construction and leaving comparison to strzcmp16,
 * which works on explicit lengths, so embedded zero units count. Null input gives an empty string.
 */
#include <utils/String16.h>

#include <utils/String8.h>
#include <utils/Unicode.h>

#include "UnicodeConversion.h"

#include <cstring>
#include <utility>

namespace android {

using unicode_internal::utf8ToUtf16;

String16::String16() = default;

// The null test comes first because strlen must not be given null.
String16::String16(const char* utf8)
    : mString(utf8ToUtf16(utf8, utf8 != nullptr ? std::strlen(utf8) : 0)) {}

String16::String16(const char* utf8, size_t len) : mString(utf8ToUtf16(utf8, len)) {}

String16::String16(const String8& utf8) : mString(utf8ToUtf16(utf8.c_str(), utf8.size())) {}

String16::String16(const char16_t* s) {
    if (s != nullptr) mString.assign(s, strlen16(s));
}

String16::String16(const char16_t* s, size_t len) {
    if (s != nullptr) mString.assign(s, len);
}

String16::String16(const String16& other) = default;

String16::String16(String16&& other) noexcept : mString(std::move(other.mString)) {
    // A moved-from standard string has an unspecified value; clearing makes the source reliably
    // empty.
    other.mString.clear();
}

String16& String16::operator=(const String16& other) = default;

String16& String16::operator=(String16&& other) noexcept {
    // Without this test, a self-move would end in clear() and lose the text.
    if (this != &other) {
        mString = std::move(other.mString);
        other.mString.clear();
    }
    return *this;
}

String16::~String16() = default;

bool String16::operator==(const String16& other) const {
    return strzcmp16(mString.data(), mString.size(), other.mString.data(), other.mString.size()) == 0;
}

bool String16::operator<(const String16& other) const {
    return strzcmp16(mString.data(), mString.size(), other.mString.data(), other.mString.size()) < 0;
}

bool String16::startsWith(const String16& prefix) const {
    // The size test keeps the comparison inside this string: "ab" against prefix "abc" stops at 3
    // <= 2.
    return prefix.size() <= size() &&
           strzcmp16(mString.data(), prefix.size(), prefix.mString.data(), prefix.size()) == 0;
}

}  // namespace android

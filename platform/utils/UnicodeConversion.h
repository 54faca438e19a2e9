// UTF-8 <-> UTF-16 conversion behind String16 and String8. Input is untrusted
// (descriptors from peers): invalid sequences become U+FFFD and nothing is
// read past the given length. Pure functions: any thread.
#ifndef MC_PLATFORM_UTILS_UNICODE_CONVERSION_H
#define MC_PLATFORM_UTILS_UNICODE_CONVERSION_H

#include <cstddef>
#include <string>

namespace android {
namespace unicode_internal {

// Decodes len bytes of UTF-8. Each maximal ill-formed subsequence (an
// overlong form, a surrogate, a value above U+10FFFF, a stray or missing
// continuation byte) becomes one U+FFFD; code points above U+FFFF become
// surrogate pairs; 0 bytes are kept.
std::u16string utf8ToUtf16(const char* utf8, size_t len);

// Encodes len UTF-16 code units as UTF-8; an unpaired surrogate becomes
// U+FFFD.
std::string utf16ToUtf8(const char16_t* utf16, size_t len);

}  // namespace unicode_internal
}  // namespace android

#endif  // MC_PLATFORM_UTILS_UNICODE_CONVERSION_H

// Helpers for NUL-terminated and counted UTF-16 strings (char16_t code
// units). Pure functions: any thread.
#ifndef MC_PLATFORM_UTILS_UNICODE_H
#define MC_PLATFORM_UTILS_UNICODE_H

#include <stddef.h>

extern "C" {

// The number of code units before the terminating 0; 0 for null.
size_t strlen16(const char16_t* s);

// Compares n1 units of s1 with n2 units of s2 (embedded 0 units included):
// 0 only for the same length and the same code units, otherwise negative or
// positive as in lexicographic order, a proper prefix ordering first.
int strzcmp16(const char16_t* s1, size_t n1, const char16_t* s2, size_t n2);

}  // extern "C"

#endif  // MC_PLATFORM_UTILS_UNICODE_H

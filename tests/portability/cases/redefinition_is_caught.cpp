// Must not compile: shows that a definition left behind before libbase's
// header is an error with these flags, so fallbacks_withdrawn.cpp compiling
// means something.
#define GUARDED_BY(x)
#include <android-base/thread_annotations.h>

// libbase's header included first: the headers use its definitions, define
// none of their own over them, and leave them in place.
#include <android-base/thread_annotations.h>

#include <media/MediaCapture.h>

#include "MediaCaptureInternal.h"

#if !defined(GUARDED_BY) || !defined(ACQUIRED_AFTER) || !defined(REQUIRES) || \
        !defined(SCOPED_CAPABILITY) || !defined(ACQUIRE) || !defined(RELEASE)
#error "a header withdrew an annotation that libbase defined"
#endif

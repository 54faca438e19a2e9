// On a platform whose <utils/Mutex.h> defines no annotations, the headers
// compile with stand-ins of their own and take them away again, so that
// libbase's header, included afterwards, defines every name afresh.
#include <media/MediaCapture.h>

#include "MediaCaptureInternal.h"

#if defined(GUARDED_BY) || defined(ACQUIRED_AFTER) || defined(REQUIRES) || \
        defined(SCOPED_CAPABILITY) || defined(ACQUIRE) || defined(RELEASE)
#error "a fallback annotation outlived the header that needed it"
#endif

// A definition left behind would be a redefinition here: an error under
// -Werror (redefinition_is_caught.cpp shows that it would be one).
#include <android-base/thread_annotations.h>

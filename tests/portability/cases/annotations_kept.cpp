// On a platform whose <utils/Mutex.h> defines the annotations, the headers
// use them and leave them as they found them.
#include <media/MediaCapture.h>

#include "MediaCaptureInternal.h"

#if !defined(GUARDED_BY) || !defined(ACQUIRED_AFTER) || !defined(REQUIRES) || \
        !defined(SCOPED_CAPABILITY) || !defined(ACQUIRE) || !defined(RELEASE)
#error "a header withdrew an annotation that <utils/Mutex.h> defined"
#endif

// Stand-in for <binder/IInterface.h> of the platform releases that accept a
// hand-written interface only when its unit opted out of the check before
// including this header. The check itself is left out; the opt-out is what
// is tested. Then the platform layer's own header follows.
#ifndef DO_NOT_CHECK_MANUAL_BINDER_INTERFACES
#error "a hand-written interface without DO_NOT_CHECK_MANUAL_BINDER_INTERFACES"
#endif
#include_next <binder/IInterface.h>

// Must not compile: a unit that includes an interface header without the
// opt-out is refused by the checked <binder/IInterface.h> stand-in, so the
// interface units compiling against it means they opt out.
#include <media/IMediaCapture.h>

// Must not compile: a plain call of the deprecated getService is an error
// with these flags, so the service lookup compiling against the same
// stand-in means its deprecation is silenced.
#include <binder/IServiceManager.h>

android::sp<android::IBinder> lookUp() {
    return android::defaultServiceManager()->getService(android::String16("media.mediacapture"));
}

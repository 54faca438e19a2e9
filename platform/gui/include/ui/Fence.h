// Fence: the synchronisation object that travels with a buffer. Every
// producer and consumer on this host works on the CPU and is done with a
// buffer when it hands it on, so the only fence there is is NO_FENCE, the
// one that has always signalled. Immutable: any thread.
#ifndef ANDROID_UI_FENCE_H
#define ANDROID_UI_FENCE_H

#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

class Fence : public virtual RefBase {
public:
    static const sp<Fence> NO_FENCE;

    Fence() = default;

    // False: no fence of this host has a descriptor.
    bool isValid() const { return false; }
    // Already signalled: OK at once.
    status_t wait(int /*timeoutMs*/) const { return OK; }
    status_t waitForever(const char* /*logname*/) const { return OK; }

protected:
    ~Fence() override = default;
};

} // namespace android

#endif // ANDROID_UI_FENCE_H

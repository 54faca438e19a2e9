/*
 * Defines NO_FENCE, one shared default-constructed Fence, during static initialization.
 */
#include <ui/Fence.h>

namespace android {

const sp<Fence> Fence::NO_FENCE = sp<Fence>(new Fence());

} // namespace android

// The queue's fixed bound on slots. A constant: any thread.
#ifndef ANDROID_GUI_BUFFER_QUEUE_DEFS_H
#define ANDROID_GUI_BUFFER_QUEUE_DEFS_H

namespace android {
namespace BufferQueueDefs {

// Every slot number a producer or consumer names lies in [0, NUM_BUFFER_SLOTS).
enum { NUM_BUFFER_SLOTS = 64 };

} // namespace BufferQueueDefs
} // namespace android

#endif // ANDROID_GUI_BUFFER_QUEUE_DEFS_H

// The usage bits a producer and a consumer give for a graphic buffer. Only
// the software (CPU) bits mean anything on this host; the others are kept
// and passed on as given. Constants only: any thread.
#ifndef ANDROID_HARDWARE_GRALLOC_H
#define ANDROID_HARDWARE_GRALLOC_H

enum {
    GRALLOC_USAGE_SW_READ_NEVER = 0x00000000U,
    GRALLOC_USAGE_SW_READ_RARELY = 0x00000002U,
    GRALLOC_USAGE_SW_READ_OFTEN = 0x00000003U,
    GRALLOC_USAGE_SW_READ_MASK = 0x0000000FU,

    GRALLOC_USAGE_SW_WRITE_NEVER = 0x00000000U,
    GRALLOC_USAGE_SW_WRITE_RARELY = 0x00000020U,
    GRALLOC_USAGE_SW_WRITE_OFTEN = 0x00000030U,
    GRALLOC_USAGE_SW_WRITE_MASK = 0x000000F0U,
};

#endif // ANDROID_HARDWARE_GRALLOC_H

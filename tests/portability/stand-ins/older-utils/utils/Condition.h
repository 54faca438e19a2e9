// Stand-in for <utils/Condition.h> of the same releases as the Mutex
// stand-in beside it: no annotations.
#ifndef MC_STANDIN_OLDER_UTILS_CONDITION_H
#define MC_STANDIN_OLDER_UTILS_CONDITION_H

#include <utils/Errors.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

namespace android {

class Condition {
public:
    Condition();
    ~Condition();

    status_t wait(Mutex& mutex);
    status_t waitRelative(Mutex& mutex, nsecs_t reltime);
    void signal();
    void broadcast();
};

}  // namespace android

#endif  // MC_STANDIN_OLDER_UTILS_CONDITION_H

/*
 * Forwards locking to a pthread mutex and negates pthread's positive errors, so that 0 stays OK.
 * The shorter constructors delegate to the one taking a type, which ignores the name.
 */
#include <utils/Mutex.h>


namespace android {

Mutex::Mutex() : Mutex(PRIVATE, nullptr) {}

Mutex::Mutex(const char* name) : Mutex(PRIVATE, name) {}

Mutex::Mutex(int type, const char* /*name*/) {
    if (type == SHARED) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutex_init(&mMutex, &attr);
        // Init has already read the attributes, so destroying them does not affect the mutex.
        pthread_mutexattr_destroy(&attr);
    } else {
        pthread_mutex_init(&mMutex, nullptr);
    }
}

Mutex::~Mutex() {
    pthread_mutex_destroy(&mMutex);
}

// The pthread calls are the capability itself; the analysis cannot see that.
status_t Mutex::lock() NO_THREAD_SAFETY_ANALYSIS {
    return -pthread_mutex_lock(&mMutex);
}

void Mutex::unlock() NO_THREAD_SAFETY_ANALYSIS {
    pthread_mutex_unlock(&mMutex);
}

status_t Mutex::tryLock() NO_THREAD_SAFETY_ANALYSIS {
    return -pthread_mutex_trylock(&mMutex);
}

}  // namespace android

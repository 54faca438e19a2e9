// Stand-in for <utils/Mutex.h> of the platform releases whose Mutex carries
// no thread-safety annotations and which define none of the annotation
// macros: the same class, declared only (the portability test compiles,
// it does not link).
#ifndef MC_STANDIN_OLDER_UTILS_MUTEX_H
#define MC_STANDIN_OLDER_UTILS_MUTEX_H

#include <utils/Errors.h>

namespace android {

class Mutex {
public:
    Mutex();
    explicit Mutex(const char* name);
    ~Mutex();

    status_t lock();
    void unlock();
    status_t tryLock();

    class Autolock {
    public:
        explicit Autolock(Mutex& mutex) : mLock(mutex) { mLock.lock(); }
        explicit Autolock(Mutex* mutex) : mLock(*mutex) { mLock.lock(); }
        ~Autolock() { mLock.unlock(); }

    private:
        Mutex& mLock;
    };
};

typedef Mutex::Autolock AutoMutex;

}  // namespace android

#endif  // MC_STANDIN_OLDER_UTILS_MUTEX_H

// Stand-in for libbase's <android-base/thread_annotations.h>: it defines
// every annotation name unconditionally, so that including it after a
// header that left a definition of its own behind is a redefinition. Each
// expands to a marker the tests can recognise, and to nothing for the
// compiler, so no capability checks apply.
#pragma once

#define MC_STANDIN_ANNOTATION(x)

#define CAPABILITY(x) MC_STANDIN_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY MC_STANDIN_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) MC_STANDIN_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) MC_STANDIN_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) MC_STANDIN_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) MC_STANDIN_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) MC_STANDIN_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) MC_STANDIN_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) MC_STANDIN_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MC_STANDIN_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) MC_STANDIN_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) MC_STANDIN_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) MC_STANDIN_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) MC_STANDIN_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS MC_STANDIN_ANNOTATION(no_thread_safety_analysis)

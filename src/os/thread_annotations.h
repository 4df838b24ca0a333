// Clang's thread-safety annotations (-Wthread-safety): which mutex guards a
// field, which a function needs held. Other compilers see nothing.
#ifndef QUENDRAL_OS_THREAD_ANNOTATIONS_H_
#define QUENDRAL_OS_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
// GUARDED_BY(m) on a field thus becomes __attribute__((guarded_by(m))).
#define QUENDRAL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUENDRAL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) QUENDRAL_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY QUENDRAL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(mutex) QUENDRAL_THREAD_ANNOTATION(guarded_by(mutex))
// Covers the data a pointer leads to; the pointer itself is covered by GUARDED_BY.
#define PT_GUARDED_BY(mutex) QUENDRAL_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define REQUIRES(...) QUENDRAL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// For a function that takes the mutex itself: a caller already holding a non-recursive one would
// deadlock.
#define EXCLUDES(...) QUENDRAL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QUENDRAL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUENDRAL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// From such a call on, the analysis takes the capability as held; the attribute itself adds no
// run-time check.
#define ASSERT_CAPABILITY(x) QUENDRAL_THREAD_ANNOTATION(assert_capability(x))

#endif  // QUENDRAL_OS_THREAD_ANNOTATIONS_H_

// The attributes clang's thread safety analysis (-Wthread-safety) checks:
// which lock guards a member, which locks a function needs held or takes.
// Under other compilers they are empty.
#pragma once

#if defined(__clang__)
#define VELT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELT_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (base::Mutex).
#define CAPABILITY(name) VELT_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from their making to their end
// (base::MutexLock).
#define SCOPED_CAPABILITY VELT_THREAD_ANNOTATION(scoped_lockable)

// A member read or written only with the lock `mu` held; the data a
// pointer member points to, likewise.
#define GUARDED_BY(mu) VELT_THREAD_ANNOTATION(guarded_by(mu))
#define PT_GUARDED_BY(mu) VELT_THREAD_ANNOTATION(pt_guarded_by(mu))

// A function called only with these locks held, and one that must not be.
#define REQUIRES(...) VELT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes these locks and returns holding them, and one that
// gives them back; with no argument, the object's own lock.
#define ACQUIRE(...) VELT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// A function the analysis does not look into: what it does with locks is
// beyond what the attributes can say. Kept to the few lines that need it.
#define NO_THREAD_SAFETY_ANALYSIS VELT_THREAD_ANNOTATION(no_thread_safety_analysis)

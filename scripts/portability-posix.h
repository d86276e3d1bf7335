/* Included first in the strict-POSIX check of scripts/portability. libstdc++'s own headers use a
   few glibc extensions that strict POSIX hides, and Boost.Asio names BSD socket constants that
   every Unix (macOS among them) has; they are given back here, and nothing else, so that a GNU
   extension in our own code still fails the check. */
#define _DEFAULT_SOURCE 1
#include <features.h>
/* Boost.Asio: h_errno codes and struct ip_mreq, BSD names that macOS declares by default. */
#include <netdb.h>
#include <netinet/in.h>
#undef __USE_MISC

#include <pthread.h>
#include <time.h>
#ifdef __cplusplus
extern "C" {
#endif
/* libstdc++'s mutexes, condition variables and atomic waits (futex through syscall). */
int pthread_cond_clockwait(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
int pthread_mutex_clocklock(pthread_mutex_t*, clockid_t, const struct timespec*);
int pthread_rwlock_clockrdlock(pthread_rwlock_t*, clockid_t, const struct timespec*);
int pthread_rwlock_clockwrlock(pthread_rwlock_t*, clockid_t, const struct timespec*);
long syscall(long, ...);
#ifdef __cplusplus
}
#endif

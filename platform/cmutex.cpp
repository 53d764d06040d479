/*
 * Wraps a POSIX read-write lock whose lifetime is the object's; callers pair each successful lock
 * with Unlock.
 */
#include "platform/cmutex.h"

CMutex::CMutex() {
    pthread_rwlock_init(&m_lock, nullptr);
}
CMutex::~CMutex() {
    pthread_rwlock_destroy(&m_lock);
}
int CMutex::WriteLock() {
    return pthread_rwlock_wrlock(&m_lock);
}
int CMutex::ReadLock() {
    return pthread_rwlock_rdlock(&m_lock);
}
int CMutex::Unlock() {
    return pthread_rwlock_unlock(&m_lock);
}

// Lock of data shared between threads: several readers or one writer.
#pragma once

#include <pthread.h>

class CMutex {
  public:
    CMutex();
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Each returns 0 on success, else the error number.
    int WriteLock();
    int ReadLock();
    int Unlock();

  private:
    pthread_rwlock_t m_lock;
};

// Version record of the framework interface a program was built against; the
// program defines `g_QelVersion` and the dispatcher checks it at start.
#pragma once

#include <cstdint>

class CQelVersion {
  public:
    CQelVersion(uint32_t major, uint32_t minor, uint32_t patch)
        : m_major(major), m_minor(minor), m_patch(patch) {}
    ~CQelVersion() = default;

    uint32_t Major() const { return m_major; }
    uint32_t Minor() const { return m_minor; }
    uint32_t Patch() const { return m_patch; }

  private:
    uint32_t m_major;
    uint32_t m_minor;
    uint32_t m_patch;
};

// The interface this framework provides.
constexpr uint32_t kQelInterfaceMajor = 1;
constexpr uint32_t kQelInterfaceMinor = 0;

extern CQelVersion g_QelVersion;

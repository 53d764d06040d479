// Event records that carry a value with an event of the manager's machine,
// and the exception the state code raises for a missing state, thread or machine.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/qel_hsm.h"

class CBoolData : public CEventData {
  public:
    CBoolData(uint32_t id, bool v) : CEventData(id), value(v) {}
    bool value;
};

class CIntegerData : public CEventData {
  public:
    CIntegerData(uint32_t id, int32_t a, int32_t b) : CEventData(id), first(a), second(b) {}
    int32_t first;
    int32_t second;
};

class CEnumData : public CEventData {
  public:
    CEnumData(uint32_t id, uint32_t v) : CEventData(id), value(v) {}
    uint32_t value;
};

class CNullPointerException : public std::exception {
  public:
    const char* what() const noexcept override { return "Null pointer exception"; }
};

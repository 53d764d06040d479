// One generation of the vehicle log: the ODL is read (which probes every ECU
// and asks the unit for its data-blob DIDs), then three phases follow, each
// within its time: the availability answers, the DTC answers of the ECUs
// found present, the data-blob answers. When they are over the log can be
// written. The generation as a whole has a time of its own.
#pragma once

#include <cstdint>

#include "vehicle_data/dil/dil_timers.h"
#include "vehicle_data/interrogation/outbound_answer.h"
#include "vehicle_data/odl/odl_tree.h"

class DilGeneration {
  public:
    enum class Outcome {
        kIdle,      // no generation runs
        kRunning,   // waiting for answers
        kReady,     // every phase is over: the log can be written
        kTimedOut,  // the generation's own time is up
    };

    DilGeneration(odl_parsing* tree, DilTimer* phaseTimer, DilTimer* generationTimer)
        : tree_(tree), phaseTimer_(phaseTimer), generationTimer_(generationTimer) {}

    // Starts generation `id` by reading an ODL; false (nothing runs) when none
    // could be read.
    bool Start(uint32_t id);
    bool Running() const { return phase_ != Phase::kIdle; }
    uint32_t Id() const { return id_; }

    // Answers forwarded by the main thread. Outside a generation they are ignored.
    void OnEcuAnswer(uint32_t command, VSOutboundDiagResponsetoApp* answer);
    void OnDataBlobAnswer(const VSOutboundDiagResponsetoApp& answer);

    // Ends the phases that are over (all answered, or their time up) and tells
    // where the generation stands.
    Outcome Advance(DilClock::time_point now);
    // The generation is over (log written or not): answers are ignored again.
    void Finish();

  private:
    enum class Phase { kIdle, kAvailability, kDtc, kDataBlob };
    void Enter(Phase phase, long seconds);
    void LogEcus() const;

    odl_parsing* tree_;
    DilTimer* phaseTimer_;
    DilTimer* generationTimer_;
    Phase phase_ = Phase::kIdle;
    uint32_t id_ = 0;
    uint8_t dataBlobAnswered_ = 0;  // bit i: the answer to the i-th data-blob request came
    DilClock::time_point started_;
};

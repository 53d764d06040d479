// The media the demonstration follows an update from, one row each: how the
// head unit is made ready for it, how the update is offered once the unit is
// awake, and what the end of such an update shows. A new medium is one more row.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarv_cloud {
class FakeCloud;
}
namespace quarv_sim {
class Scenario;
}

namespace demo {

struct MediumArgs {
    std::string stick;     // the stick's folder (USB)
    std::string packages;  // the folder of the packages the cloud serves (Wi-Fi)
    int waitSeconds = 30;
};

// What a medium keeps while its update runs.
struct MediumRun {
    MediumRun();
    ~MediumRun();
    std::unique_ptr<quarv_cloud::FakeCloud> cloud;
    // Scripts the cloud afresh: the next post of the vehicle log is answered
    // with the release's manifest.
    std::function<void()> offerRelease;
};

struct DemoMedium {
    const char* name;     // the value of --medium
    const char* heading;  // the heading of its part of the story
    // Before the unit starts; false with the reason.
    bool (*prepare)(const MediumArgs& args, MediumRun* run, std::string* why);
    // Once the unit is awake: the update is offered.
    bool (*offer)(quarv_sim::Scenario& sim, const MediumArgs& args, MediumRun* run,
                  std::string* why);
    bool showsCompletion;  // the HMI hears that the installation is complete (180)
};

const std::vector<DemoMedium>& DemoMedia();
// The row named `name`; null when there is none.
const DemoMedium* FindMedium(const std::string& name);

}  // namespace demo

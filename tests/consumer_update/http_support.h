// Transfers of the unit against the fake cloud: a fresh server per test, the
// configuration the test asks for, and a scratch folder for the files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "frame/ovra_config.h"
#include "tests/common/test_files.h"
#include "tools/cloud/fake_cloud.h"

namespace http_test {

class CloudTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The configuration record in force for the transfers (limits of the test).
    OVRA_Config& Config() { return config_; }
    quarv_cloud::FakeCloud& Cloud() { return *cloud_; }
    // A package of `size` pattern bytes in the scratch folder; its path.
    std::string MakePackage(const std::string& name, uint64_t size, int seed = 1);
    std::string Scratch(const std::string& name) const { return dir_ / name; }

    qel_test::TempDir dir_;

  private:
    std::unique_ptr<quarv_cloud::FakeCloud> cloud_;
    OVRA_Config config_;
    OVRA_Config* saved_ = nullptr;
};

// A rule for method and path with `times` uses (-1 unlimited).
quarv_cloud::Rule RuleFor(const std::string& method, const std::string& path, int times = -1);

// `size` bytes of the pattern (i * 131 + seed) % 251 from byte `from` on.
std::string Pattern(uint64_t from, uint64_t size, int seed = 1);
uint64_t FileSize(const std::string& path);

}  // namespace http_test

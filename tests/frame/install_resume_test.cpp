// Whether the persisted records keep an installation for a later start.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/ovra_persist.h"
#include "frame/ovra_install_resume.h"

namespace {

TEST(InstallResumeTest, OpenInstallationOrTransactionIsPending) {
    OVRA_InstallSession install;
    OVRA_TransSession trans;
    ObjInstall_session = &install;
    ObjTrans_session = &trans;
    EXPECT_FALSE(OVRA_IsInstallResumePending());  // fresh records name nothing

    std::strncpy(install.path, "/fs/usb0/install.lst", sizeof(install.path) - 1);
    EXPECT_TRUE(OVRA_IsInstallResumePending());
    install.install_status_flag = 1;  // completed
    EXPECT_FALSE(OVRA_IsInstallResumePending());

    trans.Transaction_flag = 1;
    EXPECT_TRUE(OVRA_IsInstallResumePending());

    ObjInstall_session = nullptr;
    ObjTrans_session = nullptr;
    EXPECT_FALSE(OVRA_IsInstallResumePending());
}

}  // namespace

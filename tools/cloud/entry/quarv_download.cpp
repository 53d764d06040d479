// quarv-download URL FILE: one resumable package download of the unit, as the
// Wi-Fi installer makes it, with the unit's configuration; a process of its own
// so that tests can cut it (SIGKILL) in mid-download.
// Exit status 0 when FILE is complete, 1 when not, 2 for usage.
#include <cstdio>

#include "consumer_update/http/lumo3_download_manager.h"
#include "frame/ovra_config.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quarv-download URL FILE\n");
        return 2;
    }
    Lumo3DM_GlobalInit();
    static OVRA_Config config;
    OVRA_ReadOvraConfig(&config);
    Obj_ovra_lumoonfig = &config;
    Lumo3DownLoadManager manager;
    return manager.Lumo3DMFileDownLoad(argv[1], argv[2]) == 0 ? 0 : 1;
}

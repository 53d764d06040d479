// The update manager: the object of "OvraMgrThread", which is at the same time
// the thread's hierarchical state machine. Everything here runs on that
// thread, one message or event at a time.
#pragma once

#include <cstdint>
#include <string>

#include "frame/ovra_medium_info.h"
#include "frame/ovra_records.h"
#include "frame/ovra_vhm.h"
#include "install/sequence/install_protocol.h"
#include "platform/mc_queue.h"
#include "platform/qel_hsm.h"

class QUARV_Mgr : public CQelHSM {
  public:
    explicit QUARV_Mgr(void* handle);
    ~QUARV_Mgr() override;

    static QUARV_Mgr* GetInstance(void* handle);

    // The state tree; 0 when built.
    eQelStatus BuildStateTree() override;

    // Thread set-up (manager thread).
    int Init(void* handle);
    int AttachTables(void* handle);
    int CreateAndStartAllChildThreads(void* handle);
    int DeInit(void* handle);
    int OnStop();

    void SetPersistentObjsInMgr(const OvraPersistentObjects* data);
    void GetPersistentObjsInMgr(OvraPersistentObjects* out) const;
    bool IsPOstDilToCloud() const;
    bool IsResumeUpdate() const;
    bool IsResume_WifiProv() const;
    static bool IsMediumAvailable(uint32_t medium);
    uint32_t Get_lastSession_UpdateType() const;

    // Callbacks of the manager's tables.
    eQelStatus OnCUTriggeredInfo(void* handle);
    eQelStatus OnMapTypeFound(void* handle);
    eQelStatus OnMediumConnected(void* handle);
    eQelStatus OnMediumDisConnected(void* handle);
    eQelStatus OnErrorInDownload(void* handle);
    eQelStatus ValidateBrelManifestFile(void* handle);
    eQelStatus OnUserSelCUTriggeredInfo(void* handle);
    eQelStatus OnInstallationSuccess(void* handle);
    eQelStatus OnwaitforResourceReleaseResponse(void* handle);
    eQelStatus OnReceiveResourceReleaseResponseMap(void* handle);
    eQelStatus OnReceiveResourceReleaseResponseNavVoice(void* handle);
    eQelStatus OnEnteredVHMMode(void* handle);
    eQelStatus OnStartVHMMode(void* handle);
    eQelStatus OnInVHMModePopup_Utility(void* handle);

    // Media.
    void SetMediumStatus(const OvraMediumInfo* info, bool connected);
    int PrioritizeMedium(uint32_t kind);
    // The machine downloads or installs an update.
    bool UpdateRunning() const;

    // Errors.
    int ErrorHandlingInDownload(const OvraErrorInfo* info);
    int ErrorHandlingInInstall(const OvraErrorInfo* info);
    static std::string ovraReturnErrorCode(uint32_t result);
    // Whether the error state shows `text` for the prioritized medium.
    static bool IsErrorCodeShown(const std::string& text, uint32_t prioritizedMedium);
    void ovra_show_errcode(const char* text);

    // Consumer-update manifests and transactions.
    int CompareManifestUpdateCache();
    void RenameBrelManifestFile();
    int HandleTransaction();

    // Resource release, VHM mode, download pause.
    OvraVhmFlags* GetVhmState() { return &m_vhmFlags; }
    void PauseDownloadfrmCurrentMedium(uint32_t medium, bool eCall);
    int TethraPauseTimeOutReq();
    // Update type of a download request for the running update: by the
    // provisioning medium when one is set, else by the prioritized medium.
    uint32_t DownloadUpdateType() const;
    // Update type by the prioritized medium alone.
    uint32_t PrioritizedUpdateType() const;

    // Flags read and written by the states and reactions.
    void set_isRecvDILResponse_flag() { m_isRecvDILResponse = true; }

    static QUARV_Mgr* m_quarvMgr;

    std::string m_usbInsertThreadName = "USBInsertThread";
    std::string m_usbRemoveThreadName = "USBRemoveThread";
    std::string m_installThreadName = "InstallThread";
    std::string m_wifiProvThreadName = "OvraWifiProvThread";
    std::string m_wifiConsUpdateThreadName = "OvraWifiConsUpdatThread";
    std::string m_tethraConsUpdateThreadName = "OvraAppConsUpdatThread";
    void* m_hUsbInsertThread = nullptr;
    void* m_hUsbRemoveThread = nullptr;
    void* m_hInstallThread = nullptr;
    void* m_hWifiProvThread = nullptr;
    void* m_hWifiConsUpdateThread = nullptr;
    void* m_hTethraConsUpdateThread = nullptr;
    McHandle m_hPauseTimerSender = nullptr;
    void* m_hPauseTimer = nullptr;
    uint32_t m_lastMediumKind = 0;
    bool m_usbAvailable = false;
    bool m_wifiAvailable = false;
    bool m_tethraAvailable = false;
    std::string m_usbMountPoint = "Invalid Mount Point";
    uint32_t m_currentMedium = MEDIUM_NONE;
    uint32_t m_prioritizedMedium = MEDIUM_NONE;
    uint32_t m_provisioningMedium = MEDIUM_NONE;
    bool m_firstIdleEntry = true;
    bool m_waitMapRelease = false;
    bool m_waitNavVoiceRelease = false;
    bool m_yetToActivate = false;
    bool m_isRecvDILResponse = false;
    OVRA_PersistData* m_persistData = nullptr;
    OVRA_TransSession* m_transSession = nullptr;
    OVRA_InstallSession* m_installSession = nullptr;
    OVRA_SystemDate* m_systemDate = nullptr;
    OvraVhmFlags m_vhmFlags = {0, 0};
    bool m_mapTypeUpdate = false;
    bool m_cuTriggered = false;
    bool m_dilRequestSent = false;
    bool m_isUserSelCUTriggered = false;

  private:
    // Posts to the machine, logging under the event's name.
    void Post(CEventData* event, const char* what);
};

inline constexpr const char* kOvraInvalidMountPoint = "Invalid Mount Point";

// Start and stop callbacks of "OvraMgrThread".
eQelStatus OvraMgrOnStart(void* handle);
eQelStatus OvraMgrOnStop(void* handle);

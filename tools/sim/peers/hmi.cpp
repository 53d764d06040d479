/*
 * Turns the unit's display messages into named fields and keeps a record of a few kinds of them
 * for later checks. Two spec tables, one per direction, pair each command with a name, a payload
 * size and an optional field decoder. OnMessage works on the raw payload, not on the decoded
 * fields, but relies on sizeOk before it reads. It appends to the progress, error and completion
 * lists, counts reboots and keeps the latest availability value. That state sits behind one mutex,
 * and the getters hand out copies taken under it.
 */
#include "tools/sim/peers/hmi.h"

#include "tools/sim/peer_registry.h"

namespace quarv_sim {

namespace {

void DecodeU32(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("value", std::to_string(ReadU32(p, 0)));
}

void DecodeU8(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("value", std::to_string(ReadU8(p, 0)));
}

void DecodeKind(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("kind", std::to_string(ReadU32(p, 0)));
}

// Only the first two of the record's 202 bytes are decoded.
void DecodeProgress(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("package", std::to_string(ReadU8(p, 0)));
    f->emplace_back("count", std::to_string(ReadU8(p, 1)));
}

void DecodeErrorText(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("text", ReadText(p, 0, HmiPeer::kErrorTextSize));
}

void DecodePercent(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("percent", std::to_string(ReadU8(p, 0)));
}

void DecodeSwDetails(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("present", std::to_string(ReadU8(p, 0)));
    // The path fills the rest of the message: 1 flag byte + 200 text bytes = 201, the size in the
    // spec table.
    f->emplace_back("path", ReadText(p, 1, 200));
}

// Ten slots of {part number[25]; version[25]; hash[65]}; empty slots are skipped.
void DecodeVersionData(const std::vector<uint8_t>& p, Fields* f) {
    for (size_t slot = 0; slot < 10; ++slot) {
        // 115 is the slot stride, 25 + 25 + 65, and ten slots make the 1150 bytes of the spec.
        // Slot 2 starts at byte 230, with its version at 255 and its hash at 280.
        const size_t at = slot * 115;
        const std::string qpn = ReadText(p, at, 25);
        if (qpn.empty()) {
            continue;
        }
        // The key keeps the slot's position, so a filled slot 3 after an empty slot 2 still shows
        // as slot3.
        const std::string key = "slot" + std::to_string(slot);
        f->emplace_back(key + ".part", qpn);
        f->emplace_back(key + ".version", ReadText(p, at + 25, 25));
        f->emplace_back(key + ".hash", ReadText(p, at + 50, 65));
    }
}

void DecodeVersionText(const std::vector<uint8_t>& p, Fields* f) {
    // Takes the payload at whatever length it has; its spec row carries -1 in place of a byte
    // count.
    f->emplace_back("text", std::string(p.begin(), p.end()));
}

void DecodeAbout(const std::vector<uint8_t>& p, Fields* f) {
    // Two text fields of 31 bytes each, 62 in total.
    f->emplace_back("version", ReadText(p, 0, 31));
    f->emplace_back("build", ReadText(p, 31, 31));
}

// Byte 0 is left out of the fields; package and count are read from bytes 1 and 2, one further on
// than in DecodeProgress.
void DecodeProvProgress(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("package", std::to_string(ReadU8(p, 1)));
    f->emplace_back("count", std::to_string(ReadU8(p, 2)));
}

const std::vector<MessageSpec>& Specs() {
    // Built once, on first use. A size here must cover each offset its decoder reads, so change
    // the two together.
    static const std::vector<MessageSpec> specs = {
        {HmiPeer::kUsbDeviceNotFound, "OVRA_MSG_USB_DEVICE_NOT_FOUND", 4, &DecodeU32},
        {HmiPeer::kInstallationCompleted, "OVRA_MSG_INSTALLATION_COMPLETED", 4, &DecodeKind},
        {HmiPeer::kInstallProgress, "OVRA_MSG_INSTALL_PROGRESS",
         static_cast<int>(HmiPeer::kUpdateStatusSize), &DecodeProgress},
        {HmiPeer::kRebooting, "OVRA_MSG_REBOOTING", 0, nullptr},
        {HmiPeer::kErrorCode, "OVRA_MSG_ERROR_CODE", static_cast<int>(HmiPeer::kErrorTextSize),
         &DecodeErrorText},
        {HmiPeer::kErrorState, "OVRA_MSG_ERROR_STATE", 0, nullptr},
        {HmiPeer::kLumoActivatedDisplay, "OVRA_MSG_LUMO_ACTIVATED_DISPLAY", 1, &DecodeU8},
        {HmiPeer::kCuProgress, "OVRA_MSG_CU_PROGRESS", 1, &DecodePercent},
        {213, "OVRA_MSG_SW_DETAILS_RES", 201, &DecodeSwDetails},
        {214, "OVRA_MSG_AUTO_UPDATE_ON_ACK", 0, nullptr},
        {215, "OVRA_MSG_AUTO_UPDATE_OFF_ACK", 0, nullptr},
        {244, "OVRA_MSG_WIFI_PROV_DOWNLOAD_FAIL", 0, nullptr},
        {245, "OVRA_MSG_WIFI_PROV_PROGRESS", 3, &DecodeProvProgress},
        {248, "OVRA_MSG_VERSION_DATA_RES", 1150, &DecodeVersionData},
        {249, "OVRA_MSG_CU_TRIGGERED", 0, nullptr},
        {353, "OVRA_MSG_CCPU_VER_RES", -1, &DecodeVersionText},
        {355, "OVRA_MSG_CCPU_ABOUT_RES", 62, &DecodeAbout},
        {34049, "OVRA_USER_SELECT_CU_START_ACK", 0, nullptr},
        {34050, "OVRA_USER_SELECT_CU_INSTALL_FAIL", 0, nullptr},
        {34051, "OVRA_USER_SELECT_CU_START_RES", 1, &DecodeU8},
    };
    return specs;
}

}  // namespace

void HmiPeer::Decode(SimMessage* m) const {
    DecodeWith(Specs(), m);
}

void HmiPeer::DecodeSent(SimMessage* m) const {
    static const std::vector<MessageSpec> sent = {
        {kAutoUpdateOnReq, "OVRA_MSG_AUTO_UPDATE_ON_REQ", 0, nullptr},
        {kAutoUpdateOffReq, "OVRA_MSG_AUTO_UPDATE_OFF_REQ", 0, nullptr},
        {kSwDetailsReq, "OVRA_MSG_SW_DETAILS_REQ", 0, nullptr},
        {kLumoActivatedNoDisplay, "OVRA_MSG_LUMO_ACTIVATED_NODISPLAY", 0, nullptr},
        {kVersionDataReq, "OVRA_MSG_VERSION_DATA_REQ", 0, nullptr},
        {kCcpuVersionReq, "OVRA_MSG_CCPU_VER_REQ", 0, nullptr},
        {kCcpuAboutReq, "OVRA_MSG_CCPU_ABOUT_REQ", 0, nullptr},
        {kUserSelectCuStartReq, "OVRA_USER_SELECT_CU_START_REQ", 0, nullptr},
    };
    DecodeWith(sent, m);
}

void HmiPeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    (void)ctx;
    if (!m.sizeOk) {
        return;  // the real HMI drops what it cannot read; the journal keeps it
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Notifications are settled before the switch and return in either case, so they are never
    // matched by command number. A payload that is not 4 bytes long leaves the earlier value
    // standing.
    if (m.notification == kUnitAvailability) {
        if (m.payload.size() == 4) {
            availability_ = ReadU32(m.payload, 0);
        }
        return;
    }
    switch (m.command) {
        case kInstallProgress:
            progress_.push_back({ReadU8(m.payload, 0), ReadU8(m.payload, 1)});
            break;
        case kErrorCode:
            errors_.push_back(ReadText(m.payload, 0, kErrorTextSize));
            break;
        case kInstallationCompleted:
            completions_.push_back(ReadU32(m.payload, 0));
            break;
        case kRebooting:
            ++reboots_;
            break;
        // Other commands, such as kCuProgress, change nothing in this peer's state.
        default:
            break;
    }
}

std::vector<std::string> HmiPeer::Subscriptions() const {
    return {kUnitAvailability};
}

std::optional<uint32_t> HmiPeer::UnitAvailability() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return availability_;
}

bool HmiPeer::Request(PeerContext& ctx, uint32_t command) {
    // The command goes to Send without a check against the table in DecodeSent.
    return ctx.Send(command);
}

std::vector<HmiPeer::Progress> HmiPeer::ProgressShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

std::vector<std::string> HmiPeer::ErrorsShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::vector<uint32_t> HmiPeer::Completions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return completions_;
}

int HmiPeer::RebootNotices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reboots_;
}

QUARV_SIM_PEER(HmiPeer, HmiPeer::kQueue);

}  // namespace quarv_sim

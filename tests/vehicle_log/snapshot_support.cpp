#include "tests/vehicle_log/snapshot_support.h"

#include <chrono>
#include <cstring>

#include "platform/mc_queue.h"
#include "platform/qel_dispatcher.h"
#include "vehicle_data/diag_records.h"
#include "vehicle_data/interrogation/outbound_answer.h"
#include "vehicle_data/interrogation/outbound_router.h"
#include "vehicle_data/odl/odl_reader.h"

namespace vlog_test {

namespace {

constexpr uint32_t kOutboundRequest = 0xF009;
constexpr uint32_t kOutboundResponse = 0xF00A;

}  // namespace

EcuBench::EcuBench() {
    main_.Run([](void* h) {
        QelAttachCallbackToDispatcher(h, kOutboundDiagServiceQueue, kOutboundResponse,
                                      &OVRA_Response_for_Outbound_Data);
    });
    eQelStatus status;
    service_ = qel::Inbox::Open(kDiagServiceQueue, &status);
    thread_ = std::thread([this] { Serve(); });
}

EcuBench::~EcuBench() {
    stop_ = true;
    thread_.join();
}

void EcuBench::SetEcu(uint8_t target, EcuScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    ecus_[target] = std::move(script);
}

std::vector<std::pair<uint8_t, uint16_t>> EcuBench::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void EcuBench::Answer(uint8_t target, uint32_t appId, uint32_t status,
                      const std::vector<uint8_t>& data) {
    VSOutboundDiagResponsetoApp a;
    std::memset(&a, 0, sizeof(a));
    a.Status = status;
    a.AppID = appId;
    const size_t n = data.size() < sizeof(a.ADataBuffer) ? data.size() : sizeof(a.ADataBuffer);
    a.ADataBufferLength = static_cast<uint16_t>(n);
    a.SourceAddress = target;
    a.TargetAddress = 0xD0;
    if (n > 0) {
        std::memcpy(a.ADataBuffer, data.data(), n);
    }
    McHandle sender = McOpenSender("USBUPDT_MID");
    if (sender != nullptr) {
        McSend(sender, kOutboundDiagServiceQueue, kOutboundResponse, sizeof(a), &a);
        McClose(sender);
    }
}

void EcuBench::Serve() {
    while (!stop_.load()) {
        qel::Message m;
        if (!service_ ||
            !service_->PopUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(50),
                                &m)) {
            continue;
        }
        if (m.command != kOutboundRequest || m.data.size() != sizeof(OutboundDiagRequest)) {
            continue;
        }
        OutboundDiagRequest r;
        std::memcpy(&r, m.data.data(), sizeof(r));
        if (r.ADataBufferLength != 3 || r.ADataBuffer[0] != 0x22) {
            continue;
        }
        const uint16_t did = static_cast<uint16_t>(r.ADataBuffer[1] << 8 | r.ADataBuffer[2]);
        EcuScript script;
        bool known;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.emplace_back(r.TargetAddress, did);
            const auto it = ecus_.find(r.TargetAddress);
            known = it != ecus_.end();
            if (known) {
                script = it->second;
            }
        }
        if (!known || script.mode == EcuScript::Mode::kSilent) {
            continue;
        }
        if (script.mode == EcuScript::Mode::kStatus2) {
            Answer(r.TargetAddress, r.AppID, 2, {});
            continue;
        }
        for (int i = 0; i < script.staleFirst; ++i) {
            Answer(r.TargetAddress, r.AppID ^ 0x5A5A, 0, {0x62, 0x12, 0x34, 0xEE, 0xEE});
        }
        const auto value = script.dids.find(did);
        if (value == script.dids.end()) {
            Answer(r.TargetAddress, r.AppID, script.negativeStatus, {0x7F, 0x22, 0x31});
            continue;
        }
        std::vector<uint8_t> data = {0x62, r.ADataBuffer[1], r.ADataBuffer[2]};
        data.insert(data.end(), value->second.begin(), value->second.end());
        Answer(r.TargetAddress, r.AppID, 0, data);
    }
}

std::string OdlText(const std::vector<std::string>& addresses, const std::vector<OdlRow>& rows,
                    const std::string& acronym) {
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<d2p1:OTAOptimizedDIDList xmlns:d2p1=\"urn:varnek/Vehicle/Module/Information/v3.0\">\n"
        " <d2p1:Network d2p1:DLCName=\"SAE J1962\" d2p1:NetworkDataRate=\"500\" "
        "d2p1:NetworkName=\"HS-CAN\" d2p1:NetworkProtocol=\"CAN\" d2p1:Pins=\"6,14\">\n"
        "  <d2p1:SpecificationCategory type=\"GGDS\">\n";
    for (const std::string& address : addresses) {
        t += "   <d2p1:Node Address=\"" + address +
             "\" d2p1:NetworkDataRate=\"500\" d2p1:NetworkName=\"HS-CAN\" "
             "d2p1:NetworkProtocol=\"CAN\">\n"
             "    <d2p1:ECUAcronym Acronym=\"" +
             acronym +
             "\">\n"
             "     <d2p1:Gateway><d2p1:GatewayType>NONE</d2p1:GatewayType></d2p1:Gateway>\n";
        for (const OdlRow& r : rows) {
            t += "     <d2p1:OptimizedDID><d2p1:DID>" + r.did +
                 "</d2p1:DID><d2p1:DIDDescription>row " + r.did + "</d2p1:DIDDescription>";
            if (!r.format.empty()) {
                t += "<d2p1:DIDFormat>" + r.format +
                     "</d2p1:DIDFormat><d2p1:DIDResponseLength>24</d2p1:DIDResponseLength>";
            }
            t += "<d2p1:DirectConfigurationDIDFlag>" + r.config +
                 "</d2p1:DirectConfigurationDIDFlag></d2p1:OptimizedDID>\n";
        }
        t += "    </d2p1:ECUAcronym>\n   </d2p1:Node>\n";
    }
    t += "  </d2p1:SpecificationCategory>\n </d2p1:Network>\n</d2p1:OTAOptimizedDIDList>\n";
    return t;
}

std::vector<OdlRow> ReferenceRows() {
    return {
        {"8033", "ASCII"},
        {"8060", "Packeted"},
        {"8061", "Packeted"},
        {"D704", "HEX"},
        {"D705", "HEX"},
        {"DE00", "", "Y"},
        {"DE01", ""},
        {"DE02", "", "Y"},
        {"DE03", "", "Y"},
        {"DE04", "", "Y"},
        {"DE05", "", "Y"},
        {"DE06", "", "Y"},
        {"F110", "ASCII"},
        {"F111", "ASCII"},
        {"F113", "ASCII"},
        {"F124", "ASCII"},
        {"F141", "ASCII"},
        {"F162", "State Encoded"},
        {"F163", "State Encoded"},
        {"F188", "ASCII"},
        {"F18C", "ASCII"},
        {"F1D0", "HEX"},
        {"F1D1", "HEX"},
    };
}

bool ReadOdl(odl_parsing* tree, const std::string& text) {
    return OVRA_ODL_ReadTree(tree, text.data(), text.size()) == 0;
}

void SetAvailable(odl_parsing* tree, bool available, const std::vector<uint32_t>& dtcs) {
    for (odl_network& n : tree->networks) {
        for (odl_spec_category& c : n.categories) {
            for (odl_node& node : c.nodes) {
                node.available = available ? 1 : 0;
                node.dtcs = dtcs;
            }
        }
    }
}

}  // namespace vlog_test

#include "tests/vehicle_log/snapshot_support.h"

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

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

const char* const kNsP = "urn:varnek/com/productdesign/ipp/ModuleSnapshot/v2.0";
const char* const kNsD2p1 = "urn:varnek/Vehicle/Module/Information/v3.0";

const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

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

LogDocument::LogDocument(const std::string& path) {
    doc_ = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
}

LogDocument::~LogDocument() {
    if (doc_ != nullptr) {
        xmlFreeDoc(doc_);
    }
}

std::vector<std::string> LogDocument::Texts(const std::string& xpath) const {
    std::vector<std::string> out;
    if (doc_ == nullptr) {
        return out;
    }
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
    xmlXPathRegisterNs(ctx, X("p"), X(kNsP));
    xmlXPathRegisterNs(ctx, X("d2p1"), X(kNsD2p1));
    xmlXPathRegisterNs(ctx, X("xsi"), X("http://www.w3.org/2001/XMLSchema-instance"));
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(xpath.c_str()), ctx);
    if (result != nullptr && result->nodesetval != nullptr) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
            out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            xmlFree(text);
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return out;
}

size_t LogDocument::Count(const std::string& xpath) const {
    return Texts(xpath).size();
}

std::string WriteSnapshotSchema(const qel_test::TempDir& dir) {
    dir.Write("information.xsd", R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           targetNamespace="urn:varnek/Vehicle/Module/Information/v3.0"
           xmlns:d="urn:varnek/Vehicle/Module/Information/v3.0"
           elementFormDefault="qualified" attributeFormDefault="unqualified">
  <xs:simpleType name="BroadcastDtc">
    <xs:restriction base="xs:string"><xs:pattern value="0|[1-9a-f][0-9a-f]{0,7}"/></xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="NodeDtc">
    <xs:restriction base="xs:string">
      <xs:pattern value="[0-9a-f]{2}|[1-9a-f][0-9a-f]{2,7}"/>
    </xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="Count">
    <xs:restriction base="xs:string"><xs:pattern value="NA|0|[1-9][0-9]*"/></xs:restriction>
  </xs:simpleType>
  <xs:complexType name="RequestRole">
    <xs:sequence>
      <xs:element name="Role" type="xs:string" fixed="CONSUMER"/>
      <xs:element name="RoleSource" type="xs:string" fixed="OTA"/>
      <xs:element name="RoleDesc" type="xs:string" fixed="LUMO"/>
      <xs:element name="RoleID" type="xs:string" fixed="OTA"/>
    </xs:sequence>
  </xs:complexType>
  <xs:complexType name="BroadcastDTCType">
    <xs:sequence>
      <xs:element name="DTC" minOccurs="0" maxOccurs="unbounded">
        <xs:complexType><xs:attribute name="DTCValue" type="d:BroadcastDtc" use="required"/></xs:complexType>
      </xs:element>
    </xs:sequence>
  </xs:complexType>
  <xs:complexType name="DID">
    <xs:sequence>
      <xs:element name="Response" type="xs:string"/>
      <xs:element name="IsConfig" minOccurs="0">
        <xs:simpleType>
          <xs:restriction base="xs:string">
            <xs:enumeration value="true"/><xs:enumeration value="false"/>
          </xs:restriction>
        </xs:simpleType>
      </xs:element>
    </xs:sequence>
    <xs:attribute name="didFormat" type="xs:string"/>
    <xs:attribute name="didType" type="xs:string"/>
    <xs:attribute name="didValue" type="xs:string"/>
    <xs:attribute name="responseLength" type="xs:string"/>
  </xs:complexType>
  <xs:complexType name="ECUAcronym">
    <xs:sequence>
      <xs:element name="State" minOccurs="0" maxOccurs="unbounded">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="Gateway">
              <xs:complexType>
                <xs:sequence>
                  <xs:element name="DID" type="d:DID" minOccurs="0" maxOccurs="unbounded"/>
                </xs:sequence>
                <xs:attribute name="gatewayType" type="xs:string" use="required"/>
              </xs:complexType>
            </xs:element>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
    </xs:sequence>
    <xs:attribute name="name" type="xs:string" use="required"/>
  </xs:complexType>
  <xs:complexType name="ODLNetwork">
    <xs:attribute name="NetworkDataRate" form="qualified" type="xs:string" use="required"/>
    <xs:attribute name="NetworkName" form="qualified" type="xs:string" use="required"/>
    <xs:attribute name="NetworkProtocol" form="qualified" type="xs:string" use="required"/>
    <xs:attribute name="DLCName" form="qualified" type="xs:string" use="required"/>
    <xs:attribute name="Pins" form="qualified" type="xs:string" use="required"/>
  </xs:complexType>
  <xs:complexType name="AdditionalAttributes">
    <xs:sequence>
      <xs:element name="PartitionHealth" minOccurs="3" maxOccurs="3">
        <xs:complexType>
          <xs:attribute name="type" type="xs:string" use="required"/>
          <xs:attribute name="total" type="d:Count" use="required"/>
          <xs:attribute name="available" type="d:Count" use="required"/>
        </xs:complexType>
      </xs:element>
      <xs:element name="InstallationLog" type="xs:string"/>
      <xs:element name="LumoData" type="xs:base64Binary" minOccurs="0"/>
    </xs:sequence>
    <xs:attribute name="logGeneratedDateTime" use="required">
      <xs:simpleType>
        <xs:restriction base="xs:string">
          <xs:pattern value="(\d{4}-\d{2}-\d{2})?(T\d{2}:\d{2}:\d{2}[+\-]\d{2}:\d{2})?"/>
        </xs:restriction>
      </xs:simpleType>
    </xs:attribute>
    <xs:attribute name="RAM" type="xs:unsignedInt" use="required"/>
    <xs:attribute name="vmcuVersion" type="xs:string" use="required" fixed="Duvoro_DIRA_02.02.20"/>
  </xs:complexType>
  <xs:complexType name="Node">
    <xs:sequence>
      <xs:element name="Address" type="xs:string"/>
      <xs:element name="ECUAcronym" type="d:ECUAcronym" minOccurs="0" maxOccurs="unbounded"/>
      <xs:element name="ODLNetwork" type="d:ODLNetwork"/>
      <xs:element name="DTC" minOccurs="0" maxOccurs="unbounded">
        <xs:complexType><xs:attribute name="DTCValue" type="d:NodeDtc" use="required"/></xs:complexType>
      </xs:element>
      <xs:element name="AdditionalAttributes" type="d:AdditionalAttributes" minOccurs="0"/>
    </xs:sequence>
    <xs:attribute name="isFlashed" type="xs:string" use="required" fixed="false"/>
    <xs:attribute name="specificationCategory" type="xs:string" use="required"/>
  </xs:complexType>
</xs:schema>
)");
    return dir.Write("snapshot.xsd", R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           targetNamespace="urn:varnek/com/productdesign/ipp/ModuleSnapshot/v2.0"
           xmlns:d="urn:varnek/Vehicle/Module/Information/v3.0"
           elementFormDefault="qualified" attributeFormDefault="unqualified">
  <xs:import namespace="urn:varnek/Vehicle/Module/Information/v3.0"
             schemaLocation="information.xsd"/>
  <xs:element name="OTAModuleSnapShot">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="VIN" type="xs:string"/>
        <xs:element name="ModuleName" type="xs:string" fixed="ECU"/>
        <xs:element name="RequestRole" type="d:RequestRole"/>
        <xs:element name="BroadcastDTCType" type="d:BroadcastDTCType" minOccurs="0"
                    maxOccurs="unbounded"/>
        <xs:element name="Node" type="d:Node" minOccurs="0" maxOccurs="unbounded"/>
      </xs:sequence>
      <xs:attribute name="version" type="xs:date" use="required"/>
    </xs:complexType>
  </xs:element>
</xs:schema>
)");
}

int Xmllint(const std::string& file, const std::string& schema, std::string* err) {
    std::vector<std::string> argv = {"xmllint", "--noout", "--nonet"};
    if (!schema.empty()) {
        argv.push_back("--schema");
        argv.push_back(schema);
    }
    argv.push_back(file);
    return qel_test::Run(argv, nullptr, err);
}

}  // namespace vlog_test

/*
 * Parses a written log back with libxml2 and judges it against a schema that this code writes
 * itself. LogDocument owns the parsed tree, and its queries run on that tree until the object
 * goes. WriteSnapshotSchema has to run before ExpectSoundLogAndBody, which takes the returned
 * path, hands log and schema to xmllint and then lets CheckUpload compare the body with the log.
 * Problems surface as non-fatal test expectations, so one run can report several of them.
 */
#include "tests/vehicle_log/log_check_support.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <gtest/gtest.h>

namespace vlog_test {

namespace {

// XPath matches names by namespace URI, so both strings must equal the target namespaces in the
// schemas below. If one differs, the queries select nothing rather than fail.
const char* const kNsP = "urn:varnek/com/productdesign/ipp/ModuleSnapshot/v2.0";
const char* const kNsD2p1 = "urn:varnek/Vehicle/Module/Information/v3.0";

// libxml2 takes its strings as unsigned bytes; the cast changes the type and leaves the bytes and
// their ownership alone.
const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

}  // namespace

// Without a recovery option, a missing or ill-formed file gives a null document, which Ok()
// reports. XML_PARSE_NONET keeps the parser from fetching anything over the network.
LogDocument::LogDocument(const std::string& path) {
    doc_ = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
}

// The tree ends with the object, so a pointer from Doc() must not be used after it.
LogDocument::~LogDocument() {
    if (doc_ != nullptr) {
        xmlFreeDoc(doc_);
    }
}

// Evaluates the expression in a context made for this one call. The result is empty for an
// unparsed document, for an expression that fails and for one that yields no node set, such as
// "count(//p:Node)", which gives a number.
std::vector<std::string> LogDocument::Texts(const std::string& xpath) const {
    std::vector<std::string> out;
    if (doc_ == nullptr) {
        return out;
    }
    // XPath 1.0 has no default namespace: an unprefixed name matches only elements outside any
    // namespace. The prefixes are therefore registered here, and they need not be the ones the log
    // itself uses.
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc_);
    xmlXPathRegisterNs(ctx, X("p"), X(kNsP));
    xmlXPathRegisterNs(ctx, X("d2p1"), X(kNsD2p1));
    xmlXPathRegisterNs(ctx, X("xsi"), X("http://www.w3.org/2001/XMLSchema-instance"));
    xmlXPathObjectPtr result = xmlXPathEvalExpression(X(xpath.c_str()), ctx);
    if (result != nullptr && result->nodesetval != nullptr) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            // xmlNodeGetContent hands over an allocated copy, which is freed once the string has
            // taken it. A null text still adds an empty string, so the vector has one entry per
            // selected node and Count stays right.
            xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
            out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
            xmlFree(text);
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(ctx);
    return out;
}

// An unparsed document or a failing expression also counts as 0.
size_t LogDocument::Count(const std::string& xpath) const {
    return Texts(xpath).size();
}

// An XML schema has one target namespace, so the log's two namespaces need two files. They must
// share a directory because the main file imports the other by its bare name.
std::string WriteSnapshotSchema(const qel_test::TempDir& dir) {
    // Patterns apply to the whole value. A broadcast DTC has no leading zeros while a node DTC has
    // at least two digits, so the code 1 must read "1" in the first place and "01" in the second;
    // upper-case hex fails in both. A Count is "NA" or a decimal number without leading zeros. The
    // date and the time with zone may each be missing, so "2024-05-01" passes. PartitionHealth
    // must occur exactly three times.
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
    // The sequence fixes the order of the root's children: VIN, ModuleName, RequestRole, then the
    // broadcast lists, then the nodes. The path of this file is returned because xmllint starts
    // from it and finds the types through the import.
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

void ExpectSoundLogAndBody(const std::string& log, const std::string& body,
                           const std::string& schema, UploadFields* fields) {
    EXPECT_TRUE(LogDocument(log).Ok()) << log;
    std::string err;
    // The run without a schema checks well-formedness alone, so a broken file can be told from one
    // that merely violates the schema.
    EXPECT_EQ(Xmllint(log, "", &err), 0) << err;
    EXPECT_EQ(Xmllint(log, schema, &err), 0) << err;
    // CheckUpload needs a place for its findings even when the caller wants none, since the
    // failure message prints the problem from there.
    UploadFields own;
    UploadFields* f = fields != nullptr ? fields : &own;
    EXPECT_TRUE(CheckUpload(body, log, f)) << f->problem;
}

// An empty schema leaves out --schema, so only well-formedness is checked. The log goes last,
// after the options, and --nonet keeps xmllint from loading anything over the network.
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

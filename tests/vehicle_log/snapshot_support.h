// Helpers of the log-writer tests: ECUs played in the test process behind the
// unit's real answer router, ODL trees read from text, the log checked with
// libxml2, xmllint and a small schema written here from the log's description.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mc_inbox.h"
#include "tests/common/test_files.h"
#include "tests/platform/qel_test_support.h"
#include "vehicle_data/odl/odl_tree.h"

namespace vlog_test {

// How one ECU answers single DID requests (22 hi lo).
struct EcuScript {
    enum class Mode { kAnswer, kSilent, kStatus2 };
    Mode mode = Mode::kAnswer;
    std::map<uint16_t, std::vector<uint8_t>> dids;  // data after 62 hi lo
    uint32_t negativeStatus = 0x31;                 // status of a DID without a value
    // Answers sent before the real one, each to another DID (stale answers).
    int staleFirst = 0;
};

// The outbound diagnostic service and the ECUs behind it, inside the test:
// takes the unit's requests from "VS_DiagService" and answers each as 0xF00A
// through the main thread's real router ("USBUPDT_MID" dispatcher).
class EcuBench {
  public:
    EcuBench();
    ~EcuBench();
    void SetEcu(uint8_t target, EcuScript script);
    // Requests seen: (target, DID).
    std::vector<std::pair<uint8_t, uint16_t>> Requests() const;

  private:
    void Serve();
    void Answer(uint8_t target, uint32_t appId, uint32_t status, const std::vector<uint8_t>& data);

    qeltest::MainDispatcher main_{"USBUPDT_MID"};
    std::unique_ptr<qel::Inbox> service_;
    mutable std::mutex mutex_;
    std::map<uint8_t, EcuScript> ecus_;
    std::vector<std::pair<uint8_t, uint16_t>> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// An ODL document: `nodes` of one network, each with one acronym group and
// one gateway and the rows given, the first node at address "7D0" when
// `withUnit`.
struct OdlRow {
    std::string did;
    std::string format;  // empty: no DIDFormat element
    std::string config = "N";
};
std::string OdlText(const std::vector<std::string>& addresses, const std::vector<OdlRow>& rows,
                    const std::string& acronym = "ACR");
// The reference ODL's 23 rows.
std::vector<OdlRow> ReferenceRows();
// Reads an ODL text into the tree without sending anything; false when refused.
bool ReadOdl(odl_parsing* tree, const std::string& text);
// Marks every node of the tree available (with `dtcs`) or not.
void SetAvailable(odl_parsing* tree, bool available, const std::vector<uint32_t>& dtcs = {});

// The parsed log and XPath queries over it (prefixes p, d2p1, xsi).
class LogDocument {
  public:
    explicit LogDocument(const std::string& path);
    ~LogDocument();
    bool Ok() const { return doc_ != nullptr; }
    // Texts (element text or attribute value) of the nodes the expression selects.
    std::vector<std::string> Texts(const std::string& xpath) const;
    size_t Count(const std::string& xpath) const;
    xmlDocPtr Doc() const { return doc_; }

  private:
    xmlDocPtr doc_ = nullptr;
};

// The log's schema as its description gives it, written into `dir`; the path
// of its main file.
std::string WriteSnapshotSchema(const qel_test::TempDir& dir);
// `xmllint --noout` of the file (with --schema when given): its exit status,
// its messages in `err`.
int Xmllint(const std::string& file, const std::string& schema = "", std::string* err = nullptr);

}  // namespace vlog_test

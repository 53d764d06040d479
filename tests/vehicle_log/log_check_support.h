// Independent checks of a vehicle log: libxml2 parses it back for XPath
// queries, xmllint checks it against a small schema written here from the
// log's description.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "tests/common/test_files.h"
#include "tests/vehicle_log/upload_check_support.h"

namespace vlog_test {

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
// The log well-formed and valid for libxml2 and xmllint (against the schema at
// `schema`) and the body decoding to it; the body's header fields in `fields`
// when given. Failures are the test's.
void ExpectSoundLogAndBody(const std::string& log, const std::string& body,
                           const std::string& schema, UploadFields* fields = nullptr);

// `xmllint --noout` of the file (with --schema when given): its exit status,
// its messages in `err`.
int Xmllint(const std::string& file, const std::string& schema = "", std::string* err = nullptr);

}  // namespace vlog_test

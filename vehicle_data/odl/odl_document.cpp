/*
 * Turns bytes or a file into an owned libxml2 document, or into null with the reason logged. The
 * file variant reads everything into memory under a size limit and then uses the byte variant.
 * There, a callback stops the parser at a DOCTYPE, and the result is checked again before it is
 * returned.
 */
#include "vehicle_data/odl/odl_document.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <mutex>
#include <string>

#include "platform/kxlog.h"
#include "platform/read_file.h"

namespace {

// No network, and none of XML_PARSE_NOENT, _DTDLOAD, _DTDATTR, _DTDVALID,
// _XINCLUDE or _HUGE: references stay unexpanded and libxml2's limits hold.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct ParserFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// The parser stops at the DOCTYPE's name, before its internal subset.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    // By default libxml2 passes the parser context itself as the callback's user data; its
    // _private field leads back to the caller's flag.
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    *static_cast<bool*>(ctxt->_private) = true;
    xmlStopParser(ctxt);
}

// Several threads may parse first at the same time; call_once lets one initialise the library
// while the others wait.
void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

OdlDocument OVRA_ODL_ParseBytes(const char* data, size_t size) {
    InitOnce();
    // The parser takes the size as an int, so a larger value would not survive the cast below.
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX)) {
        KXLOG_ERR("ODL of %zu bytes refused", size);
        return nullptr;
    }
    std::unique_ptr<xmlParserCtxt, ParserFree> ctxt(
        xmlCreateMemoryParserCtxt(data, static_cast<int>(size)));
    if (!ctxt || ctxt->sax == nullptr) {
        KXLOG_ERR("No XML parser for the ODL");
        return nullptr;
    }
    bool doctype = false;
    // The flag and the callbacks must be in place before xmlParseDocument, which calls them while
    // it runs.
    ctxt->_private = &doctype;
    ctxt->sax->internalSubset = &RefuseDoctype;
    ctxt->sax->externalSubset = nullptr;
    xmlCtxtUseOptions(ctxt.get(), kOptions);
    const int parsed = xmlParseDocument(ctxt.get());
    // The document is taken over even after a failed parse, so each return below frees a partial
    // tree.
    OdlDocument doc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    // Tested first, so that a parse stopped by the callback is logged with its real reason.
    if (doctype) {
        KXLOG_ERR("ODL refused: it declares a DOCTYPE");
        return nullptr;
    }
    if (parsed != 0 || ctxt->wellFormed == 0 || !doc) {
        const xmlError* e = xmlCtxtGetLastError(ctxt.get());
        // Messages of libxml2 usually end with a line end, hence the one in the substitute text.
        KXLOG_ERR("ODL is not well-formed XML: line %d: %s", e != nullptr ? e->line : 0,
                  e != nullptr && e->message != nullptr ? e->message : "(no message)\n");
        return nullptr;
    }
    if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
        KXLOG_ERR("ODL refused: it declares a DOCTYPE");
        return nullptr;
    }
    return doc;
}

OdlDocument OVRA_ODL_ParseFile(const char* path) {
    std::string bytes;
    if (path == nullptr || !qel::ReadRegularFile(path, kOdlMaxFileBytes, bytes)) {
        KXLOG_ERR("ODL %s is no readable file of at most %zu bytes", path != nullptr ? path : "",
                  kOdlMaxFileBytes);
        return nullptr;
    }
    return OVRA_ODL_ParseBytes(bytes.data(), bytes.size());
}

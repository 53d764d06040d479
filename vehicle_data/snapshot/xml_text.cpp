/*
 * Makes text of unknown bytes fit for a UTF-8 XML document and hangs it into a libxml2 tree.
 * OVRA_XmlAddText and OVRA_XmlSetAttr both pass their value through OVRA_XmlSafeText before
 * libxml2 sees it; element and attribute names go in unchanged, so callers must pass valid ones.
 */
#include "vehicle_data/snapshot/xml_text.h"

#include <cstdio>

namespace {

const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

bool Printable(unsigned char c) {
    return c >= 0x20 && c <= 0x7E;
}

}  // namespace

bool OVRA_IsPrintableAscii(const std::string& text) {
    for (const char c : text) {
        if (!Printable(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string OVRA_XmlSafeText(const std::string& text, bool keepLineEnds) {
    if (OVRA_IsPrintableAscii(text)) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + 16);
    for (const char ch : text) {
        // Through unsigned char the byte 0xE4 is formatted as e4; a negative char would widen to
        // ffffffe4 and be cut short in hex, which holds just backslash, x, two digits and the
        // terminator.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (Printable(c) || (keepLineEnds && (c == '\n' || c == '\t'))) {
            out += ch;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

xmlNodePtr OVRA_XmlAddText(xmlNodePtr parent, xmlNsPtr ns, const char* name,
                           const std::string& text, bool keepLineEnds) {
    const std::string safe = OVRA_XmlSafeText(text, keepLineEnds);
    // Null content makes an element without a text child.
    return xmlNewTextChild(parent, ns, X(name), safe.empty() ? nullptr : X(safe.c_str()));
}

xmlNodePtr OVRA_XmlAddElement(xmlNodePtr parent, xmlNsPtr ns, const char* name) {
    return xmlNewChild(parent, ns, X(name), nullptr);
}

void OVRA_XmlSetAttr(xmlNodePtr node, xmlNsPtr ns, const char* name, const std::string& value) {
    if (node == nullptr) {
        return;
    }
    const std::string safe = OVRA_XmlSafeText(value);
    // libxml2 appends the attribute without looking for one of the same name, so set each name
    // once per node.
    if (ns != nullptr) {
        xmlNewNsProp(node, ns, X(name), X(safe.c_str()));
    } else {
        xmlNewProp(node, X(name), X(safe.c_str()));
    }
}

// Text that goes into the vehicle log from outside (ECU answers, ODL texts,
// the installers' error texts): the document is declared UTF-8 and must stay
// well-formed whatever those bytes are. Markup characters are escaped by
// libxml2 (element text is added as text, never parsed); bytes that are not
// printable ASCII are written as their hex digits.
#pragma once

#include <libxml/tree.h>

#include <string>

// Printable ASCII stays; every other byte becomes "\x" and two lower-case hex
// digits (line ends and tabs stay when `keepLineEnds`).
std::string OVRA_XmlSafeText(const std::string& text, bool keepLineEnds = false);
// True when every byte is printable ASCII.
bool OVRA_IsPrintableAscii(const std::string& text);

// An element `name` in `ns` under `parent` holding `text` as escaped text
// (made safe first); null when libxml2 can't make it.
xmlNodePtr OVRA_XmlAddText(xmlNodePtr parent, xmlNsPtr ns, const char* name,
                           const std::string& text, bool keepLineEnds = false);
// An empty element.
xmlNodePtr OVRA_XmlAddElement(xmlNodePtr parent, xmlNsPtr ns, const char* name);
// An attribute (in `ns` when not null) whose value is made safe first.
void OVRA_XmlSetAttr(xmlNodePtr node, xmlNsPtr ns, const char* name, const std::string& value);

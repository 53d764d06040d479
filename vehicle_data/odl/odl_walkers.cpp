/*
 * Copies a parsed libxml2 document into the ODL tree by descending one level per function. Each
 * walker loops over the direct children of its element, and the upper ones append a record, fill
 * it from attributes and pass it down with the child element; the lowest levels take element text
 * instead. A -2 from any depth ends the loops above it and reaches the first caller, with the
 * records made so far still in the tree, so that caller has to clear it.
 */
#include "vehicle_data/odl/odl_walkers.h"

#include <cstring>
#include <memory>

#include "platform/kxlog.h"

namespace {

// Strings that libxml2 hands out have to go back through xmlFree, not delete.
struct XmlFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

// Takes ownership of `raw` and frees it after copying. Null becomes an empty string, so a missing
// attribute and an empty one look the same in the tree.
std::string Take(xmlChar* raw) {
    const XmlText owned(raw);
    return owned ? std::string(reinterpret_cast<const char*>(owned.get())) : std::string();
}

// Text and comment nodes carry names in libxml2 too, so the type is tested before the name.
bool Named(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The attribute of that local name, whatever its namespace.
std::string Attr(xmlNodePtr element, const char* name) {
    return Take(xmlGetProp(element, reinterpret_cast<const xmlChar*>(name)));
}

// The element's text with references replaced; empty without content.
std::string Text(xmlDocPtr doc, xmlNodePtr element) {
    return Take(xmlNodeListGetString(doc, element->children, 1));
}

void Found(const char* tag) {
    KXLOG(KX_ZONE_ODL_TAGS, "%s Tag FOUND\n", tag);
}

// Passes its argument through, so a walker can log and return in one statement.
int Exit(int result) {
    KXLOG(KX_ZONE_ODL_FLOW, "End of the Function. Returning %d\n", result);
    return result;
}

void Enter() {
    KXLOG(KX_ZONE_ODL_FLOW, "Entered\n");
}

// Appends a new record to `list`; null (refusal logged) when it is full.
template <class T>
T* Next(std::vector<T>* list, const char* what) {
    // Tested before the append: with a capacity of 1000, the 1000th record is accepted and the
    // 1001st refused.
    if (list->size() >= kOdlListCapacity) {
        KXLOG_ERR("ODL refused: more than %zu %s", kOdlListCapacity, what);
        return nullptr;
    }
    list->emplace_back();
    // The pointer holds until the next append to the same list, which may move the records.
    // Appending to lists inside the record doesn't move it.
    return &list->back();
}

}  // namespace

int OVRA_ODL_set_network_data(odl_parsing* tree, xmlDocPtr doc, xmlNodePtr root) {
    Enter();
    for (xmlNodePtr c = root->children; c != nullptr; c = c->next) {
        if (!Named(c, "Network")) {
            continue;
        }
        Found("Network");
        // Networks already in the tree would count towards the capacity and stay in front of the
        // new ones, hence the need for an empty tree.
        odl_network* n = Next(&tree->networks, "networks");
        if (n == nullptr) {
            return Exit(-2);
        }
        n->DLCName = Attr(c, "DLCName");
        n->NetworkDataRate = Attr(c, "NetworkDataRate");
        n->NetworkName = Attr(c, "NetworkName");
        n->NetworkProtocol = Attr(c, "NetworkProtocol");
        n->Pins = Attr(c, "Pins");
        // The whole subtree is filled before the loop appends the next network, so `n` is still
        // valid throughout the descent.
        if (OVRA_ODL_set_spec_data(n, doc, c) != 0) {
            return Exit(-2);
        }
    }
    return Exit(0);
}

int OVRA_ODL_set_spec_data(odl_network* network, xmlDocPtr doc, xmlNodePtr element) {
    Enter();
    for (xmlNodePtr c = element->children; c != nullptr; c = c->next) {
        if (!Named(c, "SpecificationCategory")) {
            continue;
        }
        Found("SpecificationCategory");
        odl_spec_category* s = Next(&network->categories, "categories of a network");
        if (s == nullptr) {
            return Exit(-2);
        }
        s->type = Attr(c, "type");
        if (OVRA_ODL_go_to_node(s, doc, c) != 0) {
            return Exit(-2);
        }
    }
    return Exit(0);
}

int OVRA_ODL_go_to_node(odl_spec_category* category, xmlDocPtr doc, xmlNodePtr element) {
    Enter();
    for (xmlNodePtr c = element->children; c != nullptr; c = c->next) {
        if (!Named(c, "Node")) {
            continue;
        }
        Found("Node");
        odl_node* n = Next(&category->nodes, "nodes");
        if (n == nullptr) {
            return Exit(-2);
        }
        // Kept as text and not checked here; OVRA_ODL_HasEcuAddress tells whether it names an ECU
        // and OVRA_ODL_EcuId turns it into a number.
        n->Address = Attr(c, "Address");
        n->NetworkDataRate = Attr(c, "NetworkDataRate");
        n->NetworkName = Attr(c, "NetworkName");
        n->NetworkProtocol = Attr(c, "NetworkProtocol");
        if (OVRA_ODL_set_acronym_data(n, doc, c) != 0) {
            return Exit(-2);
        }
    }
    return Exit(0);
}

int OVRA_ODL_set_acronym_data(odl_node* node, xmlDocPtr doc, xmlNodePtr element) {
    Enter();
    for (xmlNodePtr c = element->children; c != nullptr; c = c->next) {
        if (!Named(c, "ECUAcronym")) {
            continue;
        }
        Found("ECUAcronym");
        odl_acronym* a = Next(&node->acronyms, "acronym groups");
        if (a == nullptr) {
            return Exit(-2);
        }
        a->Acronym = Attr(c, "Acronym");
        a->DiagnosticSpecificationResponse = Attr(c, "DiagnosticSpecificationResponse");
        a->HasConditionBasedOnDTC = Attr(c, "HasConditionBasedOnDTC");
        if (OVRA_ODL_go_to_gateway_node(a, doc, c) != 0) {
            return Exit(-2);
        }
    }
    return Exit(0);
}

// The three kinds of child may come in any order and mixed; an unknown child leaves `result` at 0
// and the loop goes on.
int OVRA_ODL_go_to_gateway_node(odl_acronym* acronym, xmlDocPtr doc, xmlNodePtr element) {
    Enter();
    for (xmlNodePtr c = element->children; c != nullptr; c = c->next) {
        int result = 0;
        if (Named(c, "Gateway")) {
            Found("Gateway");
            odl_gateway* g = Next(&acronym->gateways, "gateways");
            result = g != nullptr ? OVRA_ODL_set_gateway_data(g, doc, c) : -2;
        } else if (Named(c, "OptimizedDID")) {
            Found("OptimizedDID");
            // Taken before the append, so it is the zero-based position of the new row: 0 for the
            // first OptimizedDID of the group. It serves the log alone.
            const int index = static_cast<int>(acronym->dids.size());
            odl_did* d = Next(&acronym->dids, "DID rows");
            result = d != nullptr ? OVRA_ODL_set_DID_data(d, doc, c, index) : -2;
        } else if (Named(c, "IgnoreDIDs")) {
            Found("IgnoreDIDs");
            // No record is appended at this level, since the group has a single list of texts.
            // With two IgnoreDIDs elements of three and two texts, the list ends up with the last
            // two.
            result = OVRA_ODL_set_ignore_did_data(&acronym->ignoreDids, doc, c);
        }
        if (result != 0) {
            return Exit(-2);
        }
    }
    return Exit(0);
}

// When a child element is repeated, its last text wins. Nothing is appended here, so this walker
// has no capacity to exceed and returns 0.
int OVRA_ODL_set_gateway_data(odl_gateway* gateway, xmlDocPtr doc, xmlNodePtr element) {
    Enter();
    for (xmlNodePtr c = element->children; c != nullptr; c = c->next) {
        if (Named(c, "GatewayType")) {
            Found("GatewayType");
            gateway->GatewayType = Text(doc, c);
        } else if (Named(c, "GatewayNodeID")) {
            Found("GatewayNodeID");
            gateway->GatewayNodeID = Text(doc, c);
        }
    }
    return Exit(0);
}

int OVRA_ODL_set_DID_data(odl_did* row, xmlDocPtr doc, xmlNodePtr element, int index) {
    Enter();
    struct Field {
        const char* name;
        std::string odl_did::*text;
    };
    // Maps element names to the members that take their text. A further DID text needs a member in
    // odl_did and a line here; the loop below stays as it is.
    static const Field kFields[] = {
        {"DID", &odl_did::DID},
        {"DIDDescription", &odl_did::DIDDescription},
        {"DIDFormat", &odl_did::DIDFormat},
        {"DIDResponseLength", &odl_did::DIDResponseLength},
        {"VINSpecificDIDFlag", &odl_did::VINSpecificDIDFlag},
        {"PrivateNetworkDIDFlag", &odl_did::PrivateNetworkDIDFlag},
        {"DirectConfigurationDIDFlag", &odl_did::DirectConfigurationDIDFlag},
    };
    KXLOG(KX_ZONE_ODL_TAGS, "DID row %d\n", index);
    for (xmlNodePtr c = element->children; c != nullptr; c = c->next) {
        for (const Field& f : kFields) {
            if (Named(c, f.name)) {
                Found(f.name);
                row->*f.text = Text(doc, c);
                // Ends the table search for this child, not the walk over the children.
                break;
            }
        }
    }
    return Exit(0);
}

int OVRA_ODL_set_ignore_did_data(std::vector<std::string>* texts, xmlDocPtr doc,
                                 xmlNodePtr element) {
    Enter();
    // Each IgnoreDIDs element starts the list anew.
    texts->clear();
    for (xmlNodePtr c = element->children; c != nullptr; c = c->next) {
        if (!Named(c, "IgnoreDID")) {
            continue;
        }
        Found("IgnoreDID");
        // The list was emptied above, so the capacity applies to one IgnoreDIDs element, not to
        // the sum over several.
        std::string* t = Next(texts, "IgnoreDID texts");
        if (t == nullptr) {
            return Exit(-2);
        }
        *t = Text(doc, c);
    }
    return Exit(0);
}

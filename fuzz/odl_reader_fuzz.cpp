// Feeds arbitrary bytes through the ODL reader (libxml2 in its safe mode and
// the walkers that fill the tree); nothing is sent.
#include <cstdint>
#include <cstdlib>

#include "vehicle_data/odl/odl_reader.h"
#include "vehicle_data/odl/odl_tree.h"

namespace {

// Aborts rather than asserts, so the checks also hold in a build with NDEBUG.
void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <class T>
void Bounded(const std::vector<T>& list) {
    Require(list.size() <= kOdlListCapacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    odl_parsing tree;
    const int result = OVRA_ODL_ReadTree(&tree, reinterpret_cast<const char*>(data), size);
    Require(result == 0 || result == -2);
    // Checked before the results part: neither a successful nor a failed read may touch these two.
    Require(tree.ecus.empty() && tree.dataBlobRequests == 0);
    // A failed read must not leave a half-filled tree behind for a caller to walk.
    if (result != 0) {
        Require(tree.networks.empty());
        return 0;
    }
    Bounded(tree.networks);
    for (const odl_network& n : tree.networks) {
        Bounded(n.categories);
        for (const odl_spec_category& c : n.categories) {
            Bounded(c.nodes);
            for (const odl_node& node : c.nodes) {
                // Whatever the input says, a node comes out of the reader with available at 0 and
                // no entry in dtcs.
                Require(node.available == 0 && node.dtcs.empty());
                Bounded(node.acronyms);
                // One direction only: an address that counts as absent must give id 0, while
                // nothing is asked of the id otherwise.
                if (!OVRA_ODL_HasEcuAddress(node.Address)) {
                    Require(OVRA_ODL_EcuId(node.Address) == 0);
                }
                for (const odl_acronym& a : node.acronyms) {
                    Bounded(a.gateways);
                    Bounded(a.dids);
                    Bounded(a.ignoreDids);
                }
            }
        }
    }
    return 0;
}

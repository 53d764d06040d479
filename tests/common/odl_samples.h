// ODL documents for the tests of the vehicle interrogation: well-formed ones
// of any shape, and the hostile ones the reader must refuse.
#pragma once

#include <string>
#include <vector>

namespace odl_sample {

struct Node {
    std::string address;  // the Address attribute, hexadecimal digits
    int dids = 2;         // OptimizedDID rows
};

struct Network {
    std::string name;
    std::vector<Node> nodes;
};

// An ODL with these networks, one category element each. Prefixed:
// elements and the network attributes carry the d2p1 prefix; otherwise the
// namespace is the default one and nothing has a prefix.
std::string Document(const std::vector<Network>& networks, bool prefixed = true);
// Networks with `count` nodes at the addresses first, first + 1, ... (hexadecimal).
std::vector<Network> Spread(int networks, int nodesPerNetwork, unsigned first);

// Well-formed, but nothing an ODL reader could take.
std::string Malformed();
// A DOCTYPE whose entity reads a local file into a node's Address.
std::string ExternalEntity(const std::string& path);
// A DOCTYPE of nested entities that expand a billion times.
std::string EntityBomb();
// One category element with 1001 nodes.
std::string OverCapacity();

}  // namespace odl_sample

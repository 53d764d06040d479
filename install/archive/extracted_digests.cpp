/*
 * Holds a bounded, mutex-guarded list that passes digests from an extraction to a later check.
 * Committing, taking and forgetting all find entries by SameFile, and a commit erases before it
 * adds, so a file has at most one entry.
 */
#include "install/archive/extracted_digests.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace {

struct Registry {
    std::mutex mutex;
    std::deque<ExtractedDigest> entries;  // oldest first
};

Registry& TheRegistry() {
    // Never deleted, so code that still runs during process exit can't meet a destroyed mutex.
    static Registry* const registry = new Registry;  // used until the process ends
    return *registry;
}

// The caller must hold the registry's mutex.
void EraseFile(std::deque<ExtractedDigest>& entries, const FileIdentity& identity) {
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [&](const ExtractedDigest& e) { return e.identity.SameFile(identity); }),
        entries.end());
}

}  // namespace

void OVRA_CommitExtractedDigests(const std::vector<ExtractedDigest>& digests) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const ExtractedDigest& d : digests) {
        // Erasing first also moves a file extracted again to the newest end.
        EraseFile(r.entries, d.identity);
        r.entries.push_back(d);
        // One removal is enough, as each turn adds one entry: the 257th pushes out the oldest.
        if (r.entries.size() > kOvraExtractedDigestsMax) {
            r.entries.pop_front();
        }
    }
}

bool OVRA_TakeExtractedDigest(const FileIdentity& identity, std::string* digest) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const ExtractedDigest& e) {
        return e.identity.SameFile(identity);
    });
    if (it == r.entries.end()) {
        return false;
    }
    // Of a file changed since, the entry can never serve again.
    const bool same = it->identity == identity;
    if (same) {
        *digest = std::move(it->digest);
    }
    // Erased whether or not it matched, which is what makes a digest available only once.
    r.entries.erase(it);
    return same;
}

void OVRA_ForgetExtractedDigest(const FileIdentity& identity) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    EraseFile(r.entries, identity);
}

size_t OVRA_ExtractedDigestCount() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.entries.size();
}

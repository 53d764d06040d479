/*
 * Gathers what the packets of one reply brought as independent marks and turns them into a single
 * outcome. Several marks can be set together, so the order of the tests in Decide settles which
 * one wins.
 */
#include "consumer_update/cloud/reply_outcome.h"

const char* OVRA_ReplyOutcomeName(ReplyOutcome outcome) {
    switch (outcome) {
        case ReplyOutcome::kFailed:
            return "failed";
        case ReplyOutcome::kNoUpdate:
            return "no update";
        case ReplyOutcome::kRepost:
            return "repost";
        case ReplyOutcome::kManifest:
            return "manifest";
    }
    return "?";
}

void ReplyVerdict::Stop(bool noUpdate) {
    stopped_ = true;
    stopNoUpdate_ = noUpdate;
}

void ReplyVerdict::AskRepost() {
    repostAsked_ = true;
}

void ReplyVerdict::Busy() {
    busy_ = true;
}

void ReplyVerdict::Down() {
    down_ = true;
}

void ReplyVerdict::OdlStored() {
    odl_ = true;
}

void ReplyVerdict::ManifestStored() {
    manifest_ = true;
}

ReplyOutcome ReplyVerdict::Decide(int repostsSoFar) const {
    // Comes before the stop, so a manifest stored by an earlier packet survives a later refused
    // one.
    if (manifest_) {
        return ReplyOutcome::kManifest;
    }
    if (stopped_) {
        return stopNoUpdate_ ? ReplyOutcome::kNoUpdate : ReplyOutcome::kFailed;
    }
    // A busy cloud that is also down is not asked again.
    if (busy_ && down_) {
        return ReplyOutcome::kNoUpdate;
    }
    // Outranks a stored ODL. Counts 0 to 2 give kRepost, 3 gives kFailed.
    if (repostAsked_ || busy_) {
        return repostsSoFar < kCloudMaxRepostsPerExchange ? ReplyOutcome::kRepost
                                                          : ReplyOutcome::kFailed;
    }
    if (odl_) {
        return ReplyOutcome::kNoUpdate;
    }
    // Reached without a mark or with down_ alone.
    return ReplyOutcome::kFailed;
}

// How one cloud reply ends. Its packets are acted on one by one (ids taken
// over, an ODL or a manifest stored), but the outcome is decided once, after
// the last packet: so a reply never both reports a manifest and no update,
// and never asks for the log again once a manifest is stored.
#pragma once

// Times the log may be sent again within one exchange (one request of the
// manager): a cloud that keeps answering with id lists or busy codes ends the
// exchange as failed after that.
inline constexpr int kCloudMaxRepostsPerExchange = 3;

enum class ReplyOutcome {
    kFailed,    // nothing usable came: the exchange failed
    kNoUpdate,  // the cloud has no update (an ODL only, or a refused message)
    kRepost,    // send the log again under the ids the cloud gave
    kManifest,  // a manifest is in the cache
};

const char* OVRA_ReplyOutcomeName(ReplyOutcome outcome);

class ReplyVerdict {
  public:
    // The reply stops at this packet; `noUpdate`: the stop means no update (a
    // refused or insecure message), else the exchange failed (the unit could
    // not read its key or store the file).
    void Stop(bool noUpdate);
    // The cloud lists ids of the log's service: the log is to be sent again.
    void AskRepost();
    void Busy();
    void Down();
    void OdlStored();
    void ManifestStored();

    bool Stopped() const { return stopped_; }
    // The reply asked for the log again (an id list of the log's service, a busy code).
    bool AsksRepost() const { return repostAsked_ || busy_; }
    // An ODL was stored and nothing else decides the outcome.
    bool OdlOnly() const { return odl_ && !manifest_; }
    // The outcome with `repostsSoFar` reposts made in this exchange.
    ReplyOutcome Decide(int repostsSoFar) const;

  private:
    bool stopped_ = false;
    bool stopNoUpdate_ = false;
    bool repostAsked_ = false;
    bool busy_ = false;
    bool down_ = false;
    bool odl_ = false;
    bool manifest_ = false;
};

/*
 * Turns the JSON text of a reply into its strings without building a JSON document. The parser
 * reports each token to a handler that steps from kStart to kDone, and a token that does not fit
 * the current state returns false, which ends the parse. Strings go straight into the caller's
 * vector, so a failed parse can leave some behind until the entry function empties it.
 */
#include "consumer_update/cloud/reply_json.h"

#include <exception>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Accepts exactly one shape and stops the parser at the first token that
// leaves it, so that nothing of another shape is ever built in memory.
class ReplyShape : public nlohmann::json_sax<Json> {
  public:
    explicit ReplyShape(std::vector<std::string>* packets) : packets_(packets) {}

    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool string(string_t& value) override {
        // The 257th string ends the parse, and the 256 before it are then dropped with the whole
        // reply.
        if (state_ != State::kInArray || packets_->size() >= kCloudReplyMaxPackets) {
            return false;
        }
        packets_->push_back(std::move(value));
        return true;
    }
    bool start_object(std::size_t) override {
        // An object is accepted only as the outermost value, so one inside the array is refused.
        if (state_ != State::kStart) {
            return false;
        }
        state_ = State::kInObject;
        return true;
    }
    bool key(string_t& name) override {
        if (state_ != State::kInObject || name != "data") {
            return false;
        }
        state_ = State::kAfterKey;
        return true;
    }
    bool end_object() override {
        // Refuses {} as well, because the state is then still kInObject.
        if (state_ != State::kAfterArray) {
            return false;
        }
        state_ = State::kDone;
        return true;
    }
    bool start_array(std::size_t) override {
        // Also refuses an array within the array, where the state is kInArray.
        if (state_ != State::kAfterKey) {
            return false;
        }
        state_ = State::kInArray;
        return true;
    }
    bool end_array() override {
        if (state_ != State::kInArray) {
            return false;
        }
        state_ = State::kAfterArray;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool Complete() const { return state_ == State::kDone; }

  private:
    // kAfterArray: a second member (even a second "data") is refused by key().
    enum class State { kStart, kInObject, kAfterKey, kInArray, kAfterArray, kDone };
    State state_ = State::kStart;
    std::vector<std::string>* packets_;
};

}  // namespace

bool OVRA_SplitCloudReply(std::string_view text, std::vector<std::string>* packets) {
    if (packets == nullptr) {
        return false;
    }
    packets->clear();
    // The parser would take a NUL byte for the end of the text.
    if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    ReplyShape shape(packets);
    bool ok = false;
    try {
        // The parser is strict by default, so text after the closing brace fails too.
        ok = Json::sax_parse(text.begin(), text.end(), &shape) && shape.Complete();
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        packets->clear();
    }
    return ok;
}

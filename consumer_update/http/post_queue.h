// Posts of JSON bodies to the cloud that must not hold up their caller: the
// installation's status messages. The caller waits for one attempt of its own
// message at most; a message whose transfer broke, and every later one while an
// earlier one waits, is posted by the queue's own thread, in order, with the
// pause and the number of attempts of every upload. An HTTP refusal is final.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace lumo3 {

class PostQueue {
  public:
    enum class Outcome {
        kPosted,   // the cloud took it in the caller's attempt
        kQueued,   // it waits for the queue's attempts
        kDropped,  // no attempt is allowed (configured attempts below 1)
    };

    // The queue of the process.
    static PostQueue& Instance();

    PostQueue() = default;
    ~PostQueue();  // ends the queue's thread; what still waits is dropped (logged)
    PostQueue(const PostQueue&) = delete;
    PostQueue& operator=(const PostQueue&) = delete;

    Outcome Post(const std::string& url, const std::string& body);
    // True once nothing waits (or within `timeout`).
    bool WaitIdle(std::chrono::milliseconds timeout);
    size_t Waiting();

  private:
    struct Message {
        std::string url;
        std::string body;
        long attemptsLeft;
        bool tried;  // an attempt failed: the next waits the pause
    };
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Message> waiting_;
    bool stopping_ = false;
    bool busy_ = false;  // the thread holds a message between its attempts
    std::thread thread_;
};

}  // namespace lumo3

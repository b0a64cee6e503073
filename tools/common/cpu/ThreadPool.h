// Worker threads started once and kept: a frame's work is handed out in numbered pieces that the
// workers and the calling thread take in turn, with no thread started and nothing allocated per
// frame.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanecli {

class ThreadPool {
public:
    // `threads` in all, the calling thread included; 0 for one a core.
    explicit ThreadPool(int threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int Threads() const { return static_cast<int>(workers.size()) + 1; }

    // Calls body(piece, thread) for every piece 0..pieces-1 and returns when all are done; thread
    // is 0..Threads()-1, the same for no two calls that run at once (for scratch memory).
    template <class Body>
    void Run(int pieces, Body&& body) {
        Dispatch(pieces, [](void* context, int piece, int thread) { (*static_cast<Body*>(context))(piece, thread); },
                 &body);
    }

private:
    using Task = void (*)(void* context, int piece, int thread);
    void Dispatch(int pieces, Task task, void* context);
    void Work(int thread);
    void TakePieces(int thread);

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake, done;
    uint64_t generation = 0;
    bool stopping = false;
    Task task = nullptr;
    void* context = nullptr;
    int pieces = 0;
    std::atomic<int> next{0};
    int busy = 0;  // workers still on the current generation
};

}  // namespace corvanecli

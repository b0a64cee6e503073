/*
 * Hands a job's pieces to waiting threads through one shared counter, so a thread that finishes
 * early takes more of them. Dispatch publishes the job under the mutex and raises the generation,
 * which wakes the workers, then takes pieces itself as thread 0. It returns once each worker has
 * reported back, so the job's context may live on the caller's stack.
 */
#include "tools/common/cpu/ThreadPool.h"

namespace corvanecli {

ThreadPool::ThreadPool(int threads) {
    if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int t = 1; t < threads; ++t) workers.emplace_back([this, t] { Work(t); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void ThreadPool::TakePieces(int thread) {
    for (int piece = next.fetch_add(1); piece < pieces; piece = next.fetch_add(1)) task(context, piece, thread);
}

void ThreadPool::Dispatch(int count, Task newTask, void* newContext) {
    if (count <= 0) return;
    if (workers.empty() || count == 1) {
        for (int piece = 0; piece < count; ++piece) newTask(newContext, piece, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        task = newTask;
        context = newContext;
        pieces = count;
        next.store(0);
        // Counts every worker, even with fewer pieces than threads: a late one still reads the
        // job's fields, so they must not change until it has checked in.
        busy = static_cast<int>(workers.size());
        ++generation;
    }
    wake.notify_all();
    TakePieces(0);
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return busy == 0; });
}

void ThreadPool::Work(int thread) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
        }
        TakePieces(thread);
        std::lock_guard<std::mutex> lock(mutex);
        if (--busy == 0) done.notify_one();
    }
}

}  // namespace corvanecli

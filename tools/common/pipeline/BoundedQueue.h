// A small blocking queue between two stages of the pipeline. A full queue makes the producer
// wait, so the slowest stage sets the pace and memory stays bounded.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace corvanecli {

template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity) : capacity(capacity) {}

    // Waits for room; false when the queue was closed (the item is dropped).
    bool Push(T item) {
        std::unique_lock<std::mutex> lock(mutex);
        notFull.wait(lock, [&] { return closed || items.size() < capacity; });
        if (closed) return false;
        items.push_back(std::move(item));
        notEmpty.notify_one();
        return true;
    }

    // Waits for an item; nullopt once the queue is closed and empty, or aborted.
    std::optional<T> Pop() {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [&] { return aborted || !items.empty() || closed; });
        if (aborted || items.empty()) return std::nullopt;
        T item = std::move(items.front());
        items.pop_front();
        notFull.notify_one();
        return item;
    }

    // No more items will come; the consumer still gets those already queued.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        notEmpty.notify_all();
        notFull.notify_all();
    }

    // Everything stops: waiting producers and consumers return at once.
    void Abort() {
        std::lock_guard<std::mutex> lock(mutex);
        closed = aborted = true;
        items.clear();
        notEmpty.notify_all();
        notFull.notify_all();
    }

private:
    size_t capacity;
    std::mutex mutex;
    std::condition_variable notEmpty, notFull;
    std::deque<T> items;
    bool closed = false;
    bool aborted = false;
};

}  // namespace corvanecli

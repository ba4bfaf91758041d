/*
 * Worker threads share one queue, one result list and one mutex. submit appends a job and wakes a
 * worker, which decodes in run without holding the lock and then files the result for take_done.
 */
#include "engine/picture_jobs.h"

namespace engine {

PictureJobs::PictureJobs(int threads) {
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { run(); });
    }
}

PictureJobs::~PictureJobs() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so a worker between testing its condition and falling asleep cannot
        // miss the wake-up.
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (auto& t : m_threads) {
        t.join();
    }
}

std::uint64_t PictureJobs::submit(ImageId id, Work work) {
    std::uint64_t ticket;
    {
        std::lock_guard lock(m_mutex);
        // Counts from 1, so no job gets the 0 that an unfilled Done carries.
        ticket = ++m_tickets;
        m_queue.push_back({id, ticket, std::move(work)});
    }
    m_wake.notify_one();
    return ticket;
}

std::vector<PictureJobs::Done> PictureJobs::take_done() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_done, {});
}

int PictureJobs::pending() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_queue.size()) + m_running;
}

void PictureJobs::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop) {
                return;
            }
            job = std::move(m_queue.front());
            m_queue.pop_front();
            // Raised in the same locked section that empties the queue slot, so pending() never
            // misses a job in between.
            ++m_running;
        }
        std::optional<PixelImage> pixels;
        try {
            pixels = job.work();
        } catch (...) {
            pixels.reset();  // a decoder that throws counts as a picture that does not decode
        }
        std::lock_guard lock(m_mutex);
        --m_running;
        m_done.push_back({job.id, job.ticket, std::move(pixels)});
    }
}

}  // namespace engine

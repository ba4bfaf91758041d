#pragma once
// Picture decoding off the main thread: a few threads of its own take decodes in the order they
// were asked for and hand the pixels back, so a frame never waits for a PNG. The main thread
// submits and collects (once per frame); the work itself runs on the pool and must not touch
// the engine. Destroying the pool drops what is still queued and waits for the decodes that
// have started.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/element.h"
#include "engine/image.h"

namespace engine {

class PictureJobs {
public:
    using Work = std::function<std::optional<PixelImage>()>;
    struct Done {
        ImageId id = 0;
        std::uint64_t ticket = 0;          // as submit returned it: a newer one supersedes it
        std::optional<PixelImage> pixels;  // nothing when the picture did not decode
    };

    explicit PictureJobs(int threads);
    ~PictureJobs();
    PictureJobs(const PictureJobs&) = delete;
    PictureJobs& operator=(const PictureJobs&) = delete;

    // Queues `work` for picture `id`; the ticket tells this decode from an older one of the same id.
    std::uint64_t submit(ImageId id, Work work);
    // The decodes that ended since the last call.
    std::vector<Done> take_done();
    // Decodes queued or running.
    int pending() const;

private:
    void run();

    struct Job {
        ImageId id;
        std::uint64_t ticket;
        Work work;
    };
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    std::vector<Done> m_done;
    int m_running = 0;
    std::uint64_t m_tickets = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace engine

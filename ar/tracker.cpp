/*
 * Reads camera frames, looks for the active targets in them and turns the findings into element
 * poses, a camera pose and status callbacks. With a worker, the two threads meet in `Shared`: the
 * worker waits until the last result is consumed, processes one frame and posts it, and update()
 * takes it and passes it to apply(). Index builds run as background jobs whose futures update()
 * polls, and the worker picks up a new index with its next frame. Inline, update() does the
 * reading and processing itself. start() must succeed before update() has any effect.
 */
#include "ar/tracker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ar/background.h"
#include "ar/links.h"
#include "ar/log.h"

namespace ar {

// ---- CameraTracker

struct CameraTracker::Shared {
    std::unique_ptr<CameraSource> camera;
    std::mutex camera_mutex;  // the worker reads frames; the main thread sets the focus

    // Guards the flags, index, layout, state and result below. `shown` belongs to the main thread,
    // and `processor` to whichever thread processes frames, so neither needs it.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool tracking = false;
    std::shared_ptr<const TargetIndex> index;
    std::shared_ptr<const PageLayout> layout;  // of `index`
    // The latest result, handed from the worker to the main thread.
    bool has_result = false, consumed = true;
    // Written by the worker when a source ends or plays again; update() compares it with
    // m_source_state to notice the change.
    SourceState state = SourceState::Running;
    bool restart = false;  // asked for by play_again()
    cv::Mat frame;
    std::vector<TargetResult> results;
    bool results_tracking = false;
    cv::Mat shown;  // frame of the result last applied

    FrameProcessor processor;
    std::thread worker;
};

CameraTracker::CameraTracker(ElementAdapter& elements, std::unique_ptr<CameraSource> camera,
                             CameraTrackerOptions options)
    : m_elements(elements), m_options(std::move(options)), m_shared(std::make_unique<Shared>()) {
    m_shared->camera = std::move(camera);
    m_shared->processor = FrameProcessor(m_options.processor);
}

// The order matters: the worker uses `Shared` and must be joined before that is destroyed.
// Background jobs are not waited for; they hold copies and shared pointers, not the tracker.
CameraTracker::~CameraTracker() {
    m_closing->store(true);
    {
        // Setting `stop` under the mutex keeps the worker from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    if (m_shared->worker.joinable())
        m_shared->worker.join();
}

// A repeated call after success does nothing and returns true. After a failure nothing has been
// set, so object_tracker() stays null and update() returns at once.
bool CameraTracker::start() {
    if (m_started)
        return true;
    if (!m_shared->camera || !m_shared->camera->open()) {
        log("tracker: the camera could not be started");
        return false;
    }
    m_started = true;
    // Plain `new`, because the constructor is private and std::make_unique could not reach it.
    m_tracker.reset(new ObjectTracker(*this));
    if (m_options.threading == Threading::Worker)
        m_shared->worker = std::thread([this] { worker_loop(); });
    return true;
}

void CameraTracker::on_started(std::function<void()> callback) {
    m_started_callbacks.push_back(std::move(callback));
}

// Handles count up from 1 and a removed one is not given out again, so an old handle cannot remove
// a newer callback.
int CameraTracker::add_poses_updated(std::function<void()> callback) {
    m_pose_callbacks.emplace_back(m_next_handle, std::move(callback));
    return m_next_handle++;
}

void CameraTracker::remove_poses_updated(int handle) {
    std::erase_if(m_pose_callbacks, [&](auto& p) { return p.first == handle; });
}

std::vector<std::shared_ptr<TrackingComponent>> CameraTracker::target_elements() const {
    return m_components;
}

// Removes the elements but leaves the target in its set, so it stays in the index; its results
// then match no component.
void CameraTracker::destroy_target_elements(std::string_view target_name) {
    // These shared pointers keep the components, and so their names, alive through the erase, even
    // if `target_name` views one of those names. The list is already updated when the host is
    // asked to destroy the elements.
    std::vector<std::shared_ptr<TrackingComponent>> doomed;
    for (auto& c : m_components)
        if (c->target_name() == target_name)
            doomed.push_back(c);
    std::erase_if(m_components, [&](auto& c) { return c->target_name() == target_name; });
    for (auto& c : doomed) {
        c->m_destroyed = true;
        // A handler walk in apply() may still hold this component; with no handlers left and the
        // flag set, it reports nothing more.
        c->m_handlers.clear();
        m_elements.destroy_element(c->m_element);
    }
}

bool CameraTracker::set_focus_mode(FocusMode mode) {
    if (!m_started)
        return false;
    // May wait for a frame read in progress, since the worker holds this mutex while it reads.
    std::lock_guard lock(m_shared->camera_mutex);
    return m_shared->camera->set_focus_mode(mode);
}

// Empty before the first result. The returned cv::Mat shares its pixels with `shown`, so a caller
// that wants to draw on it should clone it.
cv::Mat CameraTracker::camera_image() const {
    return m_shared->shown;
}

namespace {

struct Prepared {
    std::shared_ptr<const TargetIndex> index;
    std::shared_ptr<const PageLayout> layout;
};

// Touches nothing of the tracker, so it can run on any thread. The layout is computed from this
// very index, and the two must be handed on together.
Prepared prepare(std::vector<TargetPtr> targets) {
    auto index = std::make_shared<const TargetIndex>(std::move(targets));
    auto layout = std::make_shared<const PageLayout>(printed_layout(*index));
    return {std::move(index), std::move(layout)};
}

}  // namespace

struct CameraTracker::Preparing {
    int request = 0;
    // From a promise, not std::async: dropping it never waits for the build.
    std::future<Prepared> result;
};

void CameraTracker::run_in_background(std::function<void()> job) {
    if (m_options.background)
        m_options.background(std::move(job));
    else
        ar::run_in_background(std::move(job));
}

// Building an index and its layout takes a few hundred milliseconds for a book: off the main
// thread, so that frames keep coming, except inline, where a test wants it at once.
void CameraTracker::rebuild_index() {
    // A snapshot taken on the main thread: the jobs work on this copy while sets may be activated
    // or deactivated.
    std::vector<TargetPtr> active = active_targets();
    // The pages' search for their printed words is the slow part of the index that a unit's
    // words make: done now, beside the index, for the pages, so that the words' index only looks
    // them up.
    if (m_options.threading == Threading::Inline) {
        links::prepare_pages(active);
        Prepared p = prepare(std::move(active));
        m_preparing.clear();
        std::lock_guard lock(m_shared->mutex);
        m_shared->index = std::move(p.index);
        m_shared->layout = std::move(p.layout);
        return;
    }
    // This job copies `active`, so it has to be created before the next lambda moves the list
    // away.
    run_in_background([active] { links::prepare_pages(active); });
    // std::function needs a copyable callable and std::packaged_task can only be moved, hence the
    // shared pointer.
    auto build = std::make_shared<std::packaged_task<Prepared()>>(
        [active = std::move(active)]() mutable { return prepare(std::move(active)); });
    auto job = std::make_unique<Preparing>();
    job->request = ++m_index_requests;
    job->result = build->get_future();
    // Requests are appended in order, which is what lets take_prepared_index() treat a higher
    // position as newer.
    m_preparing.push_back(std::move(job));
    run_in_background([build] { (*build)(); });
}

std::vector<TargetPtr> CameraTracker::active_targets() const {
    std::vector<TargetPtr> active;
    for (auto& s : m_sets)
        if (s->m_active)
            active.insert(active.end(), s->m_targets.begin(), s->m_targets.end());
    return active;
}

void CameraTracker::prepare_printed_links(std::vector<std::filesystem::path> word_sets) {
    if (m_options.threading == Threading::Inline)
        return;
    // Everything is captured by value, including the shared closing flag, so the job may outlive
    // the tracker.
    run_in_background([pages = active_targets(), sets = std::move(word_sets), closing = m_closing] {
        links::prepare_pages(pages);
        for (const auto& xml : sets) {
            // A screen closed meanwhile does not wait for the rest.
            if (closing->load())
                return;
            auto loaded = load_database(xml);
            if (!loaded)
                continue;
            // Starts again from the pages for each word set, so the words of one set do not get
            // into the index of the next.
            std::vector<TargetPtr> all = pages;
            all.insert(all.end(), loaded->targets.begin(), loaded->targets.end());
            // The index finds the links and the layout the upright places; both are kept.
            const TargetIndex index(std::move(all));
            (void)printed_layout(index);
        }
    });
}

// Walks from the newest request to the oldest and never blocks: a zero wait only asks whether a
// build is done.
void CameraTracker::take_prepared_index() {
    for (std::size_t i = m_preparing.size(); i-- > 0;) {
        auto& job = *m_preparing[i];
        if (job.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            continue;
        // The newest finished one is used; older ones are out of date, and dropping them does not
        // wait for those still running.
        Prepared p = job.result.get();
        // Drops this job and the older ones. With three builds and the middle one ready (i = 1),
        // entries 0 and 1 go, and the third stays to replace this index later. `job` refers into
        // the vector, so its result has to be taken before this.
        m_preparing.erase(m_preparing.begin(), m_preparing.begin() + std::ptrdiff_t(i) + 1);
        // Both pointers change under one lock, so the worker cannot pair a new index with an old
        // layout.
        std::lock_guard lock(m_shared->mutex);
        m_shared->index = std::move(p.index);
        m_shared->layout = std::move(p.layout);
        return;
    }
}

// Keeps two flags: m_started for the main thread and `tracking`, under the mutex, for the worker.
bool ObjectTracker::start() {
    if (!m_engine.m_started)
        return false;
    m_started = true;
    std::lock_guard lock(m_engine.m_shared->mutex);
    m_engine.m_shared->tracking = true;
    return true;
}

// The worker notices at its next frame. A result it made before that is still cleared of poses,
// because update() checks started() again.
void ObjectTracker::stop() {
    m_started = false;
    std::lock_guard lock(m_engine.m_shared->mutex);
    m_engine.m_shared->tracking = false;
}

// Inline, the source restarts here and the return value tells whether it did. With a worker, true
// means that the source is running or that the request was passed on; the outcome shows later in
// source_state().
bool CameraTracker::play_again() {
    if (!m_started)
        return false;
    if (m_options.threading == Threading::Inline) {
        if (!m_shared->camera->restart())
            return false;
        m_shared->processor.reset();
        m_source_state = SourceState::Running;
        return true;
    }
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->state == SourceState::Running)
            return true;
        m_shared->restart = true;
    }
    m_shared->wake.notify_all();
    return true;
}

void CameraTracker::worker_loop() {
    Shared& s = *m_shared;
    // Holding the index last given to the processor also keeps its address from being reused, so
    // comparing pointers reliably detects a new one.
    std::shared_ptr<const TargetIndex> used;
    while (true) {
        bool tracking;
        std::shared_ptr<const TargetIndex> index;
        std::shared_ptr<const PageLayout> layout;
        {
            std::unique_lock lock(s.mutex);
            // One frame per update(): the host's frame loop sets the pace, and a file source
            // does not race ahead of it.
            s.wake.wait(lock, [&] { return s.stop || s.consumed; });
            if (s.stop)
                return;
            tracking = s.tracking;
            index = s.index;
            layout = s.layout;
        }
        cv::Mat frame;
        bool ok;
        {
            // The camera has its own mutex so that a slow read does not hold up update(), which
            // takes the other one.
            std::lock_guard lock(s.camera_mutex);
            ok = s.camera->read(frame);
        }
        if (!ok) {
            bool ended;
            {
                std::lock_guard lock(s.camera_mutex);
                ended = s.camera->ended();
            }
            std::unique_lock lock(s.mutex);
            log(ended ? "tracker: the camera source has ended" : "tracker: the camera gives no more frames");
            s.state = ended ? SourceState::Ended : SourceState::Stopped;
            // The last result was consumed before this read began, so no result is pending while
            // the worker sleeps here.
            s.wake.wait(lock, [&] { return s.stop || s.restart; });
            if (s.stop)
                return;
            s.restart = false;
            // Released before the camera mutex is taken: the worker never holds both, and update()
            // is not blocked while the source restarts.
            lock.unlock();
            bool again;
            {
                std::lock_guard camera_lock(s.camera_mutex);
                again = s.camera->restart();
            }
            s.processor.reset();
            lock.lock();
            // If the restart failed, the state stays as it was, and the next round tries to read
            // again and comes back here if that fails.
            if (again)
                s.state = SourceState::Running;
            continue;
        }
        std::vector<TargetResult> results;
        if (index != used) {
            s.processor.set_index(index, layout ? *layout : PageLayout{});
            used = index;
        }
        // Without tracking, frames are still delivered, with no results, so the camera picture
        // stays live.
        if (tracking)
            results = s.processor.process(frame);
        else
            s.processor.reset();
        std::lock_guard lock(s.mutex);
        s.frame = std::move(frame);
        s.results = std::move(results);
        s.results_tracking = tracking;
        s.has_result = true;
        s.consumed = false;
    }
}

// One pass runs in a fixed order: started callbacks, finished index, new result, source state,
// camera pose, poses-updated callbacks. The last ones therefore see the poses and statuses of this
// same update.
void CameraTracker::update() {
    if (!m_started)
        return;
    // Every callback runs once: those registered before the start at the first update, later
    // ones at the update after their registration.
    if (!m_started_callbacks.empty()) {
        // Moved out first, so a callback registered by one of these waits for the next update()
        // instead of changing the list being walked.
        auto callbacks = std::move(m_started_callbacks);
        m_started_callbacks.clear();
        for (auto& cb : callbacks)
            cb();
    }
    take_prepared_index();
    Shared& s = *m_shared;
    std::vector<TargetResult> results;
    bool tracking = false;
    bool fresh = false;
    SourceState state = m_source_state;
    if (m_options.threading == Threading::Inline) {
        cv::Mat frame;
        if (state != SourceState::Running) {
            // Nothing to read until play_again().
        } else if (!s.camera->read(frame)) {
            state = s.camera->ended() ? SourceState::Ended : SourceState::Stopped;
            log(state == SourceState::Ended ? "tracker: the camera source has ended"
                                            : "tracker: the camera gives no more frames");
            s.processor.reset();
        } else {
            fresh = true;
            if (s.processor.index() != s.index)
                s.processor.set_index(s.index, s.layout ? *s.layout : PageLayout{});
            tracking = m_tracker->started();
            if (tracking)
                results = s.processor.process(frame);
            else
                s.processor.reset();
            s.shown = frame;
        }
    } else {
        {
            std::lock_guard lock(s.mutex);
            state = s.state;
            if (s.has_result) {
                fresh = true;
                s.has_result = false;
                s.consumed = true;
                results = std::move(s.results);
                tracking = s.results_tracking;
                s.shown = std::move(s.frame);
            }
        }
        // Lets the worker start on the next frame while this one is being applied.
        if (fresh)
            s.wake.notify_all();
    }
    // The second check drops the poses of a result computed before the object tracker was stopped.
    if (fresh)
        apply(std::move(results), tracking && m_tracker->started());
    if (state != m_source_state) {
        // An empty result takes each component that had a pose to NoPose and tells its handlers.
        if (state != SourceState::Running)
            apply({}, false);
        m_source_state = state;
    }
    // Every frame, also between camera results: the camera element gets its raw pose again
    // (a smoothing callback overwrites it late in each frame), then the callbacks run.
    if (m_camera_pose)
        m_elements.set_camera_pose(*m_camera_pose);
    // Walks a copy, so callbacks may add or remove others. The lookup skips one removed by an
    // earlier callback in this pass; one added now first runs in the next update().
    auto callbacks = m_pose_callbacks;
    for (auto& [handle, cb] : callbacks)
        if (std::any_of(m_pose_callbacks.begin(), m_pose_callbacks.end(),
                        [&](auto& p) { return p.first == handle; }))
            cb();
}

// First updates each component and reports its change, then places the camera and the found
// elements. A handler therefore runs before this frame's poses reach the element tree.
void CameraTracker::apply(std::vector<TargetResult> results, bool tracking) {
    // A copy of the shared pointers keeps the components alive when a handler destroys elements.
    auto components = m_components;
    const TargetResult* anchor = nullptr;
    std::vector<std::pair<std::shared_ptr<TrackingComponent>, const TargetResult*>> found;
    for (auto& c : components) {
        const TargetResult* r = nullptr;
        // The set is checked here because an index built before a deactivation may still be in use
        // and report its targets.
        if (tracking && c->m_set && c->m_set->m_active)
            for (auto& res : results)
                if (res.target == c->m_target)
                    r = &res;
        if (r) {
            c->m_corners = r->corners;
            c->m_pose = r->pose;
            found.emplace_back(c, r);
            // Most inliers wins; on a tie the earlier component stays the origin.
            if (!anchor || r->inliers > anchor->inliers)
                anchor = r;
        }
        Status now = r ? r->status : Status::NoPose;
        c->m_detail = r ? r->detail : StatusDetail::None;
        // Corners, pose and detail are refreshed above in any case; handlers hear only of a change
        // of status.
        if (now == c->m_status)
            continue;
        Status before = c->m_status;
        c->m_status = now;
        auto handlers = c->m_handlers;
        for (TrackingHandler* h : handlers) {
            // A handler may unregister others or destroy this element while we walk.
            if (c->m_destroyed)
                break;
            if (std::find(c->m_handlers.begin(), c->m_handlers.end(), h) != c->m_handlers.end())
                h->on_status_changed(before, now);
        }
    }
    // The best seen target is the world's origin: the camera moves, the target stays.
    if (anchor) {
        cv::Matx33d R = rotation_of(anchor->pose.rotation);
        cv::Matx33d Rc = R.t();
        // Inverts the target's pose in the camera to get the camera's pose in the target. With no
        // rotation and the target at (0, 0, 300), the camera lands at (0, 0, -300).
        cv::Vec3d pc = -(Rc * anchor->pose.position);
        m_camera_pose = Pose{quaternion_of(Rc), pc};
        for (auto& [c, r] : found) {
            if (c->m_destroyed)
                continue;
            cv::Matx33d Rt = rotation_of(r->pose.rotation);
            // Takes each pose from camera to world coordinates. The anchor itself comes out at the
            // origin without rotation; in the example above, a second target seen at (100, 0, 300)
            // is placed at (100, 0, 0).
            m_elements.set_element_pose(c->m_element,
                                        Pose{quaternion_of(Rc * Rt), Rc * r->pose.position + pc});
        }
    }
}

}  // namespace ar

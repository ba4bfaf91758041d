#pragma once
// The tracker interface the camera screen uses: a CameraTracker that owns the camera and the object
// tracker, target sets loaded from database files, one target element per target with a
// tracking component that reports status changes, and engine-started and poses-updated
// callbacks.
//
// Threads: every call and every callback is on the main thread. Frames are read and processed
// on a worker thread (or inline, for tests and tools); the main thread's update(), called once
// per frame by the host's frame loop, takes the latest result and runs the callbacks. Indexes
// are built off the main thread (ar/background.h), and nothing on the main thread waits for a
// build: neither update() when a newer build replaces an older one, nor the destructor, which
// waits only for the worker's current frame.
//
// Elements: target elements live in the host's element tree. The tracker reaches that tree only
// through an ElementAdapter, so it knows nothing of the host.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ar/background.h"
#include "ar/camera.h"
#include "ar/database.h"
#include "ar/processor.h"
#include "ar/types.h"

namespace ar {

using ElementId = std::uint64_t;

// The name every target element gets when a database is loaded; hosts rename the elements they
// have handled, so an element still bearing it is new.
inline constexpr std::string_view kDefaultElementName = "NewTargetElement";

// The host's element tree, as the engine needs it.
class ElementAdapter {
public:
    virtual ~ElementAdapter() = default;
    virtual ElementId create_element(std::string_view name) = 0;
    virtual void destroy_element(ElementId id) = 0;  // with all its children
    virtual std::string name(ElementId id) const = 0;
    virtual void rename(ElementId id, std::string_view name) = 0;
    virtual void remove_preview_geometry(ElementId id) = 0;
    // World pose of a tracked target's element; called each frame it has a pose.
    virtual void set_element_pose(ElementId id, const Pose& world) = 0;
    virtual void set_camera_pose(const Pose& world) = 0;
};

// An element tree in memory, for tests and tools.
class MemoryElements final : public ElementAdapter {
public:
    struct Element {
        std::string name;
        ElementId parent = 0;
        bool preview_geometry = true;
        Pose pose;
    };
    ElementId create_element(std::string_view name) override;
    void destroy_element(ElementId id) override;
    std::string name(ElementId id) const override;
    void rename(ElementId id, std::string_view name) override;
    void remove_preview_geometry(ElementId id) override;
    void set_element_pose(ElementId id, const Pose& world) override;
    void set_camera_pose(const Pose& world) override { camera = world; }

    ElementId add_child(ElementId parent, std::string_view name);
    bool exists(ElementId id) const { return elements.count(id) != 0; }
    std::map<ElementId, Element> elements;
    Pose camera;

private:
    ElementId m_next = 1;
};

// Receives the status changes of one target.
class TrackingHandler {
public:
    virtual ~TrackingHandler() = default;
    virtual void on_status_changed(Status previous, Status current) = 0;
};

class CameraTracker;
class DataSet;

// The tracking component of a target element. Owned by the engine; hosts hold it through the
// shared pointer of target_elements(), which stays valid after the element is destroyed.
class TrackingComponent {
public:
    const std::string& target_name() const { return m_target->name; }
    double width_mm() const { return m_target->width_mm; }  // of the printed picture
    Status status() const { return m_status; }
    StatusDetail status_detail() const { return m_detail; }
    ElementId element() const { return m_element; }
    bool destroyed() const { return m_destroyed; }
    const Corners& corners() const { return m_corners; }  // frame px, valid while found
    const Pose& pose() const { return m_pose; }           // target in camera coordinates

    // Reports the current status at once (previous: no pose), then every change.
    void register_handler(TrackingHandler* handler);
    void unregister_handler(TrackingHandler* handler);

private:
    friend class CameraTracker;
    friend class DataSet;
    TargetPtr m_target;
    const DataSet* m_set = nullptr;
    ElementId m_element = 0;
    Status m_status = Status::NoPose;
    StatusDetail m_detail = StatusDetail::None;
    Corners m_corners{};
    Pose m_pose;
    bool m_destroyed = false;
    std::vector<TrackingHandler*> m_handlers;
};

// Added by the host to every new target element: when the element starts, it removes the
// element's own preview geometry.
class PlaceholderRemoval {
public:
    PlaceholderRemoval(ElementAdapter& elements, ElementId element)
        : m_elements(elements), m_element(element) {}
    void start() { m_elements.remove_preview_geometry(m_element); }

private:
    ElementAdapter& m_elements;
    ElementId m_element;
};

// A set of targets from one database. Created empty by the object tracker; lives as long as
// the engine.
class DataSet {
public:
    // Both files of the pair exist: the ".xml" at `xml` and the ".dat" beside it.
    static bool exists(const std::filesystem::path& xml);
    // Loads the database and creates one target element per target. False (and logged) when the
    // pair is refused or this set is already loaded.
    bool load(const std::filesystem::path& xml);
    bool contains(std::string_view target_name) const;
    std::vector<std::string> target_names() const;
    bool loaded() const { return !m_targets.empty(); }
    bool active() const { return m_active; }

private:
    friend class CameraTracker;
    friend class ObjectTracker;
    explicit DataSet(CameraTracker& engine) : m_engine(engine) {}
    CameraTracker& m_engine;
    std::vector<TargetPtr> m_targets;
    bool m_active = false;
};

class ObjectTracker {
public:
    bool start();  // false when the camera is not running
    void stop();   // every target loses its pose at the next update
    bool started() const { return m_started; }
    DataSet* create_data_set();
    bool activate_data_set(DataSet* set);    // false for a set that is not loaded or already active
    bool deactivate_data_set(DataSet* set);  // false for a set that is not active

private:
    friend class CameraTracker;
    explicit ObjectTracker(CameraTracker& engine) : m_engine(engine) {}
    CameraTracker& m_engine;
    bool m_started = false;
};

enum class Threading { Worker, Inline };

// Whether the camera gives frames: a file source that played its last frame has ended (it can
// play again); a device that gives none any more has stopped.
enum class SourceState { Running, Ended, Stopped };

struct CameraTrackerOptions {
    Threading threading = Threading::Worker;
    ProcessorParams processor;
    // Where index builds and the look-ahead for printed words run, with a worker; empty:
    // run_in_background (ar/background.h).
    BackgroundRunner background;
};

class CameraTracker {
public:
    CameraTracker(ElementAdapter& elements, std::unique_ptr<CameraSource> camera,
                  CameraTrackerOptions options = {});
    ~CameraTracker();
    CameraTracker(const CameraTracker&) = delete;
    CameraTracker& operator=(const CameraTracker&) = delete;

    // Opens the camera. The object tracker exists from then on; the engine-started callbacks
    // run in the next update(). False when the camera cannot be opened.
    bool start();
    ObjectTracker* object_tracker() { return m_tracker.get(); }  // none until started

    // Runs in the first update() after a successful start, or in the next update() when
    // registered later.
    void on_started(std::function<void()> callback);
    int add_poses_updated(std::function<void()> callback);  // returns a handle
    void remove_poses_updated(int handle);

    // Every target element of every loaded set: a fresh list on each call.
    std::vector<std::shared_ptr<TrackingComponent>> target_elements() const;
    // Destroys the elements of a target with all their children.
    void destroy_target_elements(std::string_view target_name);

    bool set_focus_mode(FocusMode mode);

    // Main thread, once per frame: hands over the latest result (if a new one is ready) and
    // reports its status changes, gives the camera its raw pose (the last one known: it is held
    // between camera results and after the target is lost), then calls the poses-updated
    // callbacks, in every frame once the engine has started.
    void update();

    cv::Mat camera_image() const;  // the frame of the last result (BGR)

    // As of the last update(). When the source ends or stops, every target loses its pose at
    // that update: nothing stays found on the last, frozen frame.
    SourceState source_state() const { return m_source_state; }
    // Plays a source that ended (or was replaced) from its start; false when it cannot.
    bool play_again();
    ElementAdapter& elements() { return m_elements; }

    // Looks ahead, off the main thread: loads each word set (".xml" paths) and finds where its
    // words are printed on the active pages, so that a later switch to it builds its index from
    // what is known (ar/links.h) and shows the words at once. Keeps only those findings; a set
    // that does not load is skipped (its switch reports it). Only with a worker: inline, every
    // index is built when asked for anyway.
    void prepare_printed_links(std::vector<std::filesystem::path> word_sets);

private:
    friend class DataSet;
    friend class ObjectTracker;
    struct Shared;
    void rebuild_index();
    std::vector<TargetPtr> active_targets() const;
    void run_in_background(std::function<void()> job);
    void take_prepared_index();
    void worker_loop();
    void apply(std::vector<TargetResult> results, bool tracking);

    ElementAdapter& m_elements;
    CameraTrackerOptions m_options;
    std::unique_ptr<Shared> m_shared;
    // Indexes being built off the main thread (the newest request wins), each with its number.
    struct Preparing;
    std::vector<std::unique_ptr<Preparing>> m_preparing;
    int m_index_requests = 0;
    // Set when the tracker goes: the look-ahead for printed words (ar/links.h) stops early.
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<ObjectTracker> m_tracker;
    std::vector<std::unique_ptr<DataSet>> m_sets;
    std::vector<std::shared_ptr<TrackingComponent>> m_components;
    std::vector<std::function<void()>> m_started_callbacks;
    std::vector<std::pair<int, std::function<void()>>> m_pose_callbacks;
    int m_next_handle = 1;
    bool m_started = false;
    SourceState m_source_state = SourceState::Running;
    std::optional<Pose> m_camera_pose;  // world pose of the camera; none before a first target
};

}  // namespace ar

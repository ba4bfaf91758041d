#include "ar/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "ar/links.h"
#include "ar/log.h"
#include "ar/tests/test_pictures.h"

using namespace ar;
namespace fs = std::filesystem;

namespace {

// Keeps each call as a pair of previous and current status, then runs `also` if it is set, which
// lets a test note the order or the thread of the call. Registering already makes one entry, so
// calls[0] is the reply to the registration and real changes start at calls[1].
struct Recorder final : TrackingHandler {
    std::vector<std::pair<Status, Status>> calls;
    std::function<void()> also;
    void on_status_changed(Status previous, Status current) override {
        calls.emplace_back(previous, current);
        if (also)
            also();
    }
};

// Lines come from the engine's worker thread too.
struct LogLines {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    // The sink holds `this`, so the object has to stay in place while it is installed.
    LogLines() {
        set_log_sink([this](std::string_view l) {
            std::lock_guard lock(mutex);
            lines.emplace_back(l);
        });
    }
    // An empty sink replaces the lambda before the mutex and the lines go away, so that a later
    // log line does not reach a dead object.
    ~LogLines() { set_log_sink({}); }
    // True if some line logged so far has `s` anywhere in it. The lock is needed because a line
    // may be added during the walk.
    bool contains(std::string_view s) const {
        std::lock_guard lock(mutex);
        for (auto& l : lines)
            if (l.find(s) != std::string::npos)
                return true;
        return false;
    }
};

// The page is in view for frames [0, out), out of view for [out, back), in view again after.
synth::PlanePose sweep(int f, int out, int back) {
    // The sines change the first two values a little from frame to frame, while the position stays
    // straight ahead at 330 mm, the distance that the pose checks expect. Moving it sideways to
    // 900 takes the page out of the picture. With out = 12 and back = 20, frames 0 to 11 show the
    // page, 12 to 19 do not, and 20 onwards show it again.
    synth::PlanePose p{8 * std::sin(f * 0.2), 6 * std::sin(f * 0.13), 3.0, {0, 0, 330}};
    if (f >= out && f < back)
        p.position[0] = 900;
    return p;
}

// The order of the members matters: `dir` and `page` are used by the initialisers of the databases
// below them. A test declares its Fixture before the engine, so `elements`, which the engine holds
// by reference, is destroyed after it.
struct Fixture {
    fs::path dir = test::temp_dir("tracker");
    cv::Mat page = test::picture(11);
    fs::path pages = test::make_database(dir, "Book_pages_1", {{"Book_p_u3", page}});
    fs::path words =
        test::make_database(dir, "Book_words_3", {{"cat", test::picture(12)}, {"dog", test::picture(13)}});
    MemoryElements elements;

    // Gives an engine that is not started yet. The default range [1000, 1000) is empty, so the
    // page then stays in view for good.
    std::unique_ptr<CameraTracker> engine(int out = 1000, int back = 1000,
                                          Threading threading = Threading::Inline) {
        VirtualCamera::Options o;
        o.noise = 2;
        // Copies `out` and `back`, because the camera calls the path long after this function has
        // returned.
        o.path = [=](int f) { return sweep(f, out, back); };
        auto cam =
            std::make_unique<VirtualCamera>(std::vector<VirtualCamera::Picture>{{"Book_p_u3", page, 150}}, o);
        CameraTrackerOptions eo;
        eo.threading = threading;
        return std::make_unique<CameraTracker>(elements, std::move(cam), eo);
    }
};

// A camera whose source can be replaced while the engine reads it.
struct Replaceable final : CameraSource {
    // replace() comes from the test's thread and does not pass through the engine, so the engine's
    // own camera lock cannot protect `source`. This mutex does.
    mutable std::mutex mutex;
    std::unique_ptr<CameraSource> source;
    explicit Replaceable(std::unique_ptr<CameraSource> s) : source(std::move(s)) {}
    // Takes no lock, since the engine opens the camera before it creates its worker thread.
    bool open() override { return source->open(); }
    bool read(cv::Mat& bgr) override {
        std::lock_guard lock(mutex);
        return source->read(bgr);
    }
    std::string describe() const override { return "replaceable"; }
    bool ended() const override {
        std::lock_guard lock(mutex);
        return source->ended();
    }
    // A source put in by replace() that has not ended plays on.
    bool restart() override {
        std::lock_guard lock(mutex);
        // An ended source is asked to start over, while one that still has frames is left where it
        // is and counts as restarted. The engine calls this after replace(), and the fresh source
        // must then answer true.
        return !source->ended() || source->restart();
    }
    void replace(std::unique_ptr<CameraSource> s) {
        std::lock_guard lock(mutex);
        // The old source is destroyed under the lock, so no read can be running in it.
        source = std::move(s);
    }
};

}  // namespace

// Walks through the states around start(): before it there is no object tracker, the focus cannot
// be set and update() does nothing.
TEST(Tracker, NoObjectTrackerUntilStartedThenStartedCallbackRunsOnce) {
    Fixture fx;
    auto engine = fx.engine();
    EXPECT_EQ(engine->object_tracker(), nullptr);
    EXPECT_FALSE(engine->set_focus_mode(FocusMode::ContinuousAuto));
    int started = 0;
    engine->on_started([&] { ++started; });
    engine->update();
    // An update before the start must not use up the callback; it stays queued for the first
    // update after the start.
    EXPECT_EQ(started, 0);
    ASSERT_TRUE(engine->start());
    ASSERT_NE(engine->object_tracker(), nullptr);
    engine->update();
    engine->update();
    EXPECT_EQ(started, 1);
    // A callback registered after the start runs at the next update. The two updates show that
    // neither callback runs a second time.
    int late = 0;
    engine->on_started([&] { ++late; });
    engine->update();
    engine->update();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(late, 1);
    EXPECT_TRUE(engine->set_focus_mode(FocusMode::ContinuousAuto));

    // A source that cannot be opened makes start() fail, and the engine stays in the state it had
    // before.
    MemoryElements elements;
    CameraTracker no_camera(elements, std::make_unique<FolderSource>(fx.dir / "none"));
    EXPECT_FALSE(no_camera.start());
    EXPECT_EQ(no_camera.object_tracker(), nullptr);
}

// A camera whose frames come only every other engine update, as a 30 fps camera under a
// 60 fps frame loop.
struct EveryOtherFrame final : CameraSource {
    std::unique_ptr<CameraSource> inner;
    int calls = 0;
    explicit EveryOtherFrame(std::unique_ptr<CameraSource> c) : inner(std::move(c)) {}
    bool open() override { return inner->open(); }
    // On a refused call the && stops before the inner read, so the inner source does not move on
    // and loses no frame.
    bool read(cv::Mat& bgr) override { return calls++ % 2 == 0 && inner->read(bgr); }
    std::string describe() const override { return "every other frame"; }
};

TEST(Tracker, PosesUpdatedRunsInEveryUpdateWithTheLastKnownCameraPose) {
    Fixture fx;
    VirtualCamera::Options o;
    o.path = [](int f) { return sweep(f, /*out=*/10, /*back=*/1000); };
    auto cam = std::make_unique<EveryOtherFrame>(
        std::make_unique<VirtualCamera>(std::vector<VirtualCamera::Picture>{{"Book_p_u3", fx.page, 150}}, o));
    CameraTrackerOptions inline_run;
    inline_run.threading = Threading::Inline;
    CameraTracker engine(fx.elements, std::move(cam), inline_run);
    ASSERT_TRUE(engine.start());
    DataSet* set = engine.object_tracker()->create_data_set();
    ASSERT_TRUE(set->load(fx.pages));
    engine.object_tracker()->stop();
    ASSERT_TRUE(engine.object_tracker()->activate_data_set(set));
    ASSERT_TRUE(engine.object_tracker()->start());

    int calls = 0;
    std::vector<double> camera_distance;  // of the pose the camera had at each callback
    // The callback reads the camera element at the moment it runs, so the distance shows whether
    // the engine has set the raw pose again before calling.
    engine.add_poses_updated([&] {
        ++calls;
        camera_distance.push_back(cv::norm(fx.elements.camera.position));
    });
    const int updates = 40;  // 20 camera frames: the page in view for 10 of them, then gone
    for (int f = 0; f < updates; ++f) {
        // As the smoothing's late hook does: the camera element is moved away after each frame.
        fx.elements.camera = Pose{};
        engine.update();
    }
    EXPECT_EQ(calls, updates);
    // Once the page was seen, every frame, with or without a camera result and after the page
    // left the view, starts from the raw pose: the page about 330 mm before the camera.
    auto first = std::find_if(camera_distance.begin(), camera_distance.end(), [](double d) { return d > 0; });
    // Distances of 0 at the front are updates before the page was first seen: the engine has no
    // camera pose yet and leaves the Pose{} of the loop alone.
    ASSERT_NE(first, camera_distance.end());
    EXPECT_LT(first - camera_distance.begin(), 6);
    // The distance is the length of the camera's position, because the page itself is the origin
    // of the world.
    for (auto it = first; it != camera_distance.end(); ++it)
        EXPECT_NEAR(*it, 330, 40) << "update " << (it - camera_distance.begin());
}

// Checks what load() creates and what the set calls answer when they are repeated or made too
// early.
TEST(Tracker, LoadingCreatesOneNewElementPerTargetAndRefusesASecondLoad) {
    Fixture fx;
    LogLines log;
    auto engine = fx.engine();
    ASSERT_TRUE(engine->start());
    ObjectTracker* tracker = engine->object_tracker();
    EXPECT_TRUE(DataSet::exists(fx.words));
    EXPECT_FALSE(DataSet::exists(fx.dir / "Book_words_9.xml"));

    DataSet* set = tracker->create_data_set();
    // A failed load leaves the set empty, so the same set can still load another file below.
    EXPECT_FALSE(set->load(fx.dir / "Book_words_9.xml"));
    EXPECT_FALSE(tracker->activate_data_set(set));  // nothing loaded
    ASSERT_TRUE(set->load(fx.words));
    // A second load would create the elements of cat and dog again; the count of two below shows
    // that it did not.
    EXPECT_FALSE(set->load(fx.words));
    EXPECT_TRUE(log.contains("already loaded"));
    EXPECT_TRUE(set->contains("cat"));
    EXPECT_FALSE(set->contains("Book_p_u3"));

    auto list = engine->target_elements();
    ASSERT_EQ(list.size(), 2u);
    // New elements carry the default name and not the target's name, so a caller has to find them
    // by target_name() and rename them.
    for (auto& c : list) {
        EXPECT_EQ(fx.elements.name(c->element()), kDefaultElementName);
        EXPECT_EQ(c->status(), Status::NoPose);
    }
    // The components keep the order in which the pictures were put into the database.
    EXPECT_EQ(list[0]->target_name(), "cat");
    EXPECT_EQ(list[1]->target_name(), "dog");

    // Activating and deactivating answer true only when they change something, so each repeated
    // call gives false.
    EXPECT_TRUE(tracker->activate_data_set(set));
    EXPECT_FALSE(tracker->activate_data_set(set));
    EXPECT_TRUE(tracker->deactivate_data_set(set));
    EXPECT_FALSE(tracker->deactivate_data_set(set));

    // A damaged pair is refused and logged, and creates no elements.
    std::ofstream(dat_path_for(fx.pages), std::ios::app) << "x";
    // The stream above is a temporary, closed at the end of its statement, so the extra byte is on
    // disk before the load. That one byte is enough for a refusal.
    DataSet* broken = tracker->create_data_set();
    EXPECT_FALSE(broken->load(fx.pages));
    EXPECT_TRUE(log.contains("refused"));
    // Still the two elements of cat and dog.
    EXPECT_EQ(engine->target_elements().size(), 2u);
}

// Follows one page through 30 frames: in view for 0 to 11, out of view for 12 to 19 and in view
// again for 20 to 29.
TEST(Tracker, StatusFollowsThePageInAndOutOfViewAndHandlersHearEveryChange) {
    Fixture fx;
    auto engine = fx.engine(/*out=*/12, /*back=*/20);
    ASSERT_TRUE(engine->start());
    ObjectTracker* tracker = engine->object_tracker();
    DataSet* set = tracker->create_data_set();
    ASSERT_TRUE(set->load(fx.pages));
    tracker->stop();
    ASSERT_TRUE(tracker->activate_data_set(set));
    ASSERT_TRUE(tracker->start());

    auto component = engine->target_elements().at(0);
    fx.elements.rename(component->element(), "Book_p_u3");
    PlaceholderRemoval(fx.elements, component->element()).start();
    EXPECT_FALSE(fx.elements.elements.at(component->element()).preview_geometry);

    Recorder handler;
    std::vector<std::string> order;
    handler.also = [&] { order.push_back("status"); };
    // The handler is called inside this line, which also puts the first "status" into `order`.
    component->register_handler(&handler);
    ASSERT_EQ(handler.calls.size(), 1u);  // told at once, previous = no pose
    EXPECT_EQ(handler.calls[0], std::make_pair(Status::NoPose, Status::NoPose));

    Pose camera_at_callback;
    engine->add_poses_updated([&] {
        order.push_back("poses");
        camera_at_callback = fx.elements.camera;
    });
    for (int f = 0; f < 30; ++f)
        engine->update();

    // found (detected, then tracked), lost, found again
    std::vector<Status> seen;
    for (auto& [before, now] : handler.calls)
        seen.push_back(now);
    // Five is the shortest story: the reply to the registration, detected, tracked, lost, detected
    // again.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[1], Status::Detected);
    EXPECT_TRUE(is_found(seen[2])) << int(seen[2]);
    // The search skips the first two entries because seen[0] is itself NoPose, from the
    // registration, and would be taken for the loss.
    auto lost = std::find(seen.begin() + 2, seen.end(), Status::NoPose);
    ASSERT_NE(lost, seen.end());
    EXPECT_NE(std::find(lost, seen.end(), Status::Detected), seen.end());
    EXPECT_TRUE(is_found(component->status()));
    // The calls form a chain: each change starts from the status where the one before it ended, so
    // no change was left out.
    for (std::size_t i = 1; i < handler.calls.size(); ++i)
        EXPECT_EQ(handler.calls[i].first, handler.calls[i - 1].second);
    // Status changes come before the poses-updated callbacks of the same frame; the camera pose
    // is set before them too: the page lies about 330 mm in front of the camera.
    EXPECT_EQ(order[0], "status");
    EXPECT_EQ(order.back(), "poses");
    // With the page at the origin, the camera's position is the turned and negated page position,
    // which has the same length of 330.
    EXPECT_NEAR(cv::norm(camera_at_callback.position), 330, 30);

    // A handler registered late hears the current status at once.
    Recorder late;
    // The previous status is NoPose even though the page has long been found, so a late handler
    // sees the same kind of first change as an early one.
    component->register_handler(&late);
    ASSERT_EQ(late.calls.size(), 1u);
    EXPECT_EQ(late.calls[0].first, Status::NoPose);
    EXPECT_TRUE(is_found(late.calls[0].second));

    // Stopping the tracker loses the pose; unregistered handlers hear nothing more.
    late.calls.clear();
    component->unregister_handler(&late);
    tracker->stop();
    // stop() only sets flags; the status falls at the next update, which finds no results to
    // apply.
    engine->update();
    EXPECT_EQ(component->status(), Status::NoPose);
    EXPECT_EQ(handler.calls.back().second, Status::NoPose);
    EXPECT_TRUE(late.calls.empty());
}

// A loaded set has elements, but only an active one is in the index and gets its results applied.
TEST(Tracker, DeactivatedSetsAreNotRecognised) {
    Fixture fx;
    auto engine = fx.engine();
    ASSERT_TRUE(engine->start());
    ObjectTracker* tracker = engine->object_tracker();
    DataSet* set = tracker->create_data_set();
    ASSERT_TRUE(set->load(fx.pages));
    ASSERT_TRUE(tracker->start());
    auto component = engine->target_elements().at(0);
    for (int f = 0; f < 4; ++f)
        engine->update();
    EXPECT_EQ(component->status(), Status::NoPose);  // loaded, never activated
    // Inline, the index is rebuilt within this call, so the very next update can use it.
    ASSERT_TRUE(tracker->activate_data_set(set));
    for (int f = 0; f < 4; ++f)
        engine->update();
    EXPECT_TRUE(is_found(component->status()));
    ASSERT_TRUE(tracker->deactivate_data_set(set));
    // One update is enough to lose the pose, because results of an inactive set are not applied.
    engine->update();
    EXPECT_EQ(component->status(), Status::NoPose);
}

// Destroys elements while their list is being walked, and checks that their children and handlers
// go with them while the set stays.
TEST(Tracker, DestroyingATargetsElementsWhileWalkingTheList) {
    Fixture fx;
    auto engine = fx.engine();
    ASSERT_TRUE(engine->start());
    ObjectTracker* tracker = engine->object_tracker();
    DataSet* words = tracker->create_data_set();
    DataSet* pages = tracker->create_data_set();
    ASSERT_TRUE(words->load(fx.words));
    ASSERT_TRUE(pages->load(fx.pages));
    // The list is a copy that shares ownership, so list[0] can still be asked after its component
    // has left the engine.
    auto list = engine->target_elements();
    ASSERT_EQ(list.size(), 3u);
    // A child element, to show that destroying the target's element takes along what hangs below
    // it.
    ElementId hotspot = fx.elements.add_child(list[0]->element(), "hotspot");
    Recorder handler;
    list[0]->register_handler(&handler);

    // The walk goes over a separate copy, so removing components from the engine does not disturb
    // it.
    for (auto& c : engine->target_elements())
        if (words->contains(c->target_name()))
            engine->destroy_target_elements(c->target_name());
    EXPECT_FALSE(fx.elements.exists(hotspot));
    EXPECT_FALSE(fx.elements.exists(list[0]->element()));
    EXPECT_TRUE(list[0]->destroyed());
    ASSERT_EQ(engine->target_elements().size(), 1u);
    EXPECT_EQ(engine->target_elements()[0]->target_name(), "Book_p_u3");
    EXPECT_TRUE(words->contains("cat"));  // the set object stays

    ASSERT_TRUE(tracker->activate_data_set(words));
    ASSERT_TRUE(tracker->start());
    // Drops the reply given at registration, so that an entry found below could only come from a
    // call after the destruction.
    handler.calls.clear();
    for (int f = 0; f < 3; ++f)
        engine->update();
    EXPECT_TRUE(handler.calls.empty());
}

// Checks that frames are handled elsewhere, but that handlers run on the thread that calls
// update().
TEST(Tracker, WorkerThreadHandsResultsToTheMainThread) {
    Fixture fx;
    auto engine = fx.engine(1000, 1000, Threading::Worker);
    ASSERT_TRUE(engine->start());
    ObjectTracker* tracker = engine->object_tracker();
    DataSet* set = tracker->create_data_set();
    ASSERT_TRUE(set->load(fx.pages));
    ASSERT_TRUE(tracker->activate_data_set(set));
    ASSERT_TRUE(tracker->start());
    auto component = engine->target_elements().at(0);
    const auto main_thread = std::this_thread::get_id();
    std::thread::id handler_thread;
    Recorder handler;
    handler.also = [&] { handler_thread = std::this_thread::get_id(); };
    component->register_handler(&handler);
    bool found = false;
    // The index is built in the background too, so early updates can bring frames without any
    // result.
    for (int frame = 0; frame < 2000 && !found; ++frame) {  // deadline in frames, not seconds
        engine->update();
        found = is_found(component->status());
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(found);
    // The registration already set this to the main thread; each later status change writes it
    // again, so a call from the worker as the last one would show here.
    EXPECT_EQ(handler_thread, main_thread);
    // The picture belongs to the last result that update() took over from the worker.
    EXPECT_FALSE(engine->camera_image().empty());
}

// A source that ran out of frames and is then replaced: the worker reads the new one and the
// page it films is found.
TEST(Tracker, AfterTheCameraEndedANewSourceIsReadAndRecognised) {
    // The first source gives three frames without the page, so that nothing is found before the
    // change of source.
    Fixture fx;
    LogLines log;
    VirtualCamera::Options ending;
    ending.frames = 3;
    ending.path = [](int f) { return sweep(f, 0, 1000); };  // the page out of view
    auto owned = std::make_unique<Replaceable>(std::make_unique<VirtualCamera>(
        std::vector<VirtualCamera::Picture>{{"Book_p_u3", fx.page, 150}}, ending));
    // The engine takes over the ownership below; this pointer stays valid as long as the engine
    // lives.
    Replaceable* camera = owned.get();
    CameraTrackerOptions eo;
    eo.threading = Threading::Worker;
    CameraTracker engine(fx.elements, std::move(owned), eo);
    ASSERT_TRUE(engine.start());
    ObjectTracker* tracker = engine.object_tracker();
    DataSet* set = tracker->create_data_set();
    ASSERT_TRUE(set->load(fx.pages));
    ASSERT_TRUE(tracker->activate_data_set(set));
    ASSERT_TRUE(tracker->start());
    auto component = engine.target_elements().at(0);
    // The end of the source is noticed by the worker and becomes visible here only when an
    // update() takes over the new state.
    for (int frame = 0; frame < 2000 && engine.source_state() == SourceState::Running; ++frame) {
        engine.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(engine.source_state(), SourceState::Running);

    VirtualCamera::Options filming;
    filming.noise = 2;
    filming.path = [](int f) { return sweep(f, 1000, 1000); };
    camera->replace(std::make_unique<VirtualCamera>(
        std::vector<VirtualCamera::Picture>{{"Book_p_u3", fx.page, 150}}, filming));
    // With a worker, true means that the restart was asked for. The worker itself restarts the
    // camera later, which is why the page is again waited for.
    ASSERT_TRUE(engine.play_again());  // what the camera screen does after a switch
    bool found = false;
    for (int frame = 0; frame < 2000 && !found; ++frame) {  // deadline in frames, not seconds
        engine.update();
        found = is_found(component->status());
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(found);
    // The worker sets the state to Running before it reads the new frame, so a found page implies
    // this state.
    EXPECT_EQ(engine.source_state(), SourceState::Running);
}

namespace {

// Background jobs held until the test lets them run, on its own thread: a build that the test
// holds is one that has not ended, however long the main thread waits for it.
struct HeldJobs {
    std::vector<std::function<void()>> jobs;
    BackgroundRunner runner() {
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    void run(std::size_t i) {
        auto job = std::move(jobs.at(i));
        jobs[i] = nullptr;
        if (job)
            job();
    }
    void run_all() {
        for (std::size_t i = 0; i < jobs.size(); ++i)
            run(i);
    }
};

std::unique_ptr<CameraTracker> held_engine(Fixture& fx, HeldJobs& held) {
    VirtualCamera::Options o;
    o.noise = 2;
    o.path = [](int f) { return sweep(f, 1000, 1000); };
    auto cam =
        std::make_unique<VirtualCamera>(std::vector<VirtualCamera::Picture>{{"Book_p_u3", fx.page, 150}}, o);
    CameraTrackerOptions eo;
    eo.threading = Threading::Worker;
    eo.background = held.runner();
    return std::make_unique<CameraTracker>(fx.elements, std::move(cam), eo);
}

}  // namespace

// Each switch of the active sets starts a build (beside the pages' look-ahead); when the newest
// ends first, it is taken while the older ones have not run: were update() to wait for them, it
// would never return. Their results, once they come, are older and are not used.
TEST(Tracker, ANewerIndexIsTakenWithoutWaitingForOlderBuilds) {
    Fixture fx;
    HeldJobs held;
    auto engine = held_engine(fx, held);
    ASSERT_TRUE(engine->start());
    ObjectTracker* tracker = engine->object_tracker();
    DataSet* set = tracker->create_data_set();
    ASSERT_TRUE(set->load(fx.pages));
    ASSERT_TRUE(tracker->activate_data_set(set));    // build 1: the page
    ASSERT_TRUE(tracker->deactivate_data_set(set));  // build 2: nothing
    ASSERT_TRUE(tracker->activate_data_set(set));    // build 3: the page
    ASSERT_TRUE(tracker->start());
    // Two jobs a switch: the look-ahead, then the build.
    ASSERT_EQ(held.jobs.size(), 6u);
    held.run(5);
    auto component = engine->target_elements().at(0);
    bool found = false;
    for (int frame = 0; frame < 2000 && !found; ++frame) {  // deadline in frames, not seconds
        engine->update();
        found = is_found(component->status());
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(found);
    // The empty index of build 2 ends now: taken, it would lose the page.
    held.run_all();
    int found_frames = 0;
    for (int frame = 0; frame < 200 && found_frames < 20; ++frame) {
        engine->update();
        found_frames += is_found(component->status());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(found_frames, 20);
}

// A tracker closed while its builds have not run goes at once; the builds run later, on what
// they hold themselves (the address sanitizer sees any use of the tracker after it went).
TEST(Tracker, ClosingDoesNotWaitForBuildsThatRunAfterwards) {
    finish_background_jobs();  // no build of an earlier test fills the store again
    links::forget();
    Fixture fx;
    HeldJobs held;
    {
        auto engine = held_engine(fx, held);
        ASSERT_TRUE(engine->start());
        DataSet* set = engine->object_tracker()->create_data_set();
        ASSERT_TRUE(set->load(fx.pages));
        ASSERT_TRUE(engine->object_tracker()->activate_data_set(set));
        engine->prepare_printed_links({fx.words});
        engine->update();
    }
    ASSERT_EQ(held.jobs.size(), 3u);
    held.run_all();
    // The look-ahead searched the page, then saw the tracker gone and left the words alone.
    EXPECT_EQ(links::pages_held(), 1u);
    EXPECT_EQ(links::pairs_held(), 0u);
    links::forget();
}

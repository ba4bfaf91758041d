// The picker with the library around it: headless, against the content server on a loopback
// port with the sample book, a real database and real files.
#include "app/progress/child_picker.h"

#include "app/progress/progress.h"
#include "testing/app_harness.h"
#include "testing/library_flows.h"

using namespace library_flows;

namespace {

// Fixture that seeds and checks the database directly while the app runs on the same file. The
// helpers open a DataService for one call and drop it, so a check reads what was stored, not a
// copy held by a screen. Elements are looked up by name again on each call, since a screen change
// replaces them.
class Picker : public Flows {
protected:
    void SetUp() override {
        Flows::SetUp();
        serve();
    }
    // Bypasses the picker's panel. A refused child is reported as a failed expectation and gives
    // 0, but the test goes on.
    int add(const std::string& name, const std::string& picture) {
        DataService db(vellixConstants::DATABASE_AR);
        auto child = progress::ProgressBook(db).add_child(name, picture);
        EXPECT_TRUE(child) << child.error();
        return child ? child->childIndex : 0;
    }
    std::vector<progress::Child> children() {
        DataService db(vellixConstants::DATABASE_AR);
        return progress::ProgressBook(db).children();
    }
    int current() {
        DataService db(vellixConstants::DATABASE_AR);
        return progress::ProgressBook(db).current().childIndex;
    }
    // Runs the engine until the screen exists; false means it did not come up, so callers assert
    // on it before touching its elements.
    bool on(const std::string& screen) {
        return pump([&] { return m_engine->screen(screen) != nullptr; });
    }
    // Dereferences the lookup unchecked, so call it only once on(progress::SCENE_PICKER) has held.
    engine::Screen& picker() { return *m_engine->screen(progress::SCENE_PICKER); }
    std::vector<engine::Element*> live(const std::string& name) {
        return testkit::live_elements(*m_engine, name);
    }
    // `n` counts from 0 among the live elements of that name. The step afterwards lets the engine
    // act on the tap before the caller looks. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void tap(const std::string& name, size_t n = 0) {
        auto found = live(name);
        ASSERT_GT(found.size(), n) << name;
        ASSERT_TRUE(m_engine->tap(*found[n])) << name;
        m_engine->step();
    }
    // The name as a keyboard or a paste leaves it in the panel's field.
    void type_name(const std::string& name) { picker().find("childNameField")->set_text(name); }
};

}  // namespace

TEST_F(Picker, ShowsAtStartOnlyWhenMoreThanOneChildExists) {
    struct Case {
        int children;
        bool picker;
    };
    const Case cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
    for (const Case& c : cases) {
        // Each case starts from reset app state and no database file; otherwise the children of
        // the previous case would add to this one's count.
        testkit::reset_app_state({data(), package(), data() / "settings.json"});
        fs::remove(database());
        for (int i = 0; i < c.children; ++i) {
            add("Child " + std::to_string(i + 1), progress::pictures()[size_t(i)]);
        }
        open_app();
        m_engine->run_frames(5);
        // Checked after a few frames, so a picker that opens slightly late is still caught in the
        // cases that expect none. For 0 children the count below is max(0, 1) = 1.
        EXPECT_EQ(m_engine->screen(progress::SCENE_PICKER) != nullptr, c.picker) << c.children;
        // With no child yet, the library made the default one silently.
        EXPECT_EQ(children().size(), size_t(std::max(c.children, 1))) << c.children;
        // Without the picker the library is on screen; it gets to finish its work before the next
        // case deletes the database.
        if (!c.picker) {
            settle();
        }
    }
}

TEST_F(Picker, ATileChoosesItsChildAndTheLibraryShowsItsPictureWithNoSecondPick) {
    add("Ana", "dog.png");
    const int biko = add("Biko", "owl.png");
    open_app();
    ASSERT_TRUE(on(progress::SCENE_PICKER));
    // Tiles come in the order the children were added, so Biko is at position 1, the one tapped
    // below.
    auto tiles = live("childTile");
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[1]->find("childName")->label->text, "Biko");
    EXPECT_EQ(tiles[1]->find("childPicture")->picture->image, "pictures/children/owl.png");
    EXPECT_EQ(live("addChildTile").size(), 1u);

    tap("childTile", 1);
    ASSERT_TRUE(on(vellixConstants::SCENE_ABOUT));
    // The choice has to be both the progress book's current child and the number kept in the
    // settings.
    EXPECT_EQ(current(), biko);
    EXPECT_EQ(engine::settings().get_int(progress::CURRENT_CHILD_KEY), biko);
    EXPECT_EQ(el("btnChildrenPicture").picture->image, "pictures/children/owl.png");
    settle();
    ASSERT_EQ(rows().size(), 1u);  // the library went on to list the books

    // The header's button opens the picker again, which comes back to the library.
    tap("btnChildren");
    ASSERT_TRUE(on(progress::SCENE_PICKER));
    tap("btnPickerBack");
    ASSERT_TRUE(on(vellixConstants::SCENE_ABOUT));
    // Gives the library frames in which it could open the picker again, so the null check below
    // means something.
    m_engine->run_frames(5);
    EXPECT_EQ(m_engine->screen(progress::SCENE_PICKER), nullptr);  // once a run only
    EXPECT_EQ(current(), biko);
}

TEST_F(Picker, AnAdultAddsAChildWithAPictureOfItsOwnAndATypedName) {
    add("Ana", "dog.png");
    open_app();
    settle();
    tap("btnChildren");
    ASSERT_TRUE(on(progress::SCENE_PICKER));
    tap("addChildTile");
    ASSERT_TRUE(picker().find("addPanel")->active);
    // Ana's dog is not offered.
    auto choices = live("pictureChoice");
    EXPECT_EQ(choices.size(), progress::pictures().size() - 1);
    for (auto* c : choices) {
        EXPECT_NE(c->tag, "dog.png");
    }

    struct Attempt {
        const char* picture;  // nullptr: none chosen
        std::string name;
        const char* error;  // nullptr: added
    };
    // The order matters: the first row needs a panel where no picture has been tapped yet, and
    // only the last row may succeed, as success closes the panel. The third name is one byte over
    // the limit; the last is stored as "Biko", without its outer spaces.
    const Attempt attempts[] = {
        {nullptr, "Biko", "Choose a picture first."},
        {"owl.png", "   ", "A name is needed."},
        {"owl.png", std::string(progress::kMaxNameBytes + 1, 'b'), "The name is longer than 40 letters."},
        {"owl.png", " Biko ", nullptr},
    };
    for (const Attempt& a : attempts) {
        if (a.picture) {
            auto found =
                std::find_if(choices.begin(), choices.end(), [&](auto* c) { return c->tag == a.picture; });
            ASSERT_NE(found, choices.end());
            ASSERT_TRUE(m_engine->tap(**found));
        }
        type_name(a.name);
        tap("btnAddChild");
        if (a.error) {
            EXPECT_EQ(picker().find("addError")->label->text, a.error) << a.name;
            EXPECT_TRUE(picker().find("addPanel")->active);
        }
    }
    EXPECT_FALSE(picker().find("addPanel")->active);
    auto all = children();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].name, "Biko");
    EXPECT_EQ(all[1].picture, "owl.png");
    ASSERT_EQ(live("childTile").size(), 2u);
    EXPECT_EQ(live("childTile")[1]->find("childName")->label->text, "Biko");

    // With eight children there is no tile to add a ninth.
    for (const char* picture : {"cow.png", "pig.png", "rabbit.png", "duck.png", "frog.png", "bear.png"}) {
        // Six more besides Ana and Biko make eight, each with a picture not yet taken.
        add(picture, picture);
    }
    // These children were written behind the open picker's back, so it is left and opened again to
    // build its tiles from the database.
    tap("btnPickerBack");
    ASSERT_TRUE(on(vellixConstants::SCENE_ABOUT));
    tap("btnChildren");
    ASSERT_TRUE(on(progress::SCENE_PICKER));
    EXPECT_EQ(live("childTile").size(), size_t(progress::kMaxChildren));
    EXPECT_TRUE(live("addChildTile").empty());
}

TEST_F(Picker, ThePanelsKeysTypeANameWithCapitalsAndStopAtTheLongestName) {
    open_app();
    settle();
    tap("btnChildren");
    ASSERT_TRUE(on(progress::SCENE_PICKER));
    tap("addChildTile");
    // Finds the key by its exact tag and stops after one tap; an unknown tag fails the test
    // instead of passing silently.
    auto key = [&](const std::string& tag) {
        for (auto* k : live("nameKey")) {
            if (k->tag == tag) {
                ASSERT_TRUE(m_engine->tap(*k)) << tag;
                return;
            }
        }
        FAIL() << "no key " << tag;
    };
    auto field = [&] { return picker().find("childNameField")->label->text; };
    struct Step {
        std::vector<std::string> keys;
        std::string shown;
    };
    // Each row continues from the text the previous one left. The keys are all capitals, and the
    // field decides the case: a letter is capital at the start, after a space or after a hyphen,
    // else small. So M after the space gives "M", while L after the apostrophe gives "l".
    const Step steps[] = {
        {{"A", "N", "A"}, "Ana"},
        {{childPickerManager::KEY_SPACE, "M", "A", "R", "I", "E", "-", "J", "O"}, "Ana Marie-Jo"},
        {{childPickerManager::KEY_BACKSPACE, childPickerManager::KEY_BACKSPACE}, "Ana Marie-"},
        {{"'", "L"}, "Ana Marie-'l"},
    };
    for (const Step& s : steps) {
        for (const auto& k : s.keys) {
            key(k);
        }
        EXPECT_EQ(field(), s.shown);
    }
    // Backspace takes a letter typed elsewhere (a pasted "é") whole.
    picker().find("childNameField")->set_text("Zoé");
    // In UTF-8 "é" takes two bytes; removing just one would leave a broken character after "Zo".
    key(childPickerManager::KEY_BACKSPACE);
    EXPECT_EQ(field(), "Zo");
    // "Zo" plus 60 letters would be 62 bytes; the presses beyond the limit must add nothing.
    for (int i = 0; i < 60; ++i) {
        key("B");
    }
    EXPECT_EQ(field().size(), progress::kMaxNameBytes);
    // A full field still accepts backspace, and the last letter is a single byte, so the size
    // drops by one.
    key(childPickerManager::KEY_BACKSPACE);
    EXPECT_EQ(field().size(), progress::kMaxNameBytes - 1);
}

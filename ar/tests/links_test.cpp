#include "ar/links.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "ar/background.h"
#include "ar/layout.h"
#include "ar/recognizer.h"
#include "ar/tests/test_pictures.h"
#include "ar/tracker.h"

using namespace ar;

namespace {

// A page with three word pictures printed on it, as pictures: the page first.
struct Book {
    cv::Mat page;
    std::vector<cv::Mat> words;
};

// Uses the seeds from `seed` to `seed + 3`, so books meant to differ need seeds at least 4 apart;
// the tests use steps of 10.
Book book(int seed) {
    Book b;
    b.page = test::picture(seed, {600, 450});
    b.words = {test::picture(seed + 1, {150, 150}), test::picture(seed + 2, {150, 120}),
               test::picture(seed + 3, {130, 150})};
    // Top-left corners in page px, chosen so that the words neither overlap nor leave the 600 x
    // 450 page: the last one covers x 430 to 560 and y 40 to 190. A rectangle reaching past the
    // edge would make OpenCV throw.
    const cv::Point at[] = {{30, 260}, {230, 290}, {430, 40}};
    for (std::size_t i = 0; i < b.words.size(); ++i)
        b.words[i].copyTo(b.page(cv::Rect(at[i], b.words[i].size())));
    return b;
}

// Index 0 is the page and 1 to 3 are the words; the tests below rely on this order. The page, at
// 200 mm, is also the widest.
std::vector<Target> targets_of(const Book& b) {
    std::vector<Target> out{build_target(b.page, "page", 200)};
    for (std::size_t i = 0; i < b.words.size(); ++i)
        out.push_back(build_target(b.words[i], "word" + std::to_string(i), 50));
    return out;
}

// Copies each target into a new object, so a link taken over between two indexes cannot have been
// matched by address.
std::vector<TargetPtr> shared(const std::vector<Target>& targets) {
    std::vector<TargetPtr> out;
    for (const auto& t : targets)
        out.push_back(std::make_shared<const Target>(t));
    return out;
}

// Every link and every place as text, so that two indexes compare at a glance.
std::string links_of(const TargetIndex& index) {
    // Four decimals are enough for a link that was searched again with a different result to show
    // up as different text.
    std::string out;
    const PageLayout layout = printed_layout(index);
    for (int p = 0; p < int(index.targets().size()); ++p) {
        for (const auto& l : index.printed_in(p))
            out += cv::format("link %d<-%d %.4f %.4f %.4f %.4f\n", p, l.target, l.H(0, 0), l.H(0, 1),
                              l.H(0, 2), l.H(1, 2));
        for (const auto& w : layout[std::size_t(p)])
            out += cv::format("place %d<-%d %.4f %.4f\n", p, w.target, w.H(0, 2), w.H(1, 2));
    }
    return out;
}

}  // namespace

TEST(Links, TheKeyFollowsTheContentNotTheObject) {
    const cv::Mat a = test::picture(3), b = test::picture(4);
    const std::uint64_t key = content_key(build_target(a, "a", 50));
    struct Case {
        const char* what;
        Target target;
        bool same;
    };
    const Case cases[] = {
        {"built again", build_target(a, "a", 50), true},
        {"another name", build_target(a, "b", 50), false},
        {"another width", build_target(a, "a", 60), false},
        {"another picture", build_target(b, "a", 50), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(content_key(c.target) == key, c.same) << c.what;

    // Loaded from its files, twice: the same key as built.
    const auto dir = test::temp_dir("links-key");
    ASSERT_TRUE(save_database(dir / "set", {build_target(a, "a", 50), build_target(b, "b", 50)}));
    for (int load = 0; load < 2; ++load) {
        const auto r = load_database(dir / "set.xml");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(content_key(*r->targets[0]), key) << load;
    }
}

TEST(Links, AnIndexOfKnownPicturesGetsTheSameLinksAsAFreshSearch) {
    finish_background_jobs();  // no build of an earlier test fills the store again
    links::forget();
    const Book first = book(31);
    const std::string fresh = links_of(TargetIndex(shared(targets_of(first))));
    // Every word is on the page; none on another word.
    for (int w = 1; w <= 3; ++w)
        EXPECT_NE(fresh.find(cv::format("link 0<-%d ", w)), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("link 1<-"), std::string::npos) << fresh;
    const std::size_t pairs = links::pairs_held();
    EXPECT_GT(pairs, 0u);

    // The same pictures loaded anew (other objects), in another order, beside another book:
    // what is known is taken, and only the new pairs are looked at.
    std::vector<Target> again = targets_of(first);
    std::swap(again[1], again[3]);
    const Book second = book(41);
    for (auto& t : targets_of(second)) {
        t.name += "-2";
        again.push_back(std::move(t));
    }
    const TargetIndex both(shared(again));
    const std::string text = links_of(both);
    std::set<std::string> linked;
    for (int p = 0; p < int(both.targets().size()); ++p)
        for (const auto& l : both.printed_in(p))
            linked.insert(both.targets()[std::size_t(p)]->name + "<-" +
                          both.targets()[std::size_t(l.target)]->name);
    EXPECT_EQ(linked, (std::set<std::string>{"page<-word0", "page<-word1", "page<-word2", "page-2<-word0-2",
                                             "page-2<-word1-2", "page-2<-word2-2"}))
        << text;
    EXPECT_GT(links::pairs_held(), pairs);

    // And the first book alone, now from what is known, as it was found.
    EXPECT_EQ(links_of(TargetIndex(shared(targets_of(first)))), fresh);
}

TEST(Links, AKnownOutcomeIsTakenAsItWasStored) {
    finish_background_jobs();  // no build of an earlier test fills the store again
    links::forget();
    const Book b = book(51);
    const auto targets = shared(targets_of(b));
    const std::uint64_t page = content_key(*targets[0]), word = content_key(*targets[2]);
    // Known as not printed there: the index does not look again, and neither does the layout.
    links::store(LinkKind::Features, page, word, std::nullopt);
    links::store(LinkKind::Upright, page, word, std::nullopt);
    const TargetIndex index(targets);
    for (const auto& l : index.printed_in(0))
        EXPECT_NE(l.target, 2);
    EXPECT_EQ(index.printed_in(0).size(), 2u);
    const PageLayout layout = printed_layout(index);
    for (const auto& w : layout[0])
        EXPECT_NE(w.target, 2);

    links::forget();
    EXPECT_EQ(links::pairs_held(), 0u);
    EXPECT_EQ(links::pages_held(), 0u);
    EXPECT_EQ(TargetIndex(targets).printed_in(0).size(), 3u);
}

TEST(Links, PagesArePreparedAheadAndWhatIsHeldStaysBounded) {
    finish_background_jobs();  // no build of an earlier test fills the store again
    links::forget();
    const Book b = book(61);
    const auto targets = shared(targets_of(b));
    // Only the widest targets are pages.
    links::prepare_pages(targets);
    EXPECT_EQ(links::pages_held(), 1u);
    links::prepare_pages(targets);
    EXPECT_EQ(links::pages_held(), 1u);

    for (std::uint64_t k = 0; k < 40000; ++k)
        links::store(LinkKind::Features, 1, k, std::nullopt);
    EXPECT_LE(links::pairs_held(), std::size_t(1) << 15);
    // The newest stay, the oldest went.
    EXPECT_TRUE(links::find(LinkKind::Features, 1, 39999));
    EXPECT_FALSE(links::find(LinkKind::Features, 1, 0));
    links::forget();
}

TEST(Links, TheTrackerWorksOutEveryUnitsLinksAheadOffTheMainThread) {
    finish_background_jobs();  // no build of an earlier test fills the store again
    links::forget();
    const Book b = book(71);
    std::vector<Target> all = targets_of(b);
    const auto dir = test::temp_dir("links-ahead");
    ASSERT_TRUE(save_database(dir / "pages", {all[0]}));
    ASSERT_TRUE(save_database(dir / "words", {all.begin() + 1, all.end()}));

    MemoryElements elements;
    auto camera = std::make_unique<VirtualCamera>(std::vector<VirtualCamera::Picture>{{"page", b.page, 200}},
                                                  VirtualCamera::Options{});
    CameraTracker engine(elements, std::move(camera), {Threading::Worker, {}});
    ASSERT_TRUE(engine.start());
    DataSet* pages = engine.object_tracker()->create_data_set();
    ASSERT_TRUE(pages->load(dir / "pages.xml"));
    ASSERT_TRUE(engine.object_tracker()->activate_data_set(pages));
    // A set that is not there is passed over.
    engine.prepare_printed_links({dir / "missing.xml", dir / "words.xml"});

    const std::uint64_t page = content_key(all[0]);
    auto all_known = [&] {
        for (std::size_t w = 1; w < all.size(); ++w) {
            const auto known = links::find(LinkKind::Features, page, content_key(all[w]));
            if (!known || !*known)
                return false;
        }
        return true;
    };
    bool known = false;
    for (int wait = 0; wait < 2000 && !known; ++wait) {  // a deadline, not a timing
        engine.update();
        known = all_known();
        if (!known)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(known);
    EXPECT_EQ(links::pages_held(), 1u);
    links::forget();
}

// The catalogue sync through the library screen, end to end (testing/library_flows.h).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/library_flows.h"

namespace {

namespace fs = std::filesystem;
using library_flows::Flows;
using library_flows::kSample;

TEST_F(Flows, ABadCatalogueListsWhatIsStoredOrSaysSo) {
    const fs::path html = m_dir.path() / "error.html";
    store_test::write_text(html, "<html>502</html>");
    serve(kSample, {});
    for (const std::string& f : {std::string("/KavuniMediaPlayer/api.php=status:500"),
                                 "/KavuniMediaPlayer/api.php=body:" + html.string()}) {
        SCOPED_TRACE(f);
        fs::remove_all(data());
        vellixConstants::isAppStart = true;
        fault(f);
        open_app();
        settle();
        EXPECT_TRUE(rows().empty());
        EXPECT_EQ(message(), aboutPageManagerScript::MESSAGE_SERVER_FAILED);
    }
    // With a stored book the list shows it.
    m_server->set_faults({});
    fs::remove_all(data());
    vellixConstants::isAppStart = true;
    first_load();
    fault("/KavuniMediaPlayer/api.php=status:500");
    open_app();
    settle();
    EXPECT_EQ(rows().size(), 1u);
}

}  // namespace

namespace {

// A book id of a megabyte would be stored as the selected book and make the settings file one
// the next start refuses: the catalogue keeps its ids short.
TEST_F(Flows, ACatalogueEntryWithAHugeIdIsSkippedAndTheRestIsMerged) {
    serve(kSample, {});
    const std::string api = "/KavuniMediaPlayer/api.php";
    const fs::path body = m_dir.path() / "catalogue.json";
    {
        auto answer =
            nlohmann::json::parse(library_flows::read_all(kSample / "KavuniMediaPlayer/catalogue.json"),
                                  nullptr, /*allow_exceptions=*/false);
        ASSERT_TRUE(answer.is_object() && answer["books"].is_array()) << "the sample's catalogue";
        auto huge = answer["books"][0];
        huge["id"] = std::string(1 << 20, '9');
        answer["books"].push_back(huge);
        store_test::write_text(body, answer.dump());
    }
    fault(api + "=body:" + body.string());
    engine::log::Capture log;
    open_app();
    settle();
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(DataService(vellixConstants::DATABASE_AR).getBookExist(std::string(1 << 20, '9')).size(), 0u);
    EXPECT_TRUE(log.contains("Skipped a bad catalogue entry"));
}

}  // namespace

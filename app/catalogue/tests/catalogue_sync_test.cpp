// The catalogue sync through the library screen, end to end (testing/library_flows.h).
#include <gtest/gtest.h>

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

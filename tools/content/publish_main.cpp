// kavuni-publish: turns a book source folder into the static content tree that any web
// server can serve (see tree.h), with an nginx site configuration for it.
//
//   kavuni-publish SOURCE_DIR OUT_DIR --base-url URL [--sql FILE]
//
// --sql writes the books of the catalogue as rows of the app's database (not downloaded), for
// a package that ships them.
// SOURCE_DIR/manifest.json lists the books:
//   {"site": URL (optional: the language organisation's web site, which the app's globe opens),
//    "books": [{"id", "name", "api", "version", "cover", "info", "sample", "invented_words",
//               "units": [{"id", "num", "kv_name", "eng_name", "version",
//                          "pages": [{"picture", "width_mm"}],
//                          "words": [{"id", "kv", "en", "picture", "sound", "target",
//                                     "target_picture", "target_width_mm", "ar_only", "version"}]}]}]}
// File entries are paths below SOURCE_DIR. Units are listed in order; a unit's id and num are
// its position (1, 2, ...), because the app names page databases by num and the camera by
// position. Every page and word picture is rated as a target: a book with a page that would be
// found in fewer than 60 % of webcam-like views is refused, with the reasons; word pictures below
// that are warned about (a word is still found through its page). Exit codes: 0 done, 1 a step failed or a
// page is too weak, 2 bad arguments or manifest.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "build_info.h"
#include "tools/content/publish.h"

namespace {

constexpr const char* kUsage =
    "Usage: kavuni-publish SOURCE_DIR OUT_DIR --base-url URL [--sql FILE]\n"
    "Turn a book source folder (manifest.json, pages/, pictures/, sounds/) into the static\n"
    "content tree that a book server serves: the catalogue, each book's details, its files and\n"
    "the target databases of its pages, and an nginx site configuration for the tree.\n"
    "\n"
    "Options:\n"
    "  --base-url URL   the http:// or https:// address the tree will be served from\n"
    "  --sql FILE       also write the catalogue's books as SQL rows for a shipped database\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0 done, 2 a bad command line or a bad source folder, 1 a failure while writing.\n";

// The base address goes into the nginx configuration as it is written: a control character or
// a space could end its line and add a directive, and the host and port are the listen address.
bool plain_base_url(const std::string& base) {
    const bool plain_bytes = std::all_of(base.begin(), base.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f;
    });
    const size_t start = base.find("://") + 3;
    const std::string hostport = base.substr(start, base.find('/', start) - start);
    static constexpr std::string_view kHostChars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]";
    return plain_bytes && !hostport.empty() && hostport.find_first_not_of(kHostChars) == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    // The publisher rates a book's pictures side by side, one on each of a few threads; OpenCV's
    // own worker threads under each would only wait on one another.
    cv::setNumThreads(1);
    std::vector<std::string> positional;
    std::string base;
    std::string sql;
    // CLI11's own help is off: --help prints kUsage. Any other refusal prints it too.
    CLI::App cli{"", "kavuni-publish"};
    cli.set_help_flag();
    cli.allow_extras();
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    cli.add_flag("--help,-h");
    cli.add_flag("--version");
    cli.add_option("--base-url", base);
    cli.add_option("--sql", sql);
    cli.add_option("folders", positional);
    bool parsed = true;
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        parsed = false;  // an option without its value
    }
    if (cli.count("--help")) {
        std::cout << kUsage;
        return 0;
    }
    if (cli.count("--version")) {
        std::cout << "kavuni-publish " KAVUNI_VERSION "\n";
        return 0;
    }
    if (!parsed || !cli.remaining().empty() || positional.size() != 2 ||
        (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0)) {
        std::cerr << kUsage;
        return 2;
    }
    if (!plain_base_url(base)) {
        std::cerr << "kavuni-publish: --base-url must be http://HOST[:PORT][/PATH] with no spaces or control "
                     "characters\n";
        return 2;
    }
    try {
        publish::publish_source(positional[0], positional[1], base, sql);
    } catch (const publish::Failure& f) {
        std::cerr << "kavuni-publish: " << f.what() << "\n";
        return f.code;
    } catch (const std::exception& e) {
        std::cerr << "kavuni-publish: " << e.what() << "\n";
        return 2;
    }
    return 0;
}

// The program `kavuni`: parses the command line, sets up the folders, the log and the stored
// settings, and runs the frame loop from the start-up loader on.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <tuple>

#include "app/camera/cameraManager.h"
#include "app/camera/camera_source.h"
#include "app/catalogue/book_server.h"
#include "app/catalogue/networkReachability.h"
#include "app/content/book_share.h"
#include "app/core/LoaderManager.h"
#include "app/core/vellixConstants.h"
#include "app/core/version.h"
#include "app/screens.h"
#include "app/store/prepare.h"
#include "ar/log.h"
#include "build_info.h"
#include "engine/engine.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/paths.h"
#include "engine/script.h"
#include "engine/sdl/backends.h"
#include "engine/sdl/picture_codec.h"
#include "engine/settings.h"
#include "engine/signals.h"
#include "engine/url.h"
#include "engine/worker.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "Usage: kavuni [OPTION]...\n"
    "Learn the Kavuni language from printed picture books: download a book from the book\n"
    "server, hold its printed pages in front of the camera and tap a word to hear it.\n"
    "\n"
    "Options:\n"
    "  --data-dir D      keep the app's files in D (default $XDG_DATA_HOME/kavuni, else\n"
    "                    ~/.local/share/kavuni)\n"
    "  --package-dir P   read the shipped files from P (default: \"package\" beside the\n"
    "                    program, else ../share/kavuni from it)\n"
    "  --server URL      the book server for this run only; without it the app uses the one\n"
    "                    set in the library's Book server panel (kept in settings.json)\n"
    "  --probe-url URL   the address that tells whether the network is there (default: the\n"
    "                    book server)\n"
    "  --camera SPEC     the camera: webcam:N, video:PATH[,loop], folder:PATH[,loop],\n"
    "                    virtual:IMG[,IMG...], or virtual (the selected book's pages);\n"
    "                    default the first webcam, else virtual\n"
    "  --headless        no window; print the screens and texts the app passes through\n"
    "                    (also the default when there is no display)\n"
    "  --offscreen       draw into an image without a window (for script screenshots)\n"
    "  --script FILE     drive the app with an automation script\n"
    "  --prepare         install or refresh the data folder from the package, then exit\n"
    "  --copy-books-to DIR\n"
    "                    write the downloaded books into DIR as a book tree (the published\n"
    "                    layout, with each file's size and SHA-256), then exit; nothing of\n"
    "                    the children, their progress or the settings goes with them\n"
    "  --add-books-from DIR\n"
    "                    install the books of the book tree in DIR (a USB stick, a share),\n"
    "                    every file checked against its size and SHA-256, then exit; a\n"
    "                    book already here is replaced only by a newer version\n"
    "  --verbose         print every log line on the terminal, not only warnings and errors\n"
    "  --version         print the version and exit\n"
    "  --help            print this help and exit\n"
    "\n"
    "Script commands:\n"
    "  One per line: wait-screen NAME [S], wait S, wait-text NAME TEXT [S], tap NAME [N],\n"
    "  type TEXT, key NAME, dump FILE, screenshot FILE, quit; on the camera screen also\n"
    "  tap-at X Y, tap-hotspot N and camera SPEC.\n"
    "\n"
    "Files:\n"
    "  In the data folder: vellixDatabase.db (the books), one folder per downloaded book,\n"
    "  settings.json (the settings) and kavuni.log (every log line of every run).\n"
    "\n"
    "Exit status:\n"
    "  0 when the app was closed or the script ended, 1 when it could not start (another app\n"
    "  holds the data folder, the package folder cannot be read) or a book folder's copy or\n"
    "  addition left a file out (each named on stderr), 2 for a bad command line or script.\n";

// A script is a page of text; anything larger is a wrong file.
constexpr std::uintmax_t kMaxScriptBytes = 1 << 20;

struct Options {
    fs::path data_dir;  // empty: the default by the XDG rules
    fs::path package_dir;
    std::string server;  // empty: the saved one, else the build's
    std::string probe_url = KAVUNI_PROBE_URL;
    std::string camera;
    std::string script;
    std::string copy_books_to;   // a folder: copy the books there and exit
    std::string add_books_from;  // a folder: add its books and exit
    bool headless = false;
    bool offscreen = false;
    bool prepare = false;
    bool verbose = false;
};

// Asks the kernel for the running binary's path, so the package is found whatever folder the
// program is started from. If the link cannot be read, the working folder stands in.
fs::path program_folder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

// The build folder keeps the package beside the program; an installed program (bin/kavuni)
// finds it in share/kavuni under the same prefix, wherever that prefix was unpacked.
bool runs_from_build_folder() {
    std::error_code ec;
    return fs::is_directory(program_folder() / "package", ec);
}

fs::path default_package_folder() {
    if (runs_from_build_folder()) {
        return program_folder() / "package";
    }
    return (program_folder().parent_path() / "share" / "kavuni").lexically_normal();
}

fs::path module_folder() {
    if (runs_from_build_folder()) {
        return program_folder();
    }
    return (program_folder().parent_path() / "lib" / "kavuni").lexically_normal();
}

// The options' values as CLI11 fills them in, before they are checked.
struct Given {
    std::string data_dir, package_dir;
    std::vector<std::pair<const char*, const std::string*>> values;  // each option that takes one
};

// Declares the options on `cli`. CLI11's own help is off: --help prints kUsage, the text the
// program always printed. An option given twice keeps its last value, as it always did.
void declare(CLI::App& cli, Options& o, Given& g) {
    cli.set_help_flag();
    cli.allow_extras();
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    cli.add_flag("--help,-h");
    cli.add_flag("--version");
    for (auto [name, value] :
         {std::pair{"--data-dir", &g.data_dir}, std::pair{"--package-dir", &g.package_dir},
          std::pair{"--server", &o.server}, std::pair{"--probe-url", &o.probe_url},
          std::pair{"--camera", &o.camera}, std::pair{"--script", &o.script},
          std::pair{"--copy-books-to", &o.copy_books_to}, std::pair{"--add-books-from", &o.add_books_from}}) {
        cli.add_option(name, *value);
        g.values.emplace_back(name, value);
    }
    cli.add_flag("--headless", o.headless);
    cli.add_flag("--offscreen", o.offscreen);
    cli.add_flag("--prepare", o.prepare);
    cli.add_flag("--verbose", o.verbose);
}

// Nothing after --help or --version (already answered) or a bad command line (usage printed).
std::optional<Options> parse(int argc, char** argv, int& exit_code) {
    Options o;
    o.package_dir = default_package_folder();
    Given g;
    CLI::App cli{"", "kavuni"};
    declare(cli, o, g);
    auto refuse = [&](const std::string& why) {
        std::cerr << "kavuni: " << why << "\n" << kUsage;
        exit_code = 2;
        return std::nullopt;
    };
    std::string missing;  // the option whose value is missing
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 names it first: "--script: 1 required TEXT missing".
        missing = std::string(e.what()).substr(0, std::string(e.what()).find(':'));
    }
    if (cli.count("--help")) {
        std::cout << kUsage;
        exit_code = 0;
        return std::nullopt;
    }
    if (cli.count("--version")) {
        std::cout << "kavuni " << kavuni_app_version() << "\n";
        exit_code = 0;
        return std::nullopt;
    }
    if (!missing.empty()) {
        return refuse(missing + " needs a value");
    }
    if (!cli.remaining().empty()) {
        return refuse("unknown option " + cli.remaining().front());
    }
    // An option is never a value: "--script --verbose" lacks the script.
    for (auto [name, value] : g.values) {
        if (value->starts_with("--")) {
            return refuse(std::string(name) + " needs a value");
        }
    }
    const bool server_given = cli.count("--server") > 0;
    const bool probe_given = cli.count("--probe-url") > 0;
    if (cli.count("--data-dir")) {
        o.data_dir = g.data_dir;
    }
    if (cli.count("--package-dir")) {
        o.package_dir = g.package_dir;
    }
    for (const auto& [flag, url, check] :
         {std::tuple{"--server", &o.server, server_given},
          std::tuple{"--probe-url", &o.probe_url, probe_given || !o.probe_url.empty()}}) {
        if (check && !engine::is_http_url(*url)) {
            std::cerr << "kavuni: " << flag
                      << " needs an absolute http:// or https:// address with a host, got \""
                      << url->substr(0, 200) << (url->size() > 200 ? "..." : "") << "\"\n"
                      << kUsage;
            exit_code = 2;
            return std::nullopt;
        }
    }
    if (!o.copy_books_to.empty() && !o.add_books_from.empty()) {
        return refuse("--copy-books-to and --add-books-from exclude each other");
    }
    if (o.headless && o.offscreen) {
        std::cerr << "kavuni: --headless and --offscreen exclude each other\n" << kUsage;
        exit_code = 2;
        return std::nullopt;
    }
    return o;
}

// A window when there is a display, else the headless trace; --offscreen draws into an image.
std::unique_ptr<engine::Backend> make_backend(const Options& o) {
    engine::sdl::Options sdl;
    try {
        if (o.offscreen) {
            return engine::sdl::make_offscreen_backend(sdl);
        }
        if (!o.headless && engine::sdl::display_available()) {
            return engine::sdl::make_window_backend(sdl);
        }
    } catch (const std::exception& e) {
        if (o.offscreen) {
            std::cerr << "kavuni: " << e.what() << "\n";
            return nullptr;
        }
        engine::log::warn(std::string("No window (") + e.what() + "); running headless");
    }
    return engine::make_null_backend(engine::Trace::On, engine::decode_image);
}

// The frame loop from the start-up loader on; its exit status.
int run_app(const Options& o, std::vector<engine::ScriptCommand> script) {
    auto backend = make_backend(o);
    if (!backend) {
        return 1;
    }
    engine::RealClock clock;
    engine::Engine engine(clock, std::move(backend), engine::paths().package_dir / "screens");
    // Whoever ends the app (the window's close button, a signal) sees it gone at once.
    engine.set_ending(engine::Ending::Quick);
    app::register_screens(engine);
    ar::set_log_sink([](std::string_view line) { engine::log::write(line); });
    camera::camera_setup().make_source = [spec = o.camera] {
        auto choice = camera::choose_camera(spec);
        engine::log::write("camera choice: " + choice.description);
        return std::move(choice.source);
    };
    engine.open_screen(LoaderManager::SCREEN);
    if (!o.script.empty()) {
        engine.tasks().spawn(engine::run_script(
            engine, std::move(script),
            o.headless || o.offscreen ? engine::ScriptEnd::Quit : engine::ScriptEnd::StayOpen));
    }
    engine::catch_end_signals();
    return engine.run();
}

// The commands of the --script file, or why it cannot be run.
base::Result<std::vector<engine::ScriptCommand>> read_script(const std::string& file) {
    auto text = engine::read_file(file, kMaxScriptBytes);
    if (!text) {
        return base::Error("cannot read the script " + file + " (not a readable file of at most " +
                           std::to_string(kMaxScriptBytes) + " bytes)");
    }
    auto parsed = engine::parse_script(std::string(text->begin(), text->end()));
    if (!parsed) {
        return base::Error(file + ": " + parsed.error());
    }
    return std::move(*parsed);
}

// --copy-books-to and --add-books-from: the transfer run to its end, every refused file named.
int share_books(const Options& o) {
    if (auto prepared = store::prepare_database(); !prepared) {
        std::cerr << "kavuni: could not prepare " << o.data_dir << ": " << prepared.error() << "\n";
        return 1;
    }
    const bool copy = !o.copy_books_to.empty();
    auto transfer = copy ? share::BookTransfer::copy_to(fs::absolute(o.copy_books_to))
                         : share::BookTransfer::add_from(fs::absolute(o.add_books_from));
    if (!transfer) {
        std::cerr << "kavuni: " << transfer.error() << "\n";
        return 1;
    }
    share::ShareOutcome outcome = transfer->run();
    for (const auto& problem : outcome.problems) {
        std::cerr << "kavuni: " << problem << "\n";
    }
    std::cout << (copy ? "copied " : "added ") << outcome.placed
              << " files; books whole: " << outcome.books.size();
    if (!outcome.current.empty()) {
        std::cout << "; already here: " << outcome.current.size();
    }
    std::cout << "\n";
    return outcome.ok() ? 0 : 1;
}

// --prepare, --copy-books-to and --add-books-from do their work and end the program: its status.
std::optional<int> one_off_work(const Options& o) {
    if (o.prepare) {
        if (auto prepared = store::prepare_database(); !prepared) {
            std::cerr << "kavuni: could not prepare " << o.data_dir << ": " << prepared.error() << "\n";
            return 1;
        }
        return 0;
    }
    if (!o.copy_books_to.empty() || !o.add_books_from.empty()) {
        return share_books(o);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    int exit_code = 0;
    auto options = parse(argc, argv, exit_code);
    if (!options) {
        return exit_code;
    }
    Options& o = *options;
    if (o.verbose) {
        engine::log::set_terminal_level(engine::log::Level::Debug);
    }

    if (o.data_dir.empty()) {
        auto folder = engine::default_data_dir();
        if (!folder) {
            std::cerr
                << "kavuni: no data folder: neither XDG_DATA_HOME nor HOME is an absolute path and the user "
                   "database names no home folder; pass --data-dir\n";
            return 1;
        }
        o.data_dir = *folder;
    }
    std::error_code ec;
    fs::create_directories(o.data_dir, ec);
    if (ec) {
        std::cerr << "kavuni: cannot create the data folder " << o.data_dir << ": " << ec.message() << "\n";
        return 1;
    }
    o.data_dir = fs::absolute(o.data_dir);
    // Held until the process ends: a second app on the same folder would replace the database
    // under this one and lose downloaded books.
    engine::FolderLock lock = engine::FolderLock::take(o.data_dir);
    if (lock.outcome() == engine::FolderLock::Outcome::HeldByOther) {
        std::cerr << "kavuni: the app is already running with the data folder " << o.data_dir
                  << "; close it first, or start this one with another --data-dir\n";
        return 1;
    }
    engine::paths() = {o.data_dir, fs::absolute(o.package_dir), module_folder()};
    engine::log::open_file(o.data_dir / "kavuni.log");
    if (lock.outcome() == engine::FolderLock::Outcome::Unlockable) {
        engine::log::warn("The data folder cannot be locked, going on without: " + lock.error());
    }
    if (size_t removed = engine::remove_temp_leftovers(o.data_dir)) {
        engine::log::write("Removed temporary files left by an earlier run: " + std::to_string(removed));
    }
    engine::install_settings(engine::Settings(o.data_dir / "settings.json"));
    bookServer::use(bookServer::choose(o.server, KAVUNI_SERVER_URL));
    bookServer::pin_probe(o.probe_url);
    engine::log::write("book server: " + (bookServer::is_set() ? bookServer::current() : "none"));

    if (auto code = one_off_work(o)) {
        return *code;
    }

    std::vector<engine::ScriptCommand> script;
    if (!o.script.empty()) {
        auto read = read_script(o.script);
        if (!read) {
            std::cerr << "kavuni: " << read.error() << "\n";
            return 2;
        }
        script = std::move(*read);
    }

    int code = run_app(o, std::move(script));
    if (engine::Engine::left_work_behind()) {
        // A job cut off at the end, or a sound device still closing, may still touch what the
        // exit would destroy; a job's work survives being cut off, as it survives a kill.
        engine::log::close_file();
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

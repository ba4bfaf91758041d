// kavuni-studio: the book studio. Serves the book maker at /studio/ and the published book tree
// at /; the first line on stdout is "listening on http://HOST:PORT". Runs until SIGINT or
// SIGTERM, then ends with 128 + the signal's number once the open answers are closed.
// The commands add-person, import and publish work on the same folder, also while it serves.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <thread>

#include "build_info.h"
#include "studio/auth.h"
#include "studio/book_tree.h"
#include "studio/server.h"
#include "studio/store.h"

namespace fs = std::filesystem;

namespace {

// A password shorter than this is refused: Argon2id slows guessing, it cannot save "1234".
constexpr size_t kMinPassword = 8;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int number) {
    if (g_stop != 0) {
        _exit(128 + number);
    }
    g_stop = number;
}

int fail(const std::string& message, int code = 1) {
    std::cerr << "kavuni-studio: " << message << "\n";
    return code;
}

int serve(const fs::path& dir, const std::string& host, int port) {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    studio::Server server(dir);
    try {
        server.start(host, port);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    std::cout << "listening on " << server.url() << std::endl;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    server.stop();
    return 128 + g_stop;
}

int add_person(const fs::path& dir, const std::string& name, const std::string& role_text) {
    const auto role = studio::role_named(role_text);
    if (!role) {
        return fail("--role is owner, editor or recorder, not \"" + role_text + "\"", 2);
    }
    if (name.empty() || name.size() > 100) {
        return fail("a name is 1 to 100 characters", 2);
    }
    std::string password;
    std::getline(std::cin, password);
    if (password.size() < kMinPassword) {
        return fail("the password (read from standard input) needs " + std::to_string(kMinPassword) +
                        " characters or more",
                    2);
    }
    const std::string hash = studio::auth::hash_password(password);
    if (hash.empty()) {
        return fail("cannot hash the password: out of memory");
    }
    studio::Store store(dir);
    if (!store.add_person(name, *role, hash)) {
        return fail("there is already a person named \"" + name + "\"");
    }
    std::cout << "added " << name << " (" << role_text << ")\n";
    return 0;
}

int import(const fs::path& dir, const fs::path& source) {
    studio::Store store(dir);
    auto ids = studio::import_source(store, dir, source);
    if (!ids) {
        return fail("cannot import " + source.string() + ": " + ids.error());
    }
    for (auto id : *ids) {
        std::cout << id << "\n";
    }
    return 0;
}

int publish(const fs::path& dir, const std::string& book) {
    if (book.empty() || book.size() > 18 || book.find_first_not_of("0123456789") != std::string::npos) {
        return fail("a book id is a number, not \"" + book + "\"", 2);
    }
    studio::Store store(dir);
    auto done = studio::publish_book(store, dir, std::stoll(book), "command line");
    if (!done) {
        return fail("cannot publish book " + book + ": " + done.error());
    }
    std::cout << *done << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"The book studio: make, check and publish books from a web page.", "kavuni-studio"};
    std::string data, host = "127.0.0.1", name, role, source, book;
    int port = 0;
    cli.set_version_flag("--version", "kavuni-studio " KAVUNI_VERSION);
    cli.add_option("--data", data, "the studio's folder (database, media, published tree)")->required();
    cli.add_option("--listen", host, "the address to listen on (default 127.0.0.1)");
    cli.add_option("--port", port, "the port (default 0: a free one)")->check(CLI::Range(0, 65535));
    auto* person = cli.add_subcommand("add-person", "add a person; the password is read from standard input");
    person->add_option("NAME", name)->required();
    person->add_option("--role", role, "owner, editor or recorder")->required();
    auto* importing = cli.add_subcommand("import", "import the books of a kavuni-publish source folder");
    importing->add_option("SOURCE", source)->required();
    auto* publishing = cli.add_subcommand("publish", "publish a book into the served tree");
    publishing->add_option("BOOK_ID", book)->required();
    cli.require_subcommand(0, 1);
    CLI11_PARSE(cli, argc, argv);
    if (!studio::auth::init()) {
        return fail("libsodium cannot start");
    }
    const fs::path dir(data);
    try {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (auto ready = studio::prepare_folders(dir); !ready) {
            return fail(ready.error());
        }
        if (*person)
            return add_person(dir, name, role);
        if (*importing)
            return import(dir, source);
        if (*publishing)
            return publish(dir, book);
        return serve(dir, host, port);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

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

// 0 while the program should run, then the number of the signal that ends it, which serve() turns
// into the exit status. This is a type that a signal handler may write and the main loop may read.
volatile std::sig_atomic_t g_stop = 0;
// The first signal only leaves its number for the loop in serve(). A second one ends the process
// at once, for when closing takes too long. It uses _exit, which may be called from a signal
// handler, while exit() may not.
void on_signal(int number) {
    if (g_stop != 0) {
        _exit(128 + number);
    }
    g_stop = number;
}

// Messages go to standard error, so standard output carries only results. The code is returned so
// that a caller can write "return fail(...)".
int fail(const std::string& message, int code = 1) {
    std::cerr << "kavuni-studio: " << message << "\n";
    return code;
}

// The handlers are in place before the server starts, so a signal that arrives during the start is
// remembered and the loop below ends at its first check. SIGPIPE is ignored because writing to a
// connection the client has closed would otherwise kill the whole process.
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
    // The address is asked for after the start, since port 0 leaves the choice of port until then.
    // std::endl flushes: output to a pipe is buffered, and a program waiting for this line would
    // not see it.
    std::cout << "listening on " << server.url() << std::endl;
    // The handler wakes nothing by itself, so the flag is polled. A signal is noticed within about
    // 50 ms.
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // stop() comes before the return so that open answers are closed first. SIGINT (2) then gives
    // 130 and SIGTERM (15) gives 143.
    server.stop();
    return 128 + g_stop;
}

// parse() has already refused an unknown role, so *role below holds a value. Input that breaks a
// rule ends with 2, like a bad command line, and a failure of the work itself with 1.
int add_person(const fs::path& dir, const std::string& name, const std::string& role_text) {
    const auto role = studio::role_named(role_text);
    if (name.empty() || name.size() > 100) {
        return fail("a name is 1 to 100 characters", 2);
    }
    std::string password;
    // Only the first line is read, without its newline. Empty input leaves the password empty, and
    // the length check refuses it.
    std::getline(std::cin, password);
    if (password.size() < kMinPassword) {
        return fail("the password (read from standard input) needs " + std::to_string(kMinPassword) +
                        " characters or more",
                    2);
    }
    // The store is opened only after the hash is made, so a failure here leaves the database
    // untouched.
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

// std::stoll cannot throw here: parse() lets through only 1 to 18 digits, and the largest such
// number, 999999999999999999, fits in 64 bits. "command line" stands in the publish log where a
// person's name would be.
int publish(const fs::path& dir, const std::string& book) {
    studio::Store store(dir);
    auto done = studio::publish_book(store, dir, std::stoll(book), "command line");
    if (!done) {
        return fail("cannot publish book " + book + ": " + done.error());
    }
    std::cout << *done << "\n";
    return 0;
}

constexpr const char* kUsage =
    "Usage: kavuni-studio --data DIR [--listen ADDR] [--port N]\n"
    "       kavuni-studio --data DIR add-person NAME --role owner|editor|recorder\n"
    "       kavuni-studio --data DIR import SOURCE\n"
    "       kavuni-studio --data DIR publish BOOK_ID\n"
    "The book studio: people make books in a web page at /studio/, and the studio serves the\n"
    "published books at /, as the apps download them. The first line on standard output is\n"
    "\"listening on http://HOST:PORT\"; it runs until it is interrupted. The commands work on the\n"
    "same folder, also while the studio serves it.\n"
    "\n"
    "Options:\n"
    "  --data DIR      the studio's folder: its database, media and published trees\n"
    "  --listen ADDR   the address to listen on (default 127.0.0.1: this machine only)\n"
    "  --port N        the port (default 0: a free one)\n"
    "  --help          print this help and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "Commands:\n"
    "  add-person NAME --role ROLE   add a person; the password is the first line of standard\n"
    "                                input (8 characters or more)\n"
    "  import SOURCE                 import the books of a kavuni-publish source folder; prints\n"
    "                                each new book's id, one a line\n"
    "  publish BOOK_ID               publish a book into the served tree\n"
    "\n"
    "Exit status:\n"
    "  0 done, 2 a bad command line, 1 a failure; the server ends with 128 + the signal.\n";

// The initial values are what holds when an option is not given. The book id stays text until
// parse() has checked its digits.
struct Command {
    std::string data, host = "127.0.0.1", name, role, source, book;
    int port = 0;
    enum class Kind { Serve, AddPerson, Import, Publish } kind = Kind::Serve;
};

// The command line read into `c`; an exit code when the program ends here (help, version, a
// refusal), -1 when it goes on.
int parse(int argc, char** argv, Command& c) {
    // CLI11's own help is off: --help prints kUsage, and a refusal prints it after the reason.
    CLI::App cli{"", "kavuni-studio"};
    // Called without a name, this removes CLI11's own help flag. The two flags added next do
    // nothing themselves; they are only counted after the parse.
    cli.set_help_flag();
    cli.add_flag("--help,-h");
    cli.add_flag("--version");
    cli.add_option("--data", c.data);
    cli.add_option("--listen", c.host);
    cli.add_option("--port", c.port)->check(CLI::Range(0, 65535));
    // fallthrough() hands options that the command does not know to the main parser, so --data may
    // also stand after the command: "import SOURCE --data DIR".
    auto* person = cli.add_subcommand("add-person")->fallthrough();
    person->add_option("NAME", c.name)->required();
    person->add_option("--role", c.role)->required();
    auto* importing = cli.add_subcommand("import")->fallthrough();
    importing->add_option("SOURCE", c.source)->required();
    auto* publishing = cli.add_subcommand("publish")->fallthrough();
    publishing->add_option("BOOK_ID", c.book)->required();
    // At most one command is taken; none at all means serve.
    cli.require_subcommand(0, 1);
    std::string refusal;
    // A parse error is kept, not reported at once, so that --help and --version are answered even
    // when the rest of the line is incomplete, as in "add-person --help" without a NAME.
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        refusal = e.what();
    }
    if (cli.count("--help")) {
        std::cout << kUsage;
        return 0;
    }
    if (cli.count("--version")) {
        std::cout << "kavuni-studio " KAVUNI_VERSION "\n";
        return 0;
    }
    // Each check from here on runs only while there is no refusal, so the first reason found is
    // the one printed.
    if (refusal.empty() && c.data.empty()) {
        refusal = "--data is required";
    }
    if (refusal.empty() && *person && !studio::role_named(c.role)) {
        refusal = "--role is owner, editor or recorder, not \"" + c.role + "\"";
    }
    // A sign, a space or a letter is refused here, so "-3" and "3x" never reach std::stoll in
    // publish(), which would read "3x" as 3.
    if (refusal.empty() && *publishing &&
        (c.book.empty() || c.book.size() > 18 ||
         c.book.find_first_not_of("0123456789") != std::string::npos)) {
        refusal = "a book id is a number, not \"" + c.book + "\"";
    }
    if (!refusal.empty()) {
        std::cerr << "kavuni-studio: " << refusal << "\n" << kUsage;
        return 2;
    }
    // A subcommand converts to true when it was on the command line.
    c.kind = *person       ? Command::Kind::AddPerson
             : *importing  ? Command::Kind::Import
             : *publishing ? Command::Kind::Publish
                           : Command::Kind::Serve;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Command c;
    // 0 (help, version) and 2 (a refusal) end the program; -1 goes on.
    if (int code = parse(argc, argv, c); code >= 0) {
        return code;
    }
    if (!studio::auth::init()) {
        return fail("libsodium cannot start");
    }
    const fs::path dir(c.data);
    // What the store or the file system throws below ends as a message and status 1, not as an
    // abort.
    try {
        std::error_code ec;
        fs::create_directories(dir, ec);
        // This runs for each command, not just for the server, so add-person or import may be the
        // first thing done with a new folder.
        if (auto ready = studio::prepare_folders(dir); !ready) {
            return fail(ready.error());
        }
        switch (c.kind) {
            case Command::Kind::AddPerson:
                return add_person(dir, c.name, c.role);
            case Command::Kind::Import:
                return import(dir, c.source);
            case Command::Kind::Publish:
                return publish(dir, c.book);
            case Command::Kind::Serve:
                break;
        }
        return serve(dir, c.host, c.port);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

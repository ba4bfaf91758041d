// kavuni-content-server: serves a published content tree for development, the demo and the
// tests. The first line on stdout is "listening on http://HOST:PORT"; then one line per request.
// Runs until it is interrupted (SIGINT or SIGTERM), then ends with 128 + the signal's number once
// the open answers are closed; a second signal ends it at once.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_info.h"
#include "tools/content/content_server.h"

namespace {

constexpr const char* kUsage =
    "Usage: kavuni-content-server --root DIR [OPTION]...\n"
    "Serve a published content tree (made by kavuni-publish) over HTTP, as a book server for\n"
    "trying the app out, for the demo and for tests. The first line on standard output is\n"
    "\"listening on http://HOST:PORT\", then one line per request: METHOD PATH STATUS. Runs\n"
    "until it is interrupted.\n"
    "\n"
    "Options:\n"
    "  --root DIR            the content tree to serve\n"
    "  --host HOST           the address to listen on (default 127.0.0.1)\n"
    "  --port N              the port (default 0: a free one)\n"
    "  --fault PATTERN=SPEC  answer the requests whose path (or path?query) matches the glob\n"
    "                        PATTERN with a fault; the first matching fault wins. SPEC is one\n"
    "                        of status:N, delay:MS, stall:BYTES, drop:BYTES, truncate:BYTES,\n"
    "                        body:FILE\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "Examples:\n"
    "  kavuni-content-server --root /usr/share/kavuni/sample/content --port 8765\n"
    "      serves the sample book; start kavuni with --server http://127.0.0.1:8765\n";

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int number) {
    if (g_stop != 0) {
        _exit(128 + number);
    }
    g_stop = number;
}

// A port is all digits and at most 65535: "12345abc" is a typing error, not port 12345.
bool parse_port(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(text);
    return port <= 65535;
}

int bad(const std::string& message) {
    std::cerr << "kavuni-content-server: " << message << "\n" << kUsage;
    return 2;
}

struct Options {
    std::string root;
    std::string host = "127.0.0.1";
    int port = 0;
    std::vector<content::Fault> faults;
};

// The command line read into `o`; an exit code when the program ends here (help, version, a
// refusal), -1 when it goes on.
int parse(int argc, char** argv, Options& o) {
    std::string& root = o.root;
    std::vector<content::Fault>& faults = o.faults;
    // CLI11's own help is off: --help prints kUsage. Every option takes the argument after it
    // as its value, whatever it looks like, and the last of a repeated one wins.
    CLI::App cli{"", "kavuni-content-server"};
    cli.set_help_flag();
    cli.allow_extras();
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string port_text;
    std::vector<std::string> fault_texts;
    cli.add_flag("--help,-h");
    cli.add_flag("--version");
    cli.add_option("--root", root);
    cli.add_option("--host", o.host);
    cli.add_option("--port", port_text);
    cli.add_option("--fault", fault_texts)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->expected(1)
        ->allow_extra_args(false);
    std::string missing;  // the option whose value is missing
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 names it first: "--root: 1 required TEXT missing".
        missing = std::string(e.what()).substr(0, std::string(e.what()).find(':'));
    }
    if (cli.count("--help")) {
        std::cout << kUsage;
        return 0;
    }
    if (cli.count("--version")) {
        std::cout << "kavuni-content-server " KAVUNI_VERSION "\n";
        return 0;
    }
    if (!missing.empty()) {
        return bad(missing + " needs a value");
    }
    if (const auto& extra = cli.remaining(); !extra.empty()) {
        // The last word lacks the value after it; any other is no option of this program.
        const bool last = extra.front() == argv[argc - 1];
        return bad(last ? extra.front() + " needs a value" : "unknown option " + extra.front());
    }
    if (cli.count("--port") && !parse_port(port_text, o.port)) {
        return bad("--port takes a number 0..65535, not \"" + port_text + "\"");
    }
    for (const auto& v : fault_texts) {
        auto f = content::parse_fault(v);
        if (!f) {
            return bad(f.error());
        }
        faults.push_back(*f);
    }
    if (root.empty()) {
        return bad("--root is required");
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        return bad("--root " + root + " is not a folder");
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int code = parse(argc, argv, o); code >= 0) {
        return code;
    }
    const auto& [root, host, port, faults] = o;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    content::ContentServer server(root, faults);
    std::mutex out;
    server.set_request_log([&out](const std::string& line) {
        std::lock_guard lock(out);
        std::cout << line << std::endl;
    });
    try {
        server.start(host, port);
    } catch (const std::exception& e) {
        std::cerr << "kavuni-content-server: " << e.what() << "\n";
        return 1;
    }
    {
        std::lock_guard lock(out);
        std::cout << "listening on " << server.url() << std::endl;
    }
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    server.stop();
    return 128 + g_stop;
}

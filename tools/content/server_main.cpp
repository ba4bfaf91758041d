// kavuni-content-server: serves a published content tree for development, the demo and the
// tests. The first line on stdout is "listening on http://HOST:PORT"; then one line per request.
// Runs until it is interrupted (SIGINT or SIGTERM), then ends with 128 + the signal's number once
// the open answers are closed; a second signal ends it at once.
#include <signal.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string host = "127.0.0.1";
    int port = 0;
    std::vector<content::Fault> faults;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--version") {
            std::cout << "kavuni-content-server " KAVUNI_VERSION "\n";
            return 0;
        }
        if (i + 1 >= argc) {
            return bad(a + " needs a value");
        }
        std::string v = argv[++i];
        if (a == "--root") {
            root = v;
        } else if (a == "--host") {
            host = v;
        } else if (a == "--port") {
            if (!parse_port(v, port)) {
                return bad("--port takes a number 0..65535, not \"" + v + "\"");
            }
        } else if (a == "--fault") {
            auto f = content::parse_fault(v);
            if (!f) {
                return bad(f.error());
            }
            faults.push_back(*f);
        } else {
            return bad("unknown option " + a);
        }
    }
    if (root.empty()) {
        return bad("--root is required");
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) {
        return bad("--root " + root + " is not a folder");
    }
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

// A program whose last line is written after every static object of the process has been
// destroyed: what a job that outlives the app's end grace does (engine/tests/log_test.cpp).
#include <string>

#include "engine/log.h"

namespace {

// Constructed before the log's sink, so destroyed after it would be if the sink were an
// ordinary static.
struct LastWords {
    ~LastWords() { engine::log::write("last line, written during exit"); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    static LastWords last_words;
    engine::log::set_stderr(false);
    engine::log::open_file(argv[1]);
    engine::log::write("first line");
    return 0;
}

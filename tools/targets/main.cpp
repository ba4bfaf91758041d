// kavuni-targets: builds target databases from pictures and checks them against pictures,
// videos and cameras. Prints JSON, one object per line. Exit codes: 0 done, 2 bad arguments or
// unreadable input (with a message on stderr), 1 an unexpected failure (its message on stderr).
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ar/camera.h"
#include "ar/database.h"
#include "ar/opencv_pictures.h"
#include "ar/picture_file.h"
#include "ar/processor.h"
#include "ar/rate.h"
#include "base/result.h"
#include "build_info.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "Usage: kavuni-targets build --out DIR/NAME [--width MM] IMAGE...\n"
    "  or:  kavuni-targets inspect FILE.xml\n"
    "  or:  kavuni-targets rate IMAGE...\n"
    "  or:  kavuni-targets detect --db FILE.xml [--db FILE.xml]... IMAGE...\n"
    "  or:  kavuni-targets track --db FILE.xml [--db FILE.xml]... [--frames N] SOURCE\n"
    "Build the target databases that let the app recognise a book's printed pages, and check\n"
    "them against photos, videos and cameras. Prints JSON, one object per line.\n"
    "\n"
    "Commands:\n"
    "  build     write DIR/NAME.xml and DIR/NAME.dat from the pictures; each target is named\n"
    "            after its picture's file name without extension\n"
    "  inspect   list the targets of a database\n"
    "  rate      rate each picture from 0 to 5 as a target, with the reasons\n"
    "  detect    find the databases' targets in each picture: name, corners, inliers, status\n"
    "  track     the same for every frame of SOURCE\n"
    "\n"
    "Options:\n"
    "  --out DIR/NAME   where build writes the database\n"
    "  --width MM       the printed width of the pictures in millimetres\n"
    "  --db FILE.xml    a database to look for (more than one may be given)\n"
    "  --frames N       stop track after N frames\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "SOURCE is a camera: webcam:N, video:PATH, folder:PATH or virtual:IMG[,IMG...].\n"
    "\n"
    "Exit status:\n"
    "  0 done, 2 bad arguments or unreadable input, 1 an unexpected failure.\n";

// A target picture as the builder and the rater take it: 8 bits per channel, alpha kept.
base::Result<cv::Mat> read_target_picture(const std::string& file) {
    // IMREAD_UNCHANGED keeps the alpha channel, but it also keeps 16-bit samples as they are, so
    // the depth has to be brought down below.
    auto picture = ar::read_picture(file, cv::IMREAD_UNCHANGED);
    // The factor maps the 16-bit range onto 8 bits: 65535 / 256 is 255.996, which rounds to 256
    // and is saturated to 255. A failed read skips this and is handed on with its error.
    if (picture && picture->depth() != CV_8U)
        picture->convertTo(*picture, CV_8U, 1 / 256.0);
    return picture;
}

// Printed pictures from a stamp (1 mm) to a wall poster (10 m); a width outside that is a typo
// (or an inch count) and would make poses nonsense.
constexpr double kMinWidthMm = 1, kMaxWidthMm = 10'000;
// Fewer keypoints than a verified view needs inliers: such a target could never be found.
constexpr std::size_t kMinTargetKeypoints = 10;

// Returns the exit code, so a command can report and leave in one statement. The message goes to
// stderr because stdout carries the JSON lines.
int bad(const std::string& message) {
    std::cerr << "kavuni-targets: " << message << "\n";
    return 2;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Fixed notation, never an exponent, with the decimals rounded: 3.14159 gives 3.14 by default and
// 3.142 with three decimals.
std::string number(double v, int decimals = 2) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A JSON array with one object per result, [] when nothing was found. The corners are four [x,y]
// pairs in the order the result holds them, and the status is the enum's integer value, so
// renumbering that enum changes the output.
std::string targets_json(const std::vector<ar::TargetResult>& results) {
    std::string s = "[";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& r = results[i];
        if (i)
            s += ",";
        s += "{\"name\":" + quoted(r.target->name) + ",\"corners\":[";
        for (int k = 0; k < 4; ++k) {
            if (k)
                s += ",";
            s += '[';
            s += number(r.corners[std::size_t(k)].x);
            s += ',';
            s += number(r.corners[std::size_t(k)].y);
            s += ']';
        }
        s += "],\"inliers\":" + std::to_string(r.inliers) + ",\"status\":" + std::to_string(int(r.status)) +
             "}";
    }
    return s + "]";
}

// One set of options for all commands: parse accepts each option with any command, and a command
// reads only the fields it needs. Words that are not options collect in rest, in order.
struct Args {
    std::vector<std::string> dbs, rest;
    std::string out;
    // Printed width in millimetres, used for every picture of a build.
    double width = 200;
    // Negative means no limit; parse lets only values from 1 up replace it.
    long frames = -1;
};

// A number option's value: --width in millimetres within the printable range, --frames a
// positive count; why not, when it is neither.
base::Result<double> number_option(const std::string& name, const std::string& v) {
    double d = 0;
    try {
        std::size_t used = 0;
        d = std::stod(v, &used);
        if (used != v.size())
            d = -1;
    } catch (...) {
        d = -1;
    }
    if (name == "--width" && !(d >= kMinWidthMm && d <= kMaxWidthMm)) {
        return base::Error("--width takes the printed width in millimetres, from 1 to 10000, got \"" + v +
                           "\"");
    }
    if (name == "--frames" && !(d >= 1 && d <= 1e9)) {
        return base::Error(name + " takes a positive number, got \"" + v + "\"");
    }
    return d;
}

// The options after the command, or why they are wrong. Every option takes the argument after
// it as its value; --db may be given again, and every --width and --frames given is checked.
base::Result<Args> parse(int argc, char** argv) {
    Args a;
    CLI::App cli{"", "kavuni-targets"};
    cli.set_help_flag();
    cli.allow_extras();
    std::vector<std::string> widths, frames;
    for (auto [name, values] :
         {std::pair{"--db", &a.dbs}, std::pair{"--width", &widths}, std::pair{"--frames", &frames}}) {
        cli.add_option(name, *values)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->expected(1)
            ->allow_extra_args(false);
    }
    cli.add_option("--out", a.out)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    cli.add_option("arguments", a.rest);
    try {
        cli.parse(argc - 1, argv + 1);  // after the command, which CLI11 takes for the program
    } catch (const CLI::ParseError& e) {
        // CLI11 names the option whose value is missing first: "--db: 1 required TEXT missing".
        return base::Error(std::string(e.what()).substr(0, std::string(e.what()).find(':')) +
                           " needs a value");
    }
    for (const auto& extra : cli.remaining()) {
        if (extra.rfind("--", 0) == 0) {
            return base::Error("unknown option " + extra);
        }
        a.rest.push_back(extra);  // "-x" is a file name, though CLI11 hands it over last
    }
    for (const auto& v : widths) {
        a.width = TRY(number_option("--width", v));
    }
    for (const auto& v : frames) {
        a.frames = long(TRY(number_option("--frames", v)));
    }
    return a;
}

base::Result<std::shared_ptr<const ar::TargetIndex>> load_index(const std::vector<std::string>& dbs) {
    std::vector<ar::TargetPtr> all;
    for (const auto& db : dbs) {
        auto r = ar::load_database(db);
        if (!r)
            return base::Error(db + ": " + r.error());
        all.insert(all.end(), r->targets.begin(), r->targets.end());
    }
    return std::shared_ptr<const ar::TargetIndex>(std::make_shared<const ar::TargetIndex>(std::move(all)));
}

int build(const Args& a) {
    if (a.out.empty() || a.rest.empty())
        return bad("build needs --out DIR/NAME and at least one IMAGE");
    std::vector<ar::Target> targets;
    for (const auto& file : a.rest) {
        auto picture = read_target_picture(file);
        if (!picture)
            return bad(picture.error());
        try {
            // The target is named after the file without folder or extension: pics/cat.png becomes
            // "cat", and so would old/cat.jpg in the same build.
            targets.push_back(ar::build_target(*picture, fs::path(file).stem().string(), a.width));
        } catch (const std::exception& e) {
            return bad(file + ": " + e.what());
        }
        if (targets.back().keypoints.size() < kMinTargetKeypoints)
            return bad(file + ": the picture has no usable features (" +
                       std::to_string(targets.back().keypoints.size()) +
                       " keypoints); a flat or blank picture can never be found");
    }
    fs::path base(a.out);
    // A bare NAME has no parent path and needs no folder. The error code only keeps
    // create_directories from throwing; what gets reported is the result of save_database.
    if (base.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(base.parent_path(), ec);
    }
    // Saving comes after the loop, so one unusable picture ends the build before anything is
    // written.
    if (auto saved = ar::save_database(base, targets); !saved)
        return bad(saved.error());
    std::cout << "{\"xml\":" << quoted(base.string() + ".xml")
              << ",\"dat\":" << quoted(base.string() + ".dat") << ",\"targets\":" << targets.size() << "}\n";
    return 0;
}

int inspect(const Args& a) {
    if (a.rest.size() != 1)
        return bad("inspect needs one FILE.xml");
    auto r = ar::load_database(a.rest[0]);
    if (!r)
        return bad(a.rest[0] + ": " + r.error());
    std::cout << "{\"xml\":" << quoted(a.rest[0]) << ",\"version\":" << ar::kDatabaseVersion
              << ",\"targets\":[";
    bool first = true;
    for (auto& t : r->targets) {
        std::cout << (first ? "" : ",") << "{\"name\":" << quoted(t->name)
                  << ",\"width\":" << number(t->width_mm, 3) << ",\"imageWidth\":" << t->image_width
                  << ",\"imageHeight\":" << t->image_height << ",\"keypoints\":" << t->keypoints.size()
                  << ",\"trackPoints\":" << t->track_points.size() << "}";
        first = false;
    }
    std::cout << "]}\n";
    return 0;
}

// Each picture's line is printed as soon as it is rated, so lines already on stdout stay there
// when a later picture cannot be read and the exit code is 2.
int rate(const Args& a) {
    if (a.rest.empty())
        return bad("rate needs at least one IMAGE");
    for (const auto& file : a.rest) {
        auto picture = read_target_picture(file);
        if (!picture)
            return bad(picture.error());
        ar::Rating r = ar::rate_picture(*picture);
        std::cout << "{\"image\":" << quoted(file) << ",\"stars\":" << r.stars
                  << ",\"survival\":" << number(r.survival) << ",\"features\":" << r.features
                  << ",\"reasons\":[";
        for (std::size_t i = 0; i < r.reasons.size(); ++i)
            std::cout << (i ? "," : "") << quoted(r.reasons[i]);
        std::cout << "]}\n";
    }
    return 0;
}

int detect(const Args& a) {
    if (a.dbs.empty() || a.rest.empty())
        return bad("detect needs --db FILE.xml and at least one IMAGE");
    auto index = load_index(a.dbs);
    if (!index)
        return bad(index.error());
    for (const auto& file : a.rest) {
        // A picture with transparent parts is seen as printed: on white paper.
        auto picture = read_target_picture(file);
        if (!picture)
            return bad(picture.error());
        const cv::Mat img = ar::on_white_paper(*picture);
        ar::FrameProcessor processor;  // a fresh one: every picture is recognised from scratch
        processor.set_index(*index);
        // The clock covers process alone, not reading the file or laying the picture on white.
        auto t0 = std::chrono::steady_clock::now();
        auto results = processor.process(img);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::cout << "{\"image\":" << quoted(file) << ",\"ms\":" << number(ms)
                  << ",\"targets\":" << targets_json(results) << "}\n";
    }
    return 0;
}

int track(const Args& a) {
    if (a.dbs.empty() || a.rest.size() != 1)
        return bad("track needs --db FILE.xml and one SOURCE");
    auto index = load_index(a.dbs);
    if (!index)
        return bad(index.error());
    // Every frame of a file is measured, however long each takes.
    auto parsed = ar::parse_camera_spec(a.rest[0], ar::Pacing::EveryFrame);
    if (!parsed.source)
        return bad(parsed.error);
    if (!parsed.source->open())
        return bad("cannot open " + a.rest[0]);
    // An endless source (webcam, virtual) runs until --frames or forever.
    ar::FrameProcessor processor;
    // One processor serves the whole run, unlike in detect, so frames must reach it in source
    // order.
    processor.set_index(*index);
    cv::Mat frame;
    long n = 0;
    // The limit is tested before the read, so --frames 3 reads exactly three frames and does not
    // wait for a fourth from a live camera.
    for (; (a.frames < 0 || n < a.frames) && parsed.source->read(frame); ++n) {
        auto t0 = std::chrono::steady_clock::now();
        auto results = processor.process(frame);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::cout << "{\"frame\":" << n << ",\"ms\":" << number(ms)
                  << ",\"targets\":" << targets_json(results) << "}\n";
    }
    // The limit is never 0, so no frames means the very first read failed. A source that ends
    // after at least one frame is a normal finish.
    if (n == 0)
        return bad("no frame could be read from " + a.rest[0]);
    return 0;
}

int run(int argc, char** argv) {
    ar::use_opencv_pictures();  // every format a target picture may come in
    if (argc < 2)
        return bad(std::string("missing command\n") + kUsage);
    std::string command = argv[1];
    if (command == "--help" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "--version") {
        std::cout << "kavuni-targets " KAVUNI_VERSION "\n";
        return 0;
    }
    auto parsed = parse(argc, argv);
    if (!parsed)
        return bad(parsed.error());
    const Args& a = *parsed;
    if (command == "build")
        return build(a);
    if (command == "inspect")
        return inspect(a);
    if (command == "rate")
        return rate(a);
    if (command == "detect")
        return detect(a);
    if (command == "track")
        return track(a);
    return bad("unknown command " + command + "\n" + kUsage);
}

}  // namespace

int main(int argc, char** argv) {
    // Whatever a library throws ends the run with its message, never with an abort.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "kavuni-targets: failed: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "kavuni-targets: failed\n";
    }
    return 1;
}

// kavuni-sample: writes the source folder of the sample book, from the stamp pictures of a
// Debian package (see README.md beside this file for the credits), words invented for the
// sample, spoken forms made with espeak-ng and lame, and printed pages composed of the word
// pictures with their printed labels, at print resolution. kavuni-publish turns the folder into a content
// tree. Exit codes: 0 done, 1 a step failed (with a message), 2 bad arguments.
//
//   kavuni-sample --out DIR [--stamps DIR] [--font FILE]
//   kavuni-sample --default-cover FILE [--font FILE]   the library's cover for books without one
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <opencv2/freetype.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The sample's Kavuni words are invented for it: plain syllables of a consonant and a vowel,
// which an English speech voice reads as they are written. A learning app must not teach a
// real community's words with a made-up pronunciation, nor use them without its consent, so
// the sample says wherever it shows that its words are invented.
constexpr const char* kInventedMark = "Invented sample words";

struct SampleWord {
    const char* stamp;  // below the stamps folder, without ".png"
    const char* en;
    const char* kv;  // invented
};
// A unit is titled by its first word.
struct SampleUnit {
    const char* kv_name;
    const char* eng_name;
    std::vector<SampleWord> words;
};

const std::vector<SampleUnit> kUnits = {
    {"Tamu",
     "Dog and friends",
     {{"animals/mammals/dogs/dog", "dog", "tamu"},
      {"animals/mammals/pig", "pig", "poki"},
      {"animals/mammals/bovines/cow", "cow", "mola"},
      {"animals/mammals/bovines/goat", "goat", "keli"},
      {"animals/mammals/rodents/rabbit", "rabbit", "lapi"},
      {"animals/mammals/rodents/mouse", "mouse", "sini"},
      {"animals/mammals/bovines/bull", "bull", "bomo"},
      {"animals/mammals/camel/camel", "camel", "dasuka"}}},
    {"Wanu",
     "Bear and friends",
     {{"animals/mammals/bears/bear", "bear", "wanu"},
      {"animals/mammals/deer/deer", "deer", "teya"},
      {"animals/mammals/rodents/beaver", "beaver", "lobe"},
      {"animals/mammals/rodents/squirrel", "squirrel", "sipiti"},
      {"animals/birds/owl", "owl", "oku"},
      {"animals/birds/duck", "duck", "nepa"},
      {"animals/amphibians/frog", "frog", "kowa"},
      {"animals/insects/bee", "bee", "bisu"}}},
    {"Lumi",
     "Strawberry and friends",
     {{"food/fruit/strawberry", "strawberry", "lumi"},
      {"food/vegetables/carrot", "carrot", "tiku"},
      {"food/vegetables/mushroom", "mushroom", "nobi"},
      {"food/vegetables/potato", "potato", "mutu"},
      {"household/dishes/teapot", "teapot", "sowa"},
      {"hobbies/music/string/violin", "violin", "winelo"},
      {"hobbies/music/percussion/drumkit", "drum", "bodu"},
      {"town/houses/cartoon/tent", "tent", "yosi"}}},
};

// Print geometry: an A4 page at 300 dots per inch.
constexpr int kDpi = 300;
constexpr int kPageW = 2480, kPageH = 3508;
constexpr double kPageWidthMm = 210.0;
// Word pictures: a square of this side, also as printed on the page (about 47 mm), leaving
// room for the two printed labels below each picture.
constexpr int kPictureSide = 560;
constexpr int kColumns = 2, kRows = 4;

struct Args {
    fs::path out;
    fs::path default_cover;
    fs::path stamps = "/usr/share/tuxpaint/stamps";
    fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "kavuni-sample: " << message << "\n";
    std::exit(1);
}

// The stamp centred on white in a square of `side`, alpha flattened.
cv::Mat word_picture(const fs::path& png, int side) {
    cv::Mat src = cv::imread(png.string(), cv::IMREAD_UNCHANGED);
    if (src.empty()) {
        fail("cannot read " + png.string());
    }
    if (src.depth() != CV_8U) {
        src.convertTo(src, CV_8U, 1 / 256.0);
    }
    if (src.channels() == 3) {
        cv::cvtColor(src, src, cv::COLOR_BGR2BGRA);
    } else if (src.channels() == 1) {
        cv::cvtColor(src, src, cv::COLOR_GRAY2BGRA);
    }
    int inner = side * 9 / 10;
    double scale = std::min(double(inner) / src.cols, double(inner) / src.rows);
    cv::Mat scaled;
    cv::resize(src, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    cv::Mat out(side, side, CV_8UC3, cv::Scalar(255, 255, 255));
    int x0 = (side - scaled.cols) / 2, y0 = (side - scaled.rows) / 2;
    for (int y = 0; y < scaled.rows; ++y) {
        for (int x = 0; x < scaled.cols; ++x) {
            auto p = scaled.at<cv::Vec4b>(y, x);
            float a = p[3] / 255.f;
            auto& q = out.at<cv::Vec3b>(y0 + y, x0 + x);
            for (int c = 0; c < 3; ++c) {
                q[c] = cv::saturate_cast<uchar>(p[c] * a + 255 * (1 - a));
            }
        }
    }
    return out;
}

void write_png(const fs::path& file, const cv::Mat& img) {
    if (!cv::imwrite(file.string(), img)) {
        fail("cannot write " + file.string());
    }
}

// Runs a program without a shell; true when it exits with 0.
bool run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) {
            _exit(127);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The spoken form: espeak-ng reads the written word, lame makes the MP3 the app plays.
void make_sound(const std::string& text, const fs::path& mp3) {
    fs::path wav = mp3;
    wav.replace_extension(".wav");
    if (!run({"espeak-ng", "-v", "en-us", "-s", "120", "-w", wav.string(), text})) {
        fail("espeak-ng failed for " + text);
    }
    if (!run({"lame", "--quiet", "-b", "48", wav.string(), mp3.string()})) {
        fail("lame failed for " + wav.string());
    }
    fs::remove(wav);
}

void text_at(cv::Ptr<cv::freetype::FreeType2>& ft, cv::Mat& img, const std::string& text, int cx, int y,
             int height, cv::Scalar colour) {
    int base = 0;
    cv::Size size = ft->getTextSize(text, height, -1, &base);
    ft->putText(img, text, cv::Point(cx - size.width / 2, y), height, colour, -1, cv::LINE_AA, false);
}

struct Word {
    std::string id, unit, kv, en, picture, sound, target;
};

cv::Mat compose_page(cv::Ptr<cv::freetype::FreeType2>& ft, const SampleUnit& unit, int position,
                     const std::vector<Word>& words, const std::vector<cv::Mat>& pictures) {
    cv::Mat page(kPageH, kPageW, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar red(35, 31, 167), dark(40, 40, 40);
    text_at(ft, page, std::to_string(position) + ". " + unit.kv_name, kPageW / 2, 140, 110, red);
    text_at(ft, page, unit.eng_name, kPageW / 2, 290, 70, dark);
    text_at(ft, page, kInventedMark, kPageW / 2, 380, 44, dark);
    const int top = 450, cell_w = kPageW / kColumns, cell_h = (kPageH - top - 80) / kRows;
    for (size_t i = 0; i < words.size(); ++i) {
        int col = int(i) % kColumns, row = int(i) / kColumns;
        int cx = col * cell_w + cell_w / 2;
        int y = top + row * cell_h;
        pictures[i].copyTo(page(cv::Rect(cx - kPictureSide / 2, y, kPictureSide, kPictureSide)));
        text_at(ft, page, words[i].kv, cx, y + kPictureSide + 20, 64, red);
        text_at(ft, page, words[i].en, cx, y + kPictureSide + 100, 48, dark);
    }
    return page;
}

cv::Mat compose_cover(cv::Ptr<cv::freetype::FreeType2>& ft, const std::vector<cv::Mat>& pictures, bool info) {
    const int w = 900, h = 1350;
    cv::Mat img(h, w, CV_8UC3, info ? cv::Scalar(240, 240, 240) : cv::Scalar(35, 31, 167));
    cv::Scalar ink = info ? cv::Scalar(35, 31, 167) : cv::Scalar(255, 255, 255);
    text_at(ft, img, "Kavuni", w / 2, 80, 110, ink);
    text_at(ft, img, info ? "How to use this book" : "Sample book", w / 2, 230, 60, ink);
    for (int i = 0; i < 4 && i < int(pictures.size()); ++i) {
        cv::Mat small;
        cv::resize(pictures[size_t(i) * 7 % pictures.size()], small, cv::Size(360, 360), 0, 0,
                   cv::INTER_AREA);
        small.copyTo(img(cv::Rect(60 + (i % 2) * 420, 400 + (i / 2) * 420, 360, 360)));
    }
    text_at(ft, img, info ? "Point the camera at a page, then tap a word" : kInventedMark, w / 2, 1260, 36,
            ink);
    return img;
}

[[noreturn]] void usage() {
    std::cerr << "usage: kavuni-sample --out DIR [--stamps DIR] [--font FILE]\n";
    std::exit(2);
}

// A build step's tool: no --help; every option takes the argument after it as its value.
Args parse(int argc, char** argv) {
    Args a;
    CLI::App cli{"", "kavuni-sample"};
    cli.set_help_flag();
    cli.allow_extras();
    cli.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string out, stamps, default_cover, font;
    cli.add_option("--out", out);
    cli.add_option("--stamps", stamps);
    cli.add_option("--default-cover", default_cover);
    cli.add_option("--font", font);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        usage();  // an option without its value
    }
    if (const auto& extra = cli.remaining(); !extra.empty()) {
        if (extra.front() == argv[argc - 1]) {
            usage();  // the last word lacks the value after it
        }
        std::cerr << "kavuni-sample: unknown option " << extra.front() << "\n";
        std::exit(2);
    }
    a.out = out;
    a.default_cover = default_cover;
    if (cli.count("--stamps")) {
        a.stamps = stamps;
    }
    if (cli.count("--font")) {
        a.font = font;
    }
    if (a.out.empty() && a.default_cover.empty()) {
        usage();
    }
    return a;
}

// The cover the app shows for a book without one of its own.
void write_default_cover(const Args& a) {
    auto ft = cv::freetype::createFreeType2();
    ft->loadFontData(a.font.string(), 0);
    cv::Mat cover(600, 400, CV_8UC3, cv::Scalar(35, 31, 167));
    text_at(ft, cover, "Kavuni", 200, 250, 70, cv::Scalar(255, 255, 255));
    text_at(ft, cover, "Books", 200, 340, 50, cv::Scalar(255, 255, 255));
    fs::create_directories(a.default_cover.parent_path());
    write_png(a.default_cover, cover);
}

}  // namespace

int main(int argc, char** argv) {
    Args a = parse(argc, argv);
    if (!a.default_cover.empty()) {
        write_default_cover(a);
        return 0;
    }
    fs::create_directories(a.out / "pictures");
    fs::create_directories(a.out / "sounds");
    fs::create_directories(a.out / "pages");
    auto ft = cv::freetype::createFreeType2();
    ft->loadFontData(a.font.string(), 0);

    json units = json::array();
    std::vector<cv::Mat> all_pictures;
    std::vector<std::future<void>> sounds;
    int word_id = 0;
    for (size_t u = 0; u < kUnits.size(); ++u) {
        const SampleUnit& unit = kUnits[u];
        int position = int(u) + 1;
        std::vector<Word> words;
        std::vector<cv::Mat> pictures;
        json unit_words = json::array();
        for (const auto& sw : unit.words) {
            Word w;
            w.id = std::to_string(++word_id);
            w.unit = std::to_string(position);
            w.kv = sw.kv;
            w.en = sw.en;
            w.picture = "pictures/" + w.en + ".png";
            w.sound = "sounds/" + w.en + ".mp3";
            // Four parts: a word target never reads as a page of some unit.
            w.target = "word_" + w.unit + "_" + w.id + "_" + w.en;
            cv::Mat pic = word_picture(a.stamps / (std::string(sw.stamp) + ".png"), kPictureSide);
            write_png(a.out / w.picture, pic);
            pictures.push_back(pic);
            sounds.push_back(std::async(std::launch::async, make_sound, w.kv, a.out / w.sound));
            unit_words.push_back({{"id", w.id},
                                  {"kv", w.kv},
                                  {"en", w.en},
                                  {"picture", w.picture},
                                  {"sound", w.sound},
                                  {"target", w.target},
                                  {"target_picture", w.picture},
                                  {"target_width_mm", kPictureSide * 25.4 / kDpi},
                                  {"ar_only", "0"},
                                  {"version", 1}});
            words.push_back(std::move(w));
        }
        std::string page = "pages/page_" + std::to_string(position) + ".png";
        write_png(a.out / page, compose_page(ft, unit, position, words, pictures));
        all_pictures.insert(all_pictures.end(), pictures.begin(), pictures.end());
        units.push_back({{"id", std::to_string(position)},
                         {"num", std::to_string(position)},
                         {"kv_name", unit.kv_name},
                         // The screens show a unit's English name with its words: the mark goes there.
                         {"eng_name", std::string(unit.eng_name) + " (invented)"},
                         {"version", 1},
                         {"pages", json::array({{{"picture", page}, {"width_mm", kPageWidthMm}}})},
                         {"words", unit_words}});
    }
    write_png(a.out / "cover.png", compose_cover(ft, all_pictures, false));
    write_png(a.out / "info.png", compose_cover(ft, all_pictures, true));
    for (auto& s : sounds) {
        s.get();
    }
    json manifest = {{"books", json::array({{{"id", "1"},
                                             {"name", "Kavuni sample book (invented words)"},
                                             {"api", "sample"},
                                             {"version", "1"},
                                             {"cover", "cover.png"},
                                             {"info", "info.png"},
                                             {"sample", true},
                                             {"invented_words", true},
                                             {"units", units}}})}};
    std::ofstream(a.out / "manifest.json") << manifest.dump(2) << "\n";
    return 0;
}

/*
 * Turns a word's stored addresses into files in its book's folder, measures and fits pictures,
 * dresses icons and buttons, and loads word sounds. Both address functions go through
 * book_file_path, which raises on a name that is not a safe file name. picture_size reads the
 * dimensions from the file's header bytes, trying PNG and then JPEG, without decoding the picture.
 * WordSoundPlayer reads each file in a worker job and uses m_newest to discard the results of
 * earlier taps.
 */
#include "app/study/studyMedia.h"

#include <charconv>
#include <stdexcept>

#include "app/store/storage.h"
#include "engine/files.h"
#include "engine/log.h"
#include "engine/url.h"
#include "engine/worker.h"

namespace study {

std::optional<std::int32_t> parse_unit_index(const Text& id) {
    if (!id || id->empty()) {
        return std::nullopt;
    }
    const char* first = id->data();
    const char* last = first + id->size();
    // from_chars accepts a minus but not a plus, so a plus is stepped over: "+3" gives 3.
    if (*first == '+') {
        ++first;
    }
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be used and the value must fit 32 bits: "3a" stops early, "2147483648"
    // is out of range, and both give nothing.
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return value;
}

namespace {

// The file of a download address inside a book's folder.
std::string book_file_path(const std::string& address, const Text& bookId) {
    std::string name = fileNameExtractor::GetFileName(address);
    if (!store::is_safe_file_name(name)) {
        throw std::invalid_argument("no file name in \"" + address + "\"");
    }
    return store::book_folder_path(bookId) + "/" + name;
}

}  // namespace

std::string word_sound_url(const std::string& soundFile, const std::string& bookId) {
    if (soundFile.empty()) {
        return "";
    }
    return engine::file_url(book_file_path(soundFile, bookId));
}

std::optional<std::string> word_picture_path(const words& word) {
    if (!word.img || word.img->empty()) {
        return std::nullopt;
    }
    // A picture that cannot be named counts as no picture, whereas word_sound_url lets the same
    // exception reach its caller.
    try {
        return book_file_path(*word.img, word.booksId);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

namespace {

// Reads up to four bytes, highest first: 0x01 0x02 gives 258. The caller must have checked that
// they lie inside b.
std::uint32_t big_endian(const engine::Bytes& b, size_t at, size_t bytes) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) {
        v = (v << 8) | b[at + i];
    }
    return v;
}

std::optional<PictureSize> png_size(const engine::Bytes& b) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The width ends at byte 19 and the height at byte 23, so 24 bytes cover every read below.
    if (b.size() < 24 || !std::equal(std::begin(signature), std::end(signature), b.begin()) ||
        big_endian(b, 12, 4) != 0x49484452 /* IHDR */) {
        return std::nullopt;
    }
    return PictureSize{static_cast<int>(big_endian(b, 16, 4)), static_cast<int>(big_endian(b, 20, 4))};
}

std::optional<PictureSize> jpeg_size(const engine::Bytes& b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) {
        return std::nullopt;
    }
    size_t at = 2;
    // Keeps the reads in bounds: the furthest one, the low byte of a frame's width, is at + 8.
    while (at + 9 < b.size()) {
        if (b[at] != 0xFF) {
            return std::nullopt;
        }
        std::uint8_t marker = b[at + 1];
        std::uint32_t length = big_endian(b, at + 2, 2);
        // C0 to CF announce a frame with its size, except C4 (Huffman tables), C8 (reserved) and
        // CC (arithmetic coding settings).
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            return PictureSize{static_cast<int>(big_endian(b, at + 7, 2)),
                               static_cast<int>(big_endian(b, at + 5, 2))};
        }
        // The length counts its own two bytes but not the two of the marker: a segment at 2 with
        // length 16 is followed by one at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PictureSize> picture_size(const std::string& path) {
    auto bytes = engine::read_file(path);
    if (!bytes) {
        return std::nullopt;
    }
    auto size = png_size(*bytes);
    if (!size) {
        size = jpeg_size(*bytes);
    }
    // A PNG side too large for an int turns negative in the cast and is refused here with the zero
    // ones.
    if (!size || size->width <= 0 || size->height <= 0) {
        return std::nullopt;
    }
    return size;
}

engine::Vec2 fit_picture(engine::Vec2 frame, PictureSize picture) {
    const float w = static_cast<float>(picture.width);
    const float h = static_cast<float>(picture.height);
    // In a frame of 300 by 200, a picture of 100 by 200 becomes 100 by 200 and one of 400 by 200
    // becomes 300 by 150. Both sides must be above zero, as picture_size ensures, since one of
    // them is the divisor.
    if (h > w) {
        return {frame.y * w / h, frame.y};
    }
    return {frame.x, frame.x * h / w};
}

void show_icon(engine::Element& target, const engine::Element& source) {
    // Only what the source has is copied, and its tint or colour comes along, so tint_icon has to
    // be called after this.
    if (source.picture) {
        target.picture = source.picture;
    }
    if (source.label) {
        target.label = source.label;
    }
}

void tint_icon(engine::Element& icon, engine::Color color) {
    if (icon.picture) {
        icon.picture->tint = color;
    }
    if (icon.label) {
        icon.label->color = color;
    }
}

void bind(engine::Element& button, std::function<void()> on_tap) {
    button.button = engine::Button{std::move(on_tap)};
}

float preferred_height(const engine::Element& label) {
    return label.label ? label.label->preferred_height : 0;
}

void WordSoundPlayer::stop() {
    m_playing.clear();
}

engine::Task WordSoundPlayer::play(std::string soundPath) {
    // Each tap keeps its own number across the wait below, to compare with m_newest when its file
    // has been read.
    const std::uint64_t tap = ++m_newest;
    stop();
    auto fail = [&](const std::string& why) { engine::log::write("Exception on Sound Play : " + why); };
    auto path = engine::file_url_path(soundPath);
    if (!path) {
        fail("not a sound file: \"" + soundPath + "\"");
        co_return;
    }
    // A named job: GCC 12 destroys a by-value lambda twice when it is a temporary of the
    // co_await expression itself.
    auto reading = engine::run_job([p = *path] { return engine::read_file(p); });
    // The task sleeps here while other taps may run. It uses the player's members afterwards, so
    // the player must outlive it.
    std::optional<engine::Bytes> clip = co_await reading;
    if (!clip || clip->empty()) {
        fail("cannot read " + soundPath);
        co_return;
    }
    // If tap 2 comes while tap 1 is still reading, m_newest is 2 when tap 1 resumes, and tap 1
    // ends without touching m_playing.
    if (tap != m_newest) {
        co_return;  // a later tap's clip replaces this one
    }
    m_playing = soundPath;
    engine::log::write("audio: play " + soundPath);
}

}  // namespace study

/*
 * Holds small helpers for screens: reading unit ids, finding a word's files in its book's folder,
 * and setting up icons, buttons, scroll handles and screen changes. They keep no state of their
 * own; they change the elements handed to them, and leave_for also clears a flag shared through
 * vellixConstants. The two address functions share book_file_path, whose exception word_sound_url
 * passes on and word_picture_path turns into nothing.
 */
#include "app/study/study_media.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "app/core/vellixConstants.h"
#include "app/store/storage.h"
#include "engine/engine.h"

namespace study {

std::optional<std::int32_t> parse_unit_index(const Text& id) {
    if (!id || id->empty()) {
        return std::nullopt;
    }
    const char* first = id->data();
    const char* last = first + id->size();
    if (*first == '+') {
        ++first;
    }
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    // Text left over, as in "3a", or a value beyond 32 bits gives nothing rather than a partial
    // number.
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
    return "file://" + book_file_path(soundFile, bookId);
}

std::optional<std::string> word_picture_path(const words& word) {
    if (!word.img || word.img->empty()) {
        return std::nullopt;
    }
    try {
        return book_file_path(*word.img, word.booksId);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

void show_icon(engine::Element& target, const engine::Element& source) {
    // Parts the source lacks stay as they were on the target. A copied part brings its own tint,
    // so tint afterwards.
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

void follow_scroll(engine::Element& handle, const engine::Element& view) {
    // The handle keeps clear of the list's ends and never shrinks below a thumb's width.
    constexpr float kMargin = 12;
    constexpr float kMinHandle = 60;
    const float range = engine::Engine::max_scroll(view);
    handle.active = range > 0;
    // Leaving here also keeps the division by range below from meeting a zero.
    if (range <= 0) {
        return;
    }
    const float track = view.size.y - 2 * kMargin;
    // The handle takes the share of the track that the view has of the whole list. A view 424 high
    // with a range of 424 has a track of 400 and a handle of 200; at offset 212 the handle sits 12
    // + 200 * 212 / 424 = 112 below the view's top.
    handle.size.y = std::max(kMinHandle, track * view.size.y / (view.size.y + range));
    handle.position.y = view.position.y + kMargin + (track - handle.size.y) * view.scroll->offset / range;
}

void leave_for(const std::string& screen) {
    // Cleared before the screen is opened, so whatever the opening runs already finds it false.
    vellixConstants::isFromCameraScene = false;
    engine::Engine::current().open_screen(screen);
}

void bind(engine::Element& button, std::function<void()> on_tap) {
    button.button = engine::Button{std::move(on_tap)};
}

}  // namespace study

/*
 * Turns a camera spec into a source plus a text saying what was picked or why nothing was. An
 * empty spec tries the first webcam, then falls back to the "virtual" branch by calling the
 * function again. That branch films page pictures read from the selected book's databases, and any
 * other spec goes to the AR engine's parser.
 */
#include "app/camera/cameraSource.h"

#include <filesystem>

#include "app/core/vellixConstants.h"
#include "app/store/DataService.h"
#include "app/store/storage.h"
#include "ar/database.h"

namespace camera {

namespace {

// Pages at a reading distance, in two rows when there are many, so a few fill the frame.
constexpr int kPagesPerRow = 2;

// The page pictures of the selected book, as its page target databases keep them.
std::vector<ar::VirtualCamera::Picture> book_pages() {
    std::vector<ar::VirtualCamera::Picture> pages;
    const auto& book = *vellixConstants::SELECTED_BOOK;
    if (!book.recog)
        return pages;
    DataService ds(vellixConstants::DATABASE_AR);
    auto count = ds.getAllUnits(book.id).size();
    // Databases are numbered from 1 by position, not by unit id: three units give the suffixes _1,
    // _2 and _3.
    for (std::size_t k = 1; k <= count; ++k) {
        std::string base = fileNameExtractor::GetFileName(*book.recog + "_" + std::to_string(k));
        auto loaded = ar::load_database(store::root() + "/" + base + ".xml");
        // One database that fails to load costs only its own pages.
        if (!loaded.database)
            continue;
        for (const auto& t : loaded.database->targets)
            pages.push_back({t->name, t->reference, t->width_mm});
    }
    return pages;
}

}  // namespace

CameraChoice choose_camera(const std::string& spec) {
    if (spec.empty()) {
        std::error_code ec;
        if (std::filesystem::exists("/dev/video0", ec)) {
            auto webcam = std::make_unique<ar::WebcamSource>("0");
            // A device that exists but does not open falls through to the virtual camera.
            if (webcam->open())
                return {std::move(webcam), "webcam:0 (the first webcam)"};
        }
        auto virtual_camera = choose_camera("virtual");
        virtual_camera.description += " (no webcam found)";
        return virtual_camera;
    }
    if (spec == "virtual") {
        auto pages = book_pages();
        if (pages.empty())
            return {nullptr, "virtual: the selected book has no printed pages here"};
        ar::VirtualCamera::Options o;
        o.per_row = kPagesPerRow;
        return {std::make_unique<ar::VirtualCamera>(std::move(pages), o),
                "virtual (the selected book's pages)"};
    }
    auto parsed = ar::parse_camera_spec(spec);
    if (!parsed.source)
        return {nullptr, parsed.error};
    // Read before the move below, which leaves parsed.source empty.
    std::string what = parsed.source->describe();
    return {std::move(parsed.source), what};
}

}  // namespace camera

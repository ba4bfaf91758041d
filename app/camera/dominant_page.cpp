#include "app/camera/dominant_page.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/camera/unit_number.h"

namespace camera {

namespace {

double area_in_frame(const ar::TrackingComponent& t) {
    const auto& c = t.corners();
    double a = 0;
    for (std::size_t i = 0; i < 4; ++i)
        a += double(c[i].x) * c[(i + 1) % 4].y - double(c[(i + 1) % 4].x) * c[i].y;
    return std::abs(a) / 2;
}

// The largest found page, and whether it is alone in view (no page of another unit); none when
// a page of another unit is not clearly smaller.
std::pair<PageTrackableEventHandler*, bool> clearly_largest(const PageHandlers& pages) {
    PageTrackableEventHandler* best = nullptr;
    double best_area = 0;
    for (const auto& h : pages)
        if (h->found() && area_in_frame(h->target()) > best_area)
            best = h.get(), best_area = area_in_frame(h->target());
    bool alone = true;
    if (best) {
        const auto unit = unit_id_of(*best);
        for (const auto& h : pages)
            if (h.get() != best && h->found() && unit_id_of(*h) != unit) {
                alone = false;
                if (best_area < DominantPage::kClearlyDominant * area_in_frame(h->target()))
                    best = nullptr;
            }
    }
    return {best, alone};
}

}  // namespace

std::optional<std::string> unit_id_of(const PageTrackableEventHandler& page) {
    try {
        if (auto n = unit_number_of(page.target().target_name()))
            return std::to_string(*n);
    } catch (const std::exception&) {
        // a name without a unit is logged by the handler when it is found
    }
    return std::nullopt;
}

bool another_unit_in_view(const PageHandlers& pages, const PageTrackableEventHandler& page,
                          const std::optional<std::string>& selected) {
    if (!selected || unit_id_of(page) == selected)
        return false;
    for (const auto& h : pages)
        if (h.get() != &page && h->found() && unit_id_of(*h) == selected)
            return true;
    return false;
}

PageTrackableEventHandler* DominantPage::follow(const PageHandlers& pages, double now,
                                                const std::optional<std::string>& selected,
                                                const std::vector<std::shared_ptr<units>>& book_units) {
    auto [best, alone] = clearly_largest(pages);
    if (best != m_dominant) {
        m_dominant = best;
        m_since_s = now;
    }
    // A page left alone in view (the other one gone) decides at once, as when it is found alone.
    if (!m_dominant || (!alone && now - m_since_s < kDominantFor_s))
        return nullptr;
    const auto unit = unit_id_of(*m_dominant);
    if (unit && unit != selected &&
        std::any_of(book_units.begin(), book_units.end(), [&](auto& u) { return u->id == unit; }))
        return m_dominant;
    return nullptr;
}

void UnitHold::hold(const std::vector<std::string>& pages) {
    m_pages = {pages.begin(), pages.end()};
}

bool UnitHold::found(const std::string& page) {
    if (m_pages.contains(page))
        return false;
    m_pages.clear();
    return true;
}

CarriedHold& carried_hold() {
    static CarriedHold hold;
    return hold;
}

}  // namespace camera

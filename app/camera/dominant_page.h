#pragma once
// Which page in view names the unit when pages of different units are in view at once: only one
// that has clearly covered more of the frame than every page of another unit, for a moment, so
// that two pages side by side do not flip the unit back and forth. A page alone in view decides
// at once. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/camera/PageTrackableEventHandler.h"
#include "app/core/records.h"

namespace camera {

using PageHandlers = std::vector<std::unique_ptr<PageTrackableEventHandler>>;

// The unit id that a page's target name holds, if it holds one.
std::optional<std::string> unit_id_of(const PageTrackableEventHandler& page);

// Some other found page belongs to the selected unit while `page` does not.
bool another_unit_in_view(const PageHandlers& pages, const PageTrackableEventHandler& page,
                          const std::optional<std::string>& selected);

class DominantPage {
public:
    // Two pages of different units in view: the unit changes only to a page that has covered
    // this many times the area of every page of another unit, for this long.
    static constexpr double kClearlyDominant = 1.5;
    static constexpr double kDominantFor_s = 0.3;

    // The page whose unit should now be selected, once a frame: none while no page is clearly
    // dominant long enough, or when the dominant page's unit is the selected one or not a unit
    // of the book.
    PageTrackableEventHandler* follow(const PageHandlers& pages, double now,
                                      const std::optional<std::string>& selected,
                                      const std::vector<std::shared_ptr<units>>& book_units);

private:
    PageTrackableEventHandler* m_dominant = nullptr;  // the clearly largest page in view
    double m_since_s = 0;
};

}  // namespace camera

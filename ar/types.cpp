#include "ar/types.h"

namespace ar {

std::string_view to_string(Status status) {
    switch (status) {
        case Status::NoPose:
            return "NO_POSE";
        case Status::Limited:
            return "LIMITED";
        case Status::Detected:
            return "DETECTED";
        case Status::Tracked:
            return "TRACKED";
        case Status::ExtendedTracked:
            return "EXTENDED_TRACKED";
    }
    return "UNKNOWN";
}

std::string_view to_string(StatusDetail detail) {
    switch (detail) {
        case StatusDetail::None:
            return "NONE";
        case StatusDetail::Steady:
            return "STEADY";
        case StatusDetail::FastMotion:
            return "FAST_MOTION";
        case StatusDetail::FewFeatures:
            return "FEW_FEATURES";
        case StatusDetail::PartlyVisible:
            return "PARTLY_VISIBLE";
    }
    return "UNKNOWN";
}

}  // namespace ar

/*
 * Applies a parsed fault to a reply in one of two ways: status and body faults supply the answer
 * themselves, while stall, drop and truncate keep the answer already there and cut its sending
 * short. A delay changes nothing here; waiting is left to the caller.
 */
#include "tools/content/fault_reply.h"

#include <fstream>
#include <sstream>
#include <string>

namespace content {

using Kind = FaultSpec::Kind;

bool answers_in_place(const FaultSpec& fault) {
    return fault.kind == Kind::Status || fault.kind == Kind::Body;
}

void answer_in_place(const FaultSpec& fault, http_core::Reply& reply) {
    if (fault.kind == Kind::Status) {
        reply.status = static_cast<int>(fault.value);
        reply.body = http_core::Body("error " + std::to_string(fault.value) + "\n");
    } else if (fault.kind == Kind::Body) {
        // Opened anew for each answer, so an edit to the file shows in the next one.
        std::ifstream in(fault.file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        reply.status = 200;
        reply.body = http_core::Body(bytes.str());
    }
}

bool shapes_body(const FaultSpec& fault) {
    return fault.kind == Kind::Stall || fault.kind == Kind::Drop || fault.kind == Kind::Truncate;
}

void shape_body(const FaultSpec& fault, http_core::Reply& reply, std::chrono::milliseconds stall_bound) {
    if (!shapes_body(fault)) {
        return;
    }
    // For a 100-byte body, truncate:10 sets `sent` to 10 and leaves `length` as it was.
    reply.sent = static_cast<std::uint64_t>(fault.value);
    reply.close = true;
    if (fault.kind == Kind::Stall) {
        reply.ending = http_core::Reply::Ending::Stall;
        reply.stall_bound = stall_bound;
    } else {
        // A drop tells no length, so the cut is visible only as a missing last chunk.
        reply.ending = http_core::Reply::Ending::Close;
        reply.length = fault.kind == Kind::Drop ? http_core::Reply::Length::Unknown : reply.length;
    }
}

}  // namespace content

#pragma once
// How a fault of the shared vocabulary (fault.h) shapes a reply of the HTTP core, written once
// so that the content server and the tests' server give each fault the same meaning.
#include <chrono>

#include "tools/content/fault.h"
#include "tools/content/http_core.h"

namespace content {

// Status and Body faults answer in place of the request's own answer: status N with a short
// text, or 200 with the file's bytes. The reply's other headers stay the caller's.
bool answers_in_place(const FaultSpec& fault);
void answer_in_place(const FaultSpec& fault, http_core::Reply& reply);

// Stall, Drop and Truncate faults cut the body of an answer that is otherwise normal; a stall
// waits at most `stall_bound` for the client to give up.
bool shapes_body(const FaultSpec& fault);
void shape_body(const FaultSpec& fault, http_core::Reply& reply,
                std::chrono::milliseconds stall_bound = http_core::forever);

}  // namespace content

#pragma once
// The one fault vocabulary of the test servers: the development content server's --fault and
// the tests' own server (testing/http_server.h) read the same specs and give them the same
// meaning, so a fault written for one reads the same in the other.
//
//   status:N        answer with status N (100..599) and a short text body
//   delay:MS        wait MS milliseconds (at most kLongestDelay), then answer normally
//   stall:BYTES     announce the whole length, send BYTES of the body, then nothing until the
//                   client gives up (or the server stops)
//   drop:BYTES      send BYTES of the body without a length, then close the connection
//   truncate:BYTES  announce the whole length, send BYTES of the body, then close
//   body:FILE       answer 200 with the contents of FILE (an HTML error page, say)
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace content {

// A delay beyond this is a typing error, not a test: it would outlast every client's bound.
inline constexpr std::chrono::milliseconds kLongestDelay{10 * 60 * 1000};
// A body file larger than this is a wrong file: faults stand in for error pages.
inline constexpr std::uintmax_t kLongestFaultBody = std::uintmax_t{64} << 20;

struct FaultSpec {
    enum class Kind { Status, Delay, Stall, Drop, Truncate, Body };
    Kind kind = Kind::Status;
    long value = 0;    // the status, the milliseconds or the bytes
    std::string file;  // Body: a regular file of at most kLongestFaultBody bytes
};

// "KIND:VALUE" as above. A failure names the reason when it does not parse: an unknown kind, a
// value that is not all digits, out of its range, or a body file that is not there.
base::Result<FaultSpec> parse_fault_spec(std::string_view text);

}  // namespace content

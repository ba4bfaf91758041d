#pragma once
// Automation: a small line-based script that drives the whole app as a user would, for tests,
// demos and people without a mouse. One command per line; "#" starts a comment; an argument
// with spaces is written in double quotes. Parsing is pure and safe on any thread; the runner
// is a task of the frame loop, on the main thread.
//
//   wait-screen NAME [TIMEOUT_S]            until a screen of that name is open (default 30 s)
//   wait SECONDS
//   wait-text ELEMENT TEXT [TIMEOUT_S]      until an active element of that name shows TEXT
//   tap ELEMENT [N]                         the N-th active element of that name (1 by default)
//   hold ELEMENT SECONDS                    a finger on the first active element of that name,
//                                           lifted after SECONDS (0.5 s or more: a long press)
//   tap-at X Y                              a tap at screen pixels X, Y, as a finger's
//   hold-at X Y SECONDS                     a finger held there for SECONDS
//   tap-hotspot N                           a tap at the centre of the N-th spot the screens list
//                                           (the camera screen's visible hotspots)
//   hold-hotspot N SECONDS                  a finger held on that spot's centre for SECONDS
//   wait-hotspot N [TIMEOUT_S]              until the screens list N spots or more
//   type TEXT                               text typed into the focused text field (tap it first)
//   key NAME                                backspace, delete, left, right, home, end, enter, back
//   camera SPEC                             switch the camera screen's source
//   dump FILE                               the element trees and spots of the open screens, as JSON;
//                                           each element a tap reaches says "button": true
//   screenshot FILE                         a PNG of the frame (window and offscreen backends)
//   quit [CODE]
//
// A failed wait or a missing element ends the run: a message on stderr and exit code 1.
// Numbers are finite: seconds from 0 to 86400, element numbers from 1, exit codes 0 to 255,
// screen pixels from -100000 to 100000.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "engine/task.h"

namespace engine {

class Engine;

struct ScriptCommand {
    int line = 0;
    std::string verb;
    std::vector<std::string> args;
};

// The commands, or "line N: ..." when the text is not a valid script.
base::Result<std::vector<ScriptCommand>> parse_script(const std::string& text);

// What a script that runs out of commands without `quit` leaves behind: runs without a window
// end (with 0), since nobody could close them; a window stays open for the user.
enum class ScriptEnd { StayOpen, Quit };

// The script as a task of the engine (spawn it on engine.tasks()).
Task<> run_script(Engine& engine, std::vector<ScriptCommand> commands,
                  ScriptEnd at_end = ScriptEnd::StayOpen);

// The open screens' element trees as JSON text.
std::string dump_elements(const Engine& engine);

}  // namespace engine

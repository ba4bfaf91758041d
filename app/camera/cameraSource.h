#pragma once
// The camera of a visit, from the program's `--camera SPEC`: `webcam:N`, `video:PATH`,
// `folder:PATH`, `virtual:IMG[,IMG...]`, or `virtual` alone, which films the selected book's
// printed pages (the page pictures kept in its page target databases). Without a SPEC the first
// webcam is used when one opens, else `virtual`. Main thread.
#include <memory>
#include <string>

#include "ar/camera.h"

namespace camera {

struct CameraChoice {
    std::unique_ptr<ar::CameraSource> source;  // none when SPEC was refused or nothing can film
    std::string description;                   // what was chosen, or why nothing was
};

CameraChoice choose_camera(const std::string& spec);

}  // namespace camera

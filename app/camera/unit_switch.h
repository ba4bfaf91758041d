#pragma once
// What the unit switch of the camera screen reads from the content: where a unit's target
// databases lie and which sound each word target plays. The switch itself, two stages one frame
// apart, is cameraManager's (unit_switch.cpp): its state is the controller's. Main thread.
#include <map>
#include <string>

#include "app/core/records.h"

namespace camera {

struct WordSound {
    std::string sound;
    std::string folder;
    Text bookId, wordId;
};

// The words' sounds of `book` by target name; the last word of a target wins.
std::map<std::string, WordSound> word_sounds(const books& book);
// The file URL a tap on the word's hotspot plays, "" for a word without sound.
std::string sound_url(const WordSound& word);
// The ".xml" of the target database whose file name is that of `recog`, in the data folder.
std::string database_path(const std::string& recog);

}  // namespace camera

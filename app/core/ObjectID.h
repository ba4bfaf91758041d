#pragma once
// What a list row's button stands for: the row's book, unit or word, so that a tap knows what
// to act on. Plain data; a controller fills it when it builds a row and binds the button to it.
#include <memory>
#include <string>

#include "app/core/records.h"
#include "engine/element.h"

struct ObjectID {
    std::string objID;      // id of the row's book, unit or word
    std::string soundFile;  // the word's sound address
    std::string objBookId;  // the word's book id
    std::shared_ptr<words> objWordGlobal = std::make_shared<words>();
    engine::Element* currentObj = nullptr;  // the row element
};

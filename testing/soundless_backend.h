#pragma once
// A machine whose sound output could not be had: the null backend's screens with the stand-in
// SDL gives when its device fails.
#include <memory>
#include <string_view>

#include "engine/audio.h"
#include "engine/backend.h"
#include "engine/sdl/picture_codec.h"

namespace testkit {

struct SoundlessBackend final : engine::Backend {
    std::unique_ptr<engine::Backend> inner =
        engine::make_null_backend(engine::Trace::Off, engine::decode_image);
    float text_width(engine::Font f, float size, std::string_view text) override {
        return inner->text_width(f, size, text);
    }
    float line_height(engine::Font f, float size) override { return inner->line_height(f, size); }
    engine::PictureDecoder picture_decoder() override { return inner->picture_decoder(); }
    std::unique_ptr<engine::AudioDevice> make_audio_device() override {
        return std::make_unique<engine::RecordingAudio>("no audio device");
    }
};

}  // namespace testkit

/*
 * Writes what the screens show as lines of text, or nothing when the trace is off. Each render
 * walks the active elements and compares their labels with the texts remembered from earlier
 * frames, so an unchanged label is not printed again.
 */
#include <iostream>

#include "engine/backend.h"
#include "engine/engine.h"

namespace engine {

NullBackend::NullBackend(Trace trace, PictureDecoder decoder)
    : NullBackend(trace, std::cout, std::move(decoder)) {}
NullBackend::NullBackend(Trace trace, std::ostream& out, PictureDecoder decoder)
    : m_trace(trace), m_out(&out), m_decoder(std::move(decoder)) {}

namespace {
void walk(Element& e, const std::string& screen, std::map<std::string, std::string>& texts,
          std::ostream& out) {
    // Leaves the remembered texts alone, so an element that is hidden and comes back with the same
    // text prints nothing.
    if (!e.active_in_tree()) {
        return;
    }
    if (e.label) {
        auto key = screen + "/" + e.name;
        auto it = texts.find(key);
        if (it == texts.end() || it->second != e.label->text) {
            // An emptied label prints no line but is still remembered: "A", "", "A" prints "A"
            // twice.
            if (!e.label->text.empty()) {
                out << "text: " << e.name << ": " << e.label->text << '\n';
            }
            texts[key] = e.label->text;
        }
    }
    for (auto& c : e.children()) {
        walk(*c, screen, texts, out);
    }
}
}  // namespace

void NullBackend::render(Engine& engine) {
    if (m_trace == Trace::Off) {
        return;
    }
    for (Screen* s : engine.screens()) {
        // A name not seen before reads as false here, so its screen line is printed once.
        if (!m_screens[s->name()]) {
            m_screens[s->name()] = true;
            *m_out << "screen: " << s->name() << std::endl;
        }
        walk(s->root(), s->name(), m_texts, *m_out);
    }
    m_out->flush();
}

bool NullBackend::open_url(const std::string& url) {
    if (m_trace == Trace::On) {
        *m_out << "open url: " << url << std::endl;
    }
    return true;
}

std::unique_ptr<Backend> make_null_backend(Trace trace, PictureDecoder decoder) {
    return std::make_unique<NullBackend>(trace, std::move(decoder));
}

}  // namespace engine

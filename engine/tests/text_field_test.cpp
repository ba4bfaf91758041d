// Text fields: editing by letters (a letter with a combining accent is one), typed and pasted
// text cleaned to one line of valid UTF-8, and letters outside ASCII reaching a focused field
// through the engine's input stage, with the caret kept in view as the text grows.
#include "engine/text_field.h"

#include <gtest/gtest.h>

#include <fstream>
#include <variant>

#include "engine/engine.h"
#include "testing/temp_dir.h"

using namespace engine;

namespace {

// Letters of the orthographies the reading face is made for: vowels with acute, grave,
// circumflex, tilde and macron, the eng, open vowels, implosives, the glottal stop and the
// apostrophe-like modifier letter, and x with a combining caron (two code points, one letter).
constexpr const char* kLetters = "aáàâãā eéèêẽē iíìîĩī oóòôõō uúùûũū ŋ Ŋ ɛ Ɛ ɔ Ɔ ɓ ɗ ʔ ʼ ẍ x̌ ñ ç ü";

using Op = std::variant<std::string, Key>;
struct EditCase {
    std::string start;
    std::size_t caret;
    std::vector<Op> ops;
    std::string text;
    std::size_t caret_after;
};

}  // namespace

TEST(TextField, EditsLettersNotBytes) {
    const EditCase cases[] = {
        {"", 0, {std::string("ŋá")}, "ŋá", 4},
        {"ŋá", 4, {Key::Backspace}, "ŋ", 2},
        {"ŋá", 4, {Key::Left, Key::Backspace}, "á", 0},
        {"ŋá", 0, {Key::Delete}, "á", 0},
        {"x̌a", 3, {Key::Backspace}, "a", 0},  // x and its caron go together
        {"ax̌", 1, {Key::Right}, "ax̌", 4},
        {"ax̌", 4, {Key::Left}, "ax̌", 1},
        {"tamu", 2, {std::string("ʼ")}, "taʼmu", 4},
        {"ab", 1, {Key::Home, std::string("ɓ"), Key::End, std::string("ɗ")}, "ɓabɗ", 6},
        {"a", 0, {Key::Backspace, Key::Left}, "a", 0},  // nothing before the caret
        {"a", 1, {Key::Delete, Key::Right}, "a", 1},    // nothing after it
        {"🙂", 4, {Key::Backspace}, "", 0},           // four bytes, one letter
    };
    for (const auto& c : cases) {
        TextField f;
        f.caret = c.caret;
        std::string text = c.start;
        for (const Op& op : c.ops) {
            if (const auto* typed = std::get_if<std::string>(&op)) {
                text::insert(f, text, *typed);
            } else {
                bool changed = false;
                EXPECT_TRUE(text::edit(f, text, std::get<Key>(op), changed));
            }
        }
        EXPECT_EQ(text, c.text) << c.start;
        EXPECT_EQ(f.caret, c.caret_after) << c.start;
    }
}

TEST(TextField, TypedAndPastedTextBecomesOneLineOfValidUtf8) {
    struct Case {
        std::string typed, kept;
    };
    const Case cases[] = {
        {kLetters, kLetters},
        {"http://books.example\n", "http://books.example "},
        {"line one\r\nline two", "line one line two"},
        {"a\x07"
         "b\x7f"
         "c",
         "abc"},  // control characters
        {"a\xC0\xAF"
         "b",
         "ab"},  // an overlong slash
        {"a\xED\xA0\x80"
         "b",
         "ab"},  // a surrogate
        {"a\xF4\x90\x80\x80"
         "b",
         "ab"},            // past U+10FFFF
        {"\xE1\x80", ""},  // cut short
        {"\xC2\x85"
         "x",
         "x"},  // a C1 control
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::clean_line(c.typed), c.kept) << c.typed;
    }
    // A field's size bound cuts at a letter, never inside one or between a letter and its accent.
    TextField f;
    f.max_bytes = 4;
    std::string text;
    text::insert(f, text, "ax̌b");  // a (1) + x (1) + caron (2) would be 4 bytes, b does not fit
    EXPECT_EQ(text, "ax̌");
    f.max_bytes = 3;
    text = "";
    f.caret = 0;
    text::insert(f, text, "ax̌");
    EXPECT_EQ(text, "a");
}

namespace {

constexpr const char* kForm = R"({"name": "Form",
  "root": {"name": "Canvas", "size": [810, 1440], "children": [
    {"name": "address", "position": [100, 100], "size": [300, 60], "picture": {"tint": "#FFFFFF"},
     "label": {"font_size": 20}, "field": {"placeholder": "http://"}},
    {"name": "elsewhere", "position": [100, 400], "size": [300, 60], "button": {}}]}})";

struct FormView : ::testing::Test {
    testkit::TempDir tmp{"field"};
    ManualClock clock;
    Engine engine{clock, make_null_backend(), tmp.path()};
    Element* field = nullptr;
    int changes = 0;
    FormView() {
        std::ofstream(tmp.path() / "Form.json") << kForm;
        engine.open_screen("Form");
        engine.run_frames(2);
        field = engine.find_active("address")[0];
        field->field->on_change = [this] { ++changes; };
    }
    void input(const InputEvent& e) {
        engine.post_input(e);
        engine.run_frames(1);
    }
    const DrawCommand* caret() const {
        for (const auto& c : engine.draw_list().commands) {
            if (c.kind == DrawKind::Rect && c.rect.w == 3) {
                return &c;
            }
        }
        return nullptr;
    }
};

}  // namespace

TEST_F(FormView, LettersOutsideAsciiReachTheFocusedFieldThroughTheInputStage) {
    input(InputEvent::typed("ignored"));  // no field has the focus yet
    EXPECT_EQ(field->label->text, "");
    EXPECT_EQ(caret(), nullptr);

    input(InputEvent::tap({200, 130}));
    ASSERT_EQ(engine.focused_field(), field);
    ASSERT_NE(caret(), nullptr);
    // Each letter typed as a platform sends it (one event per key), then the whole set pasted.
    std::string_view letters = kLetters;
    for (std::size_t at = 0; at < letters.size(); at = text::next_letter(letters, at)) {
        input(InputEvent::typed(std::string(letters.substr(at, text::next_letter(letters, at) - at))));
    }
    EXPECT_EQ(field->label->text, kLetters);
    input(InputEvent::typed(std::string(" ") + kLetters));
    EXPECT_EQ(field->label->text, std::string(kLetters) + " " + kLetters);
    input(InputEvent::key_down(Key::Backspace));
    EXPECT_EQ(field->label->text,
              std::string(kLetters) + " " + std::string(letters.substr(0, letters.size() - 2)));
    EXPECT_TRUE(letters.ends_with("ü"));  // two bytes, one letter
    EXPECT_GT(changes, 40);

    // The text is far wider than the field: it scrolls so that the caret stays inside.
    const Rect box = field->screen_rect();
    EXPECT_GT(field->field->scroll, 0);
    const DrawCommand* c = caret();
    ASSERT_NE(c, nullptr);
    EXPECT_GE(c->rect.x, box.x);
    EXPECT_LE(c->rect.x + c->rect.w, box.x + box.w);
    input(InputEvent::key_down(Key::Home));
    EXPECT_EQ(field->field->scroll, 0);
    EXPECT_EQ(caret()->rect.x, box.x);

    // A tap elsewhere ends the focus: typing no longer reaches the field.
    const std::string before = field->label->text;
    input(InputEvent::tap({200, 430}));
    EXPECT_EQ(engine.focused_field(), nullptr);
    input(InputEvent::typed("x"));
    EXPECT_EQ(field->label->text, before);
}

TEST_F(FormView, EnterSubmitsAndAnEmptyFieldShowsItsPlaceholder) {
    int submits = 0;
    field->field->on_submit = [&] { ++submits; };
    auto placeholder_drawn = [&] {
        for (const auto& c : engine.draw_list().commands) {
            if (c.kind == DrawKind::Text && c.text == "http://") {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(placeholder_drawn());
    input(InputEvent::tap({200, 130}));
    input(InputEvent::typed("h"));
    EXPECT_FALSE(placeholder_drawn());
    input(InputEvent::key_down(Key::Enter));
    EXPECT_EQ(submits, 1);
    EXPECT_EQ(engine.focused_field(), nullptr);
}

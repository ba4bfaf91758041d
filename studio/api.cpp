// The studio's JSON API: books, units and words, people, publishing.
#include <functional>
#include <vector>

#include "studio/auth.h"
#include "studio/book_tree.h"
#include "studio/server_internal.h"

using nlohmann::json;

namespace studio::detail {
namespace {

// Texts longer than this are refused: a title or a word, never a document.
constexpr size_t kMaxText = 500;

// `Anyone` still means a known person: a Call carries one, with a role.
enum class Need { Anyone, Editor, Owner };

// One entry of the table that api_answer searches: method and path choose it, `need` is checked,
// then `run` gets the parsed id and body. The id is 0 when the path has no "{id}". The body is an
// object in every case, empty when the request had none, so a handler may call contains() and
// value() on it at once.
struct Route {
    const char* method;
    std::string path;  // "{id}" stands for a row's id
    Need need;
    std::function<http_core::Reply(Shared&, const Call&, std::int64_t id, const json& body)> run;
};

// An owner passes each check and an editor all but Need::Owner; another role gets no further than
// Need::Anyone.
bool allowed(Role role, Need need) {
    switch (need) {
        case Need::Anyone:
            return true;
        case Need::Editor:
            return role == Role::Owner || role == Role::Editor;
        case Need::Owner:
            return role == Role::Owner;
    }
    // A Need without a case above ends here, so a new level denies access until it is given its
    // rule.
    return false;
}

// The body's text fields that a table takes: strings, not too long, with no control characters
// (a word is letters and combining marks of any script, spaces and punctuation).
std::optional<std::string> refused_field(const json& body, const std::vector<const char*>& keys) {
    // Stops at the first bad field and returns its message; nullopt means the listed fields that
    // are present can be used. A missing key passes, so a caller that requires one tests for it
    // afterwards.
    for (const char* k : keys) {
        if (!body.contains(k)) {
            continue;
        }
        if (!body[k].is_string()) {
            return std::string(k) + " must be text";
        }
        const std::string t = body[k].get<std::string>();
        // The limit counts UTF-8 bytes, not letters: of three-byte letters, 166 fit (498 bytes)
        // and 167 do not (501).
        if (t.size() > kMaxText) {
            return std::string(k) + " is too long";
        }
        // The bytes must be read as unsigned: as signed char, those of a non-ASCII letter would be
        // negative, fall below 0x20 and be refused. Tab and newline are refused as well.
        for (unsigned char c : t) {
            if (c < 0x20 || c == 0x7f) {
                return std::string(k) + " holds a control character";
            }
        }
    }
    return std::nullopt;
}

// A conflict carries the row under "current", so the client can compare its edit with it without a
// second request. Missing leaves the switch for the final 404.
http_core::Reply saved_reply(const SaveResult& r) {
    switch (r.outcome) {
        case Saved::Done:
            return json_reply(200, r.row);
        case Saved::Conflict:
            return json_reply(409, {{"error", "someone else saved this first"}, {"current", r.row}});
        case Saved::Missing:
            break;
    }
    return error_reply(404, "no such item");
}

// The handlers in this file reach the shared store through here alone. The lock covers the whole
// of `f`, so a change and the row read back after it belong together. Slow work must stay outside,
// as the other handlers wait on this mutex.
template <class F>
http_core::Reply locked(Shared& s, F&& f) {
    std::lock_guard lock(s.mutex);
    return f(s.store);
}

// Answers with the new row as the store now holds it; no id means that nothing was added. Call it
// inside `locked`, so that no other handler can remove the row between its insert and this read.
http_core::Reply added(const std::optional<std::int64_t>& id, Store& store, const std::string& table) {
    if (!id) {
        return error_reply(404, "no such item");
    }
    return json_reply(201, *store.row(table, *id));
}

// The routes for one kind of row: save, delete, move.
void row_routes(std::vector<Route>& routes, const std::string& table, std::vector<const char*> fields) {
    // The handlers capture `table` and `fields` by value, since they run long after this
    // function's arguments are gone. The table name is fixed when the routes are built and never
    // comes from a request.
    const std::string base = "/studio/api/" + table + "/{id}";
    routes.push_back(
        {"PUT", base, Need::Editor, [table, fields](Shared& s, const Call&, std::int64_t id, const json& b) {
             if (auto bad = refused_field(b, fields)) {
                 return error_reply(400, *bad);
             }
             return locked(s, [&](Store& st) { return saved_reply(st.save(table, id, b)); });
         }});
    routes.push_back(
        {"DELETE", base, Need::Editor, [table](Shared& s, const Call&, std::int64_t id, const json&) {
             return locked(s, [&](Store& st) {
                 return st.remove(table, id) ? json_reply(200, {{"deleted", id}})
                                             : error_reply(404, "no such item");
             });
         }});
    routes.push_back({"POST", base + "/restore", Need::Editor,
                      [table](Shared& s, const Call&, std::int64_t id, const json&) {
                          return locked(s, [&](Store& st) {
                              return st.restore(table, id) ? json_reply(200, {{"restored", id}})
                                                           : error_reply(404, "nothing to restore");
                          });
                      }});
    if (table == "books") {
        return;
    }
    routes.push_back({"POST", base + "/move", Need::Editor,
                      [table](Shared& s, const Call&, std::int64_t id, const json& b) {
                          if (!b.contains("position") || !b["position"].is_number_integer()) {
                              return error_reply(400, "position must be a number");
                          }
                          return locked(s, [&](Store& st) {
                              return st.move(table, id, b["position"].get<int>())
                                         ? json_reply(200, {{"moved", id}})
                                         : error_reply(404, "no such item");
                          });
                      }});
}

void book_routes(std::vector<Route>& routes) {
    routes.push_back(
        {"GET", "/studio/api/books", Need::Anyone, [](Shared& s, const Call&, std::int64_t, const json&) {
             return locked(s, [](Store& st) { return json_reply(200, {{"books", st.books()}}); });
         }});
    routes.push_back(
        {"POST", "/studio/api/books", Need::Editor, [](Shared& s, const Call&, std::int64_t, const json& b) {
             if (auto bad = refused_field(b, {"title", "title_en", "language"})) {
                 return error_reply(400, *bad);
             }
             // Catches an empty title and a missing one, which refused_field lets through. value()
             // throws on a title that is not text, so the field check has to come first.
             if (b.value("title", std::string()).empty()) {
                 return error_reply(400, "a book needs a title");
             }
             return locked(s, [&](Store& st) { return json_reply(201, *st.book(st.add_book(b))); });
         }});
    routes.push_back({"GET", "/studio/api/books/{id}", Need::Anyone,
                      [](Shared& s, const Call&, std::int64_t id, const json&) {
                          return locked(s, [&](Store& st) {
                              auto b = st.book(id);
                              return b ? json_reply(200, *b) : error_reply(404, "no such book");
                          });
                      }});
    routes.push_back({"POST", "/studio/api/books/{id}/units", Need::Editor,
                      [](Shared& s, const Call&, std::int64_t id, const json& b) {
                          if (auto bad = refused_field(b, {"title", "title_en"})) {
                              return error_reply(400, *bad);
                          }
                          return locked(s, [&](Store& st) { return added(st.add_unit(id, b), st, "units"); });
                      }});
    routes.push_back({"POST", "/studio/api/units/{id}/words", Need::Editor,
                      [](Shared& s, const Call&, std::int64_t id, const json& b) {
                          if (auto bad = refused_field(b, {"kv", "en"})) {
                              return error_reply(400, *bad);
                          }
                          // Built from the two checked fields alone, so nothing else in the body
                          // reaches the store. A missing one becomes an empty string.
                          json fields = {{"kv", b.value("kv", "")}, {"en", b.value("en", "")}};
                          return locked(
                              s, [&](Store& st) { return added(st.add_word(id, fields), st, "words"); });
                      }});
    routes.push_back({"POST", "/studio/api/books/{id}/publish", Need::Editor,
                      [](Shared& s, const Call& c, std::int64_t id, const json&) {
                          wait_for_ratings(s, id);
                          // Its own connection: a publish takes seconds, and the others go on meanwhile.
                          Store own(s.data_dir);
                          // publish_book logs the outcome it returns, so here it is just turned
                          // into a reply.
                          auto done = publish_book(own, s.data_dir, id, c.person.name);
                          return done ? json_reply(200, {{"message", *done}})
                                      : error_reply(422, "the publish failed: " + done.error());
                      }});
    routes.push_back(
        {"GET", "/studio/api/publishes", Need::Anyone, [](Shared& s, const Call&, std::int64_t, const json&) {
             return locked(s, [](Store& st) { return json_reply(200, {{"publishes", st.publishes()}}); });
         }});
}

void people_routes(std::vector<Route>& routes) {
    routes.push_back(
        {"GET", "/studio/api/me", Need::Anyone, [](Shared&, const Call& c, std::int64_t, const json&) {
             return json_reply(200, {{"name", c.person.name}, {"role", role_name(c.person.role)}});
         }});
    routes.push_back(
        {"GET", "/studio/api/people", Need::Owner, [](Shared& s, const Call&, std::int64_t, const json&) {
             return locked(s, [](Store& st) { return json_reply(200, {{"people", st.people()}}); });
         }});
    routes.push_back(
        {"POST", "/studio/api/people", Need::Owner, [](Shared& s, const Call&, std::int64_t, const json& b) {
             const auto role = role_named(b.value("role", ""));
             const std::string name = b.value("name", ""), password = b.value("password", "");
             if (refused_field(b, {"name"}) || name.empty() || !role || password.size() < 8) {
                 return error_reply(400,
                                    "a person needs a name, a role (owner, editor or recorder) "
                                    "and a password of 8 or more characters");
             }
             // Hashed before the lock is taken: a hash costs a fraction of a second, and inside
             // the lock the other handlers would wait for it.
             const std::string hash = auth::hash_password(password);
             return locked(s, [&](Store& st) {
                 return st.add_person(name, *role, hash)
                            ? json_reply(201, {{"name", name}, {"role", role_name(*role)}})
                            : error_reply(409, "there is already a person of that name");
             });
         }});
}

// Built at the first call, which the language makes thread-safe, and never changed after, so
// requests may walk it without a lock.
const std::vector<Route>& routes() {
    static const std::vector<Route> all = [] {
        std::vector<Route> r;
        people_routes(r);
        book_routes(r);
        row_routes(r, "books", {"title", "title_en", "language"});
        row_routes(r, "units", {"title", "title_en"});
        row_routes(r, "words", {"kv", "en"});
        return r;
    }();
    return all;
}

}  // namespace

// Matches the text before and after "{id}" and reads the digits between. For
// "/studio/api/units/{id}/words" and "/studio/api/units/12/words", `at` is 18 and the tail has 6
// characters, so the middle is 26 - 18 - 6 = 2 characters long and `id` becomes 12. `id` is
// written only on a match with a pattern that has the mark.
bool path_matches(const std::string& pattern, const std::string& path, std::int64_t& id) {
    const std::string mark = "{id}";
    const size_t at = pattern.find(mark);
    if (at == std::string::npos) {
        return path == pattern;
    }
    const std::string tail = pattern.substr(at + mark.size());
    // The length test comes first: it leaves at least one character for the id and keeps the
    // subtractions below from wrapping around.
    if (path.size() <= at + tail.size() || path.compare(0, at, pattern, 0, at) != 0 ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    const std::string digits = path.substr(at, path.size() - at - tail.size());
    // Eighteen digits stay below the 64-bit limit of about 9.2e18, so stoll cannot overflow. The
    // digit test also keeps "/studio/api/books/7/units" from matching "/studio/api/books/{id}",
    // where the middle would be "7/units".
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    id = std::stoll(digits);
    return true;
}

std::optional<http_core::Reply> api_answer(Shared& shared, const Call& call) {
    // Takes come as sound files, not JSON, and anyone with a session records.
    if (auto r = takes_answer(shared, call)) {
        return r;
    }
    // Pictures come as their bytes, not as JSON.
    if (auto pictures = picture_answer(shared, call)) {
        return pictures;
    }
    bool path_known = false;
    for (const auto& route : routes()) {
        std::int64_t id = 0;
        if (!path_matches(route.path, call.path, id)) {
            continue;
        }
        path_known = true;
        // Routes can share a path: "/studio/api/books/{id}" is GET in one entry, PUT and DELETE in
        // others. A wrong method moves on to the next entry, and 405 is given only when none fits.
        if (call.request.method != route.method) {
            continue;
        }
        if (!allowed(call.person.role, route.need)) {
            return error_reply(403, "your role (" + role_name(call.person.role) + ") may not do this");
        }
        json body = json::object();
        if (!call.request.body.empty()) {
            // With exceptions off, bad JSON gives a discarded value, which is no object, so broken
            // text and a valid [1] both end in the 400.
            body = json::parse(call.request.body, nullptr, false);
            if (!body.is_object()) {
                return error_reply(400, "the body must be a JSON object");
            }
        }
        return route.run(shared, call, id, body);
    }
    if (path_known) {
        return error_reply(405, "not with this method");
    }
    // No route has this path; the caller decides what to answer.
    return std::nullopt;
}

}  // namespace studio::detail

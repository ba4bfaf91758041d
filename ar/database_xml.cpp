// The ".xml" half of a target database, read and written with pugixml. Two things stay ours:
// entities are decoded here, so that one XML does not define (pugixml would keep it as text)
// is refused; and values are escaped here, as the files have always been written (the four
// characters XML needs, nothing else), so a database written now has the same bytes as ever.
#include <pugixml.hpp>
#include <sstream>

#include "ar/database_format.h"

namespace ar {
namespace detail {
namespace {

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> xml_unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        static const std::pair<const char*, char> entities[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool known = false;
        for (auto [text, c] : entities) {
            if (s.compare(i, std::strlen(text), text) == 0) {
                out += c;
                i += std::strlen(text) - 1;
                known = true;
                break;
            }
        }
        if (!known)
            return std::nullopt;
    }
    return out;
}

std::optional<double> parse_double(const std::string* s) {
    if (!s || s->empty() || s->size() > 32)
        return std::nullopt;
    std::istringstream in(*s);
    in.imbue(std::locale::classic());
    double v;
    if (!(in >> v) || !in.eof() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// As parsed: values raw (no entity, line-end or white-space conversion), every kind of markup
// kept as a node so that it can be refused, and text at the top level too.
constexpr unsigned kParseOptions = pugi::parse_minimal | pugi::parse_fragment | pugi::parse_declaration |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype |
                                   pugi::parse_cdata;

// Appends the element and the elements inside it, in document order.
base::Result<void> flatten(const pugi::xml_node& node, std::vector<XmlElement>& out) {
    for (const pugi::xml_node& n : node.children()) {
        if (n.type() == pugi::node_declaration)
            continue;
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            return base::Error("text outside of a tag");
        if (n.type() != pugi::node_element)
            return base::Error("bad tag");
        XmlElement e;
        e.tag = n.name();
        for (const pugi::xml_attribute& a : n.attributes()) {
            auto value = xml_unescape(a.value());
            if (!value)
                return base::Error(std::string("bad entity in attribute ") + a.name());
            e.attributes.emplace_back(a.name(), *value);
        }
        out.push_back(std::move(e));
        if (out.size() > kMaxTargets + 1)
            return base::Error("too many elements");
        TRY(flatten(n, out));
    }
    return base::ok();
}

}  // namespace

base::Result<std::vector<XmlElement>> parse_xml(const std::string& text) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (!parsed)
        return base::Error(std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset));
    std::vector<XmlElement> elements;
    TRY(flatten(doc, elements));
    return elements;
}

std::optional<long long> parse_int(const std::string* s) {
    if (!s || s->empty() || s->size() > 18)
        return std::nullopt;
    long long v = 0;
    for (char c : *s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

namespace {

// The root's data file size and hash against the data itself.
base::Result<void> check_header(const XmlElement& root, const std::string& dat) {
    auto dat_size = parse_int(root.find("datSize"));
    if (!dat_size || std::uint64_t(*dat_size) != dat.size())
        return base::Error("data file size does not match the description");
    const std::string* hash = root.find("datHash");
    if (!hash || *hash != hash_text(dat))
        return base::Error("data file does not match the description (hash)");
    return base::ok();
}

base::Result<Described> described_target(const XmlElement& e, std::size_t i) {
    if (e.tag != "Target")
        return base::Error("description: unknown element <" + e.tag + ">");
    const std::string* name = e.find("name");
    auto width = parse_double(e.find("width"));
    auto w = parse_int(e.find("imageWidth"));
    auto h = parse_int(e.find("imageHeight"));
    const base::Error bad("description: bad <Target> " + std::to_string(i));
    if (!name || name->empty() || name->size() > kMaxNameBytes || !width || *width <= 0 || !w || !h ||
        *w < 1 || *h < 1 || *w > 1 << 16 || *h > 1 << 16)
        return bad;
    long long views = 0;
    if (const std::string* v = e.find("viewKeypoints")) {
        auto n = parse_int(v);
        if (!n || *n > (long long)kMaxKeypoints)
            return bad;
        views = *n;
    }
    return Described{*name, *width, *w, *h, views};
}

}  // namespace

base::Result<std::vector<XmlElement>> description_of(const std::string& xml_text) {
    auto elements = parse_xml(xml_text);
    if (!elements)
        return base::Error("description: " + elements.error());
    if (elements->empty() || (*elements)[0].tag != "TargetDatabase")
        return base::Error("description: no <TargetDatabase>");
    auto version = parse_int((*elements)[0].find("version"));
    if (!version || *version != kDatabaseVersion)
        return base::Error("description: unsupported format version");
    return elements;
}

base::Result<std::vector<Described>> read_description(const std::string& xml_text, const std::string& dat) {
    const std::vector<XmlElement> elements = TRY(description_of(xml_text));
    TRY(check_header(elements[0], dat));
    std::vector<Described> out;
    for (std::size_t i = 1; i < elements.size(); ++i)
        out.push_back(TRY(described_target(elements[i], i)));
    if (out.empty())
        return base::Error("description: no targets");
    return out;
}

}  // namespace detail

std::string encode_xml(const std::vector<Target>& targets, const std::string& dat_name,
                       const std::string& dat_bytes) {
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("TargetDatabase");
    root.append_attribute("version") = std::to_string(kDatabaseVersion).c_str();
    root.append_attribute("dat") = detail::xml_escape(dat_name).c_str();
    root.append_attribute("datSize") = std::to_string(dat_bytes.size()).c_str();
    root.append_attribute("datHash") = detail::hash_text(dat_bytes).c_str();
    for (const auto& t : targets) {
        char width[32];
        std::snprintf(width, sizeof width, "%.3f", t.width_mm);
        pugi::xml_node e = root.append_child("Target");
        e.append_attribute("name") = detail::xml_escape(t.name).c_str();
        e.append_attribute("width") = width;
        e.append_attribute("imageWidth") = std::to_string(t.image_width).c_str();
        e.append_attribute("imageHeight") = std::to_string(t.image_height).c_str();
        // Optional, so that readers from before there were views still take the file.
        if (t.view_keypoints > 0)
            e.append_attribute("viewKeypoints") = std::to_string(t.view_keypoints).c_str();
    }
    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent | pugi::format_no_escapes, pugi::encoding_utf8);
    // pugixml ends an empty element with " />", our files have always had "/>"; values are
    // escaped, so "/>" is found nowhere else.
    std::string text = out.str();
    for (std::size_t at = 0; (at = text.find(" />", at)) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

}  // namespace ar

#pragma once
// The two halves of a target database (ar/database.h) as bytes: the ".dat" binary and the
// ".xml" description, shared by the loader, the writer and the shape check. Internal to ar/;
// no state, any thread.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ar/database.h"
#include "base/result.h"

namespace ar::detail {

inline constexpr char kDatMagic[4] = {'K', 'V', 'T', 'D'};
inline constexpr std::size_t kDatHeaderBytes = 28;  // magic, version, count, body size, body hash
inline constexpr std::size_t kMaxTargets = 4096;
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxKeypoints = 20000;
inline constexpr std::size_t kMaxTrackPoints = 4000;
inline constexpr std::uintmax_t kMaxDatBytes = 1ull << 30;
inline constexpr std::uintmax_t kMaxXmlBytes = 4u << 20;
inline constexpr int kDescriptorBytes = 32;

std::uint64_t fnv1a(const char* data, std::size_t size);
// The hash as the description writes it: 16 lower-case hex digits.
std::string hash_text(const std::string& bytes);

// Little-endian writer and a reader that never reads past what it was given.
struct Writer {
    std::string out;
    void bytes(const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
    void u8(std::uint8_t v) { bytes(&v, 1); }
    void u16(std::uint16_t v) { u8(std::uint8_t(v)), u8(std::uint8_t(v >> 8)); }
    void u32(std::uint32_t v) { u16(std::uint16_t(v)), u16(std::uint16_t(v >> 16)); }
    void u64(std::uint64_t v) { u32(std::uint32_t(v)), u32(std::uint32_t(v >> 32)); }
    void f32(float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        u32(v);
    }
    void f64(double d) {
        std::uint64_t v;
        std::memcpy(&v, &d, 8);
        u64(v);
    }
};

struct Reader {
    const std::string& in;
    std::size_t pos = 0;
    bool need(std::size_t n) const { return n <= in.size() - pos; }
    std::uint8_t u8() { return static_cast<std::uint8_t>(in[pos++]); }
    std::uint16_t u16() { return std::uint16_t(u8() | (u8() << 8)); }
    std::uint32_t u32() {
        std::uint32_t lo = u16();
        return lo | (std::uint32_t(u16()) << 16);
    }
    std::uint64_t u64() {
        std::uint64_t lo = u32();
        return lo | (std::uint64_t(u32()) << 32);
    }
    float f32() {
        std::uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    double f64() {
        std::uint64_t v = u64();
        double d;
        std::memcpy(&d, &v, 8);
        return d;
    }
};

// ---- The description (database_xml.cpp)

// One element of the description's flat format, <Tag a="..." b="..."/>, its attributes in order
// and unescaped.
struct XmlElement {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
    const std::string* find(const std::string& key) const {
        for (auto& [k, v] : attributes)
            if (k == key)
                return &v;
        return nullptr;
    }
};
// Every element of the text in document order; refuses what is not well-formed XML, text
// outside of tags, comments and other markup, and entities other than XML's five.
base::Result<std::vector<XmlElement>> parse_xml(const std::string& text);
std::optional<long long> parse_int(const std::string* s);
// The elements, once the first is a <TargetDatabase> of our format version.
base::Result<std::vector<XmlElement>> description_of(const std::string& xml_text);

// A target as the ".xml" description states it; the ".dat" half must agree.
struct Described {
    std::string name;
    double width;
    long long w, h;
    long long views = 0;  // trailing keypoints that come from tilted views
};
// The description's targets, after its header has been checked against the data file's size
// and hash.
base::Result<std::vector<Described>> read_description(const std::string& xml_text, const std::string& dat);

// ---- Files (database_files.cpp)

// The file's bytes, refused when it is larger than `limit`.
base::Result<std::string> read_bounded(const std::filesystem::path& path, std::uintmax_t limit);

// ---- The data file (database_format.cpp)

// The data file's header: magic, version, a target count that matches the description, and a
// body of the stated size and hash. Leaves `r` at the first target.
base::Result<void> read_dat_header(Reader& r, std::size_t described);
// One target, which must agree with its description.
base::Result<TargetPtr> read_target(Reader& r, const Described& d);

}  // namespace ar::detail

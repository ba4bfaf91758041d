// Loading a target database, and the cheap check of a pair's shape. The byte forms are in
// database_format.cpp (".dat") and database_xml.cpp (".xml"); writing in database_files.cpp,
// building targets in target_build.cpp.
#include "ar/database.h"

#include <fstream>
#include <opencv2/imgproc.hpp>

#include "ar/database_format.h"

namespace fs = std::filesystem;

namespace ar {

using namespace detail;

// Level 0 shares its pixels with the reference, since copying a cv::Mat copies only its header.
// Clearing first means a second call rebuilds the pyramid instead of adding to it.
void Target::derive() {
    reference_pyramid.clear();
    reference_pyramid.push_back(reference);
    // Halving goes on while both sides are at least 64: a 480 x 360 reference gives 240 x 180, 120
    // x 90 and 60 x 45, then stops. A reference already under 64 on one side keeps only level 0.
    while (reference_pyramid.back().cols >= 64 && reference_pyramid.back().rows >= 64) {
        cv::Mat half;
        cv::pyrDown(reference_pyramid.back(), half);
        reference_pyramid.push_back(half);
    }
}

fs::path dat_path_for(const fs::path& xml) {
    // Only the last extension changes: "a/b.v2.xml" becomes "a/b.v2.dat".
    fs::path dat = xml;
    dat.replace_extension(".dat");
    return dat;
}

bool database_exists(const fs::path& xml) {
    // With an error_code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    return xml.extension() == ".xml" && fs::is_regular_file(xml, ec) &&
           fs::is_regular_file(dat_path_for(xml), ec);
}

base::Result<Database> decode_database(const std::string& xml_text, const std::string& dat) {
    // The description comes first because it drives the rest: entry i is matched with the i-th
    // target of the data, so both halves must list targets in the same order.
    const std::vector<Described> described = TRY(read_description(xml_text, dat));
    Reader r{dat};
    TRY(read_dat_header(r, described.size()));
    Database db;
    for (std::size_t i = 0; i < described.size(); ++i) {
        auto fail = [&](const std::string& why) {
            return base::Error("data file: target " + std::to_string(i) + ": " + why);
        };
        auto t = read_target(r, described[i]);
        if (!t)
            return fail(t.error());
        // The description's parser lets repeated names through, so they are caught here.
        for (auto& other : db.targets)
            if (other->name == (*t)->name)
                return fail("name used twice");
        // The cast is allowed because read_target creates the object non-const. Deriving must come
        // before the target is shared, as it is read without locks afterwards.
        std::const_pointer_cast<Target>(*t)->derive();
        db.targets.push_back(std::move(*t));
    }
    // The header proves only the body's size; this proves that the targets fill it exactly.
    if (r.pos != dat.size())
        return base::Error("data file: trailing bytes");
    return db;
}

base::Result<Database> load_database(const fs::path& xml) {
    // Otherwise a path ending in ".dat" would be taken as its own data file.
    if (xml.extension() != ".xml")
        return base::Error("not a .xml path");
    const std::string xml_text = TRY(read_bounded(xml, kMaxXmlBytes));
    const std::string dat = TRY(read_bounded(dat_path_for(xml), kMaxDatBytes));
    return decode_database(xml_text, dat);
}

namespace {

// The names the description gives its targets, once its header agrees with a data file of
// `dat_size` bytes.
base::Result<std::vector<std::string>> described_names(const std::vector<XmlElement>& elements,
                                                       std::uintmax_t dat_size) {
    // Element 0 exists because description_of refuses an empty list. parse_int accepts digits
    // only, so the cast below never sees a negative number.
    auto stated = parse_int(elements[0].find("datSize"));
    if (!stated || std::uintmax_t(*stated) != dat_size)
        return base::Error("data file size does not match the description");
    std::vector<std::string> names;
    // Element 0 is the root, so the first target is number 1 in this message but number 0 in
    // messages about the data file.
    for (std::size_t i = 1; i < elements.size(); ++i) {
        const auto& e = elements[i];
        const std::string* name = e.find("name");
        if (e.tag != "Target" || !name || name->empty() || name->size() > kMaxNameBytes)
            return base::Error("description: bad <Target> " + std::to_string(i));
        names.push_back(*name);
    }
    if (names.empty() || names.size() > kMaxTargets)
        return base::Error("description: no targets or too many");
    return names;
}

// A data file read a few bytes at a time: its sections' lengths, never its pixels.
class SectionWalk {
public:
    // A file that fails to open shows up as the first take() returning false.
    SectionWalk(const fs::path& dat, std::uintmax_t size) : m_in(dat, std::ios::binary), m_size(size) {}
    // The next `n` bytes, in chunk(), or false when the file ends before them.
    bool take(std::size_t n) {
        // Comparing with what is left, not adding to m_pos, cannot wrap around, because m_pos
        // never passes m_size.
        if (n > m_size - m_pos)
            return false;
        // This overwrites the last chunk, so a Reader over chunk() must be finished before the
        // next take().
        m_chunk.resize(n);
        // skip() moves only m_pos, so the stream has to be repositioned before each read.
        m_in.seekg(std::streamoff(m_pos));
        if (!m_in.read(m_chunk.data(), std::streamsize(n)))
            return false;
        m_pos += n;
        return true;
    }
    bool skip(std::uintmax_t n) {
        if (n > m_size - m_pos)
            return false;
        m_pos += n;
        return true;
    }
    const std::string& chunk() const { return m_chunk; }
    bool at_end() const { return m_pos == m_size; }

private:
    std::ifstream m_in;
    std::uintmax_t m_size, m_pos = 0;
    std::string m_chunk;
};

base::Result<void> walk_header(SectionWalk& walk, std::uintmax_t size, std::size_t targets) {
    if (!walk.take(kDatHeaderBytes) || std::memcmp(walk.chunk().data(), kDatMagic, 4) != 0)
        return base::Error("data file: bad header");
    // The Reader starts after the magic. The version, count and body size follow, and the hash in
    // the last 8 bytes stays unread.
    Reader r{walk.chunk(), 4};
    if (r.u32() != kDatabaseVersion)
        return base::Error("data file: unsupported version");
    if (r.u32() != targets)
        return base::Error("data file holds a different number of targets");
    if (r.u64() != size - kDatHeaderBytes)
        return base::Error("data file: truncated or padded");
    return base::ok();
}

// One target's sections, their lengths against what is left of the file.
base::Result<void> walk_target(SectionWalk& walk, const std::string& name) {
    if (!walk.take(2))
        return base::Error("truncated");
    std::size_t name_len = Reader{walk.chunk()}.u16();
    // After the name come 32 fixed bytes: width 8, picture size 4 + 4, scale 8, reference size 4 +
    // 4.
    if (name_len == 0 || name_len > kMaxNameBytes || !walk.take(name_len + 32))
        return base::Error("bad name");
    // Skipping width, picture size and scale (8 + 8 + 8 = 24 bytes) lands on the reference size.
    Reader r{walk.chunk(), name_len + 24};
    std::uint32_t rw = r.u32(), rh = r.u32();
    if (walk.chunk().compare(0, name_len, name) != 0)
        return base::Error("differs from the description");
    if (rw < 16 || rh < 16 || rw > kReferenceMaxSide || rh > kReferenceMaxSide)
        return base::Error("bad reference size");
    if (!walk.skip(std::uintmax_t(rw) * rh) || !walk.take(4))
        return base::Error("truncated reference");
    std::size_t nk = Reader{walk.chunk()}.u32();
    // A keypoint takes 10 bytes (two floats, level, angle) plus its 32-byte descriptor, so 500 of
    // them skip 21000 bytes. The take(4) then fetches the tracking point count.
    if (nk > kMaxKeypoints || !walk.skip(std::uintmax_t(nk) * (10 + kDescriptorBytes)) || !walk.take(4))
        return base::Error("bad keypoint count");
    std::size_t nt = Reader{walk.chunk()}.u32();
    if (nt > kMaxTrackPoints || !walk.skip(std::uintmax_t(nt) * 8))
        return base::Error("bad tracking point count");
    return base::ok();
}

}  // namespace

base::Result<void> check_database_shape(const fs::path& xml, const fs::path& dat) {
    const std::string xml_text = TRY(read_bounded(xml, kMaxXmlBytes));
    const std::vector<XmlElement> elements = TRY(description_of(xml_text));
    std::error_code ec;
    // The size is taken once, and both the description and the walk are held to it.
    const std::uintmax_t size = fs::file_size(dat, ec);
    if (ec)
        return base::Error("cannot read " + dat.filename().string());
    const std::vector<std::string> names = TRY(described_names(elements, size));
    SectionWalk walk(dat, size);
    TRY(walk_header(walk, size, names.size()));
    for (std::size_t i = 0; i < names.size(); ++i)
        if (auto sections = walk_target(walk, names[i]); !sections)
            return base::Error("data file: target " + std::to_string(i) + ": " + sections.error());
    if (!walk.at_end())
        return base::Error("data file: trailing bytes");
    return base::ok();
}

}  // namespace ar

// The ".dat" half of a target database: written by encode_dat, read back target by target with
// every count and length bounded before anything is allocated.
#include "ar/database_format.h"

#include <cmath>
#include <cstdio>

namespace ar {
namespace detail {
namespace {

// Name, sizes and reference picture of one target; they must agree with its description.
base::Result<void> read_reference(Reader& r, const Described& d, Target& t) {
    const std::string& dat = r.in;
    // Reader's number methods do not check bounds themselves, so a need() has to cover each group
    // of reads.
    if (!r.need(2))
        return base::Error("truncated");
    std::size_t name_len = r.u16();
    if (name_len == 0 || name_len > kMaxNameBytes || !r.need(name_len + 32))
        return base::Error("bad name");
    t.name = dat.substr(r.pos, name_len);
    r.pos += name_len;
    t.width_mm = r.f64();
    // A value too large for int cannot pass: the comparison below demands the description's size,
    // which is at most 65536.
    t.image_width = int(r.u32());
    t.image_height = int(r.u32());
    t.ref_scale = r.f64();
    std::uint32_t rw = r.u32(), rh = r.u32();
    // This must precede the range tests: comparisons with NaN are false, so a NaN width would slip
    // through the tolerance test.
    if (!std::isfinite(t.width_mm) || !std::isfinite(t.ref_scale))
        return base::Error("width or scale is not a finite number");
    // The description rounds the width to three decimals, so equality would be too strict:
    // 12.34567 here against 12.346 there differs by 0.00033, within the 0.001 allowed.
    if (t.name != d.name || t.image_width != d.w || t.image_height != d.h ||
        std::abs(t.width_mm - d.width) > 1e-3 * std::max(1.0, d.width))
        return base::Error("differs from the description");
    // Scale times reference width must give back the picture width, give or take one reference
    // pixel plus one source pixel. For a picture 1000 wide and a reference 480 wide, the scale is
    // about 2.083 and the slack about 3.08.
    if (rw < 16 || rh < 16 || rw > kReferenceMaxSide || rh > kReferenceMaxSide || !(t.ref_scale > 0) ||
        std::abs(t.ref_scale * rw - t.image_width) > t.ref_scale + 1)
        return base::Error("bad reference size");
    std::size_t pixels = std::size_t(rw) * rh;
    if (!r.need(pixels))
        return base::Error("truncated reference");
    t.reference = cv::Mat(int(rh), int(rw), CV_8UC1);
    std::memcpy(t.reference.data, dat.data() + r.pos, pixels);
    r.pos += pixels;
    return base::ok();
}

// Keypoints with their pyramid levels, angles and descriptors, all inside the reference.
base::Result<void> read_keypoints(Reader& r, Target& t) {
    if (!r.need(4))
        return base::Error("truncated");
    std::size_t nk = r.u32();
    // One check covers both the 10-byte records and the descriptor block after them, so the loop
    // needs none. It also comes before the vectors are sized.
    if (nk > kMaxKeypoints || !r.need(nk * (10 + kDescriptorBytes)))
        return base::Error("bad keypoint count");
    const float rw = float(t.reference.cols), rh = float(t.reference.rows);
    t.keypoints.resize(nk);
    t.octaves.resize(nk);
    t.angles.resize(nk);
    for (std::size_t k = 0; k < nk; ++k) {
        float x = r.f32(), y = r.f32();
        t.octaves[k] = r.u8();
        t.angles[k] = r.u8();
        // Written as a negation so that NaN coordinates are refused too. A point exactly on the
        // right or bottom edge is accepted.
        if (!(x >= 0 && y >= 0 && x <= rw && y <= rh))
            return base::Error("keypoint outside the reference");
        t.keypoints[k] = {x, y};
    }
    t.descriptors = cv::Mat(int(nk), kDescriptorBytes, CV_8UC1);
    // With no keypoints the matrix has no data to copy into.
    if (nk)
        std::memcpy(t.descriptors.data, r.in.data() + r.pos, nk * kDescriptorBytes);
    r.pos += nk * kDescriptorBytes;
    return base::ok();
}

// The points that frame-to-frame tracking follows, all inside the reference.
base::Result<void> read_track_points(Reader& r, Target& t) {
    if (!r.need(4))
        return base::Error("truncated");
    std::size_t nt = r.u32();
    if (nt > kMaxTrackPoints || !r.need(nt * 8))
        return base::Error("bad tracking point count");
    const float rw = float(t.reference.cols), rh = float(t.reference.rows);
    t.track_points.resize(nt);
    for (auto& p : t.track_points) {
        p.x = r.f32();
        p.y = r.f32();
        if (!(p.x >= 0 && p.y >= 0 && p.x <= rw && p.y <= rh))
            return base::Error("tracking point outside");
    }
    return base::ok();
}

}  // namespace

std::uint64_t fnv1a(const char* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, and
        // the hash would differ between platforms.
        h ^= static_cast<unsigned char>(data[i]);
        h *= 1099511628211ull;
    }
    return h;
}

std::string hash_text(const std::string& bytes) {
    // Sixteen digits and the terminating zero. Padding keeps the length fixed, so 0xabc becomes
    // thirteen zeros and "abc".
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(fnv1a(bytes.data(), bytes.size())));
    return hash;
}

base::Result<void> read_dat_header(Reader& r, std::size_t described) {
    const std::string& dat = r.in;
    if (!r.need(kDatHeaderBytes) || std::memcmp(dat.data(), kDatMagic, 4) != 0)
        return base::Error("data file: bad header");
    r.pos = 4;
    if (r.u32() != kDatabaseVersion)
        return base::Error("data file: unsupported version");
    std::uint32_t count = r.u32();
    std::uint64_t body_size = r.u64();
    std::uint64_t body_hash = r.u64();
    if (count != described)
        return base::Error("data file holds a different number of targets");
    // The reads above have left pos at 28, so what remains is exactly the body.
    if (body_size != dat.size() - r.pos)
        return base::Error("data file: truncated or padded");
    // The hash comes last because it alone has to go through the whole body.
    if (body_hash != fnv1a(dat.data() + r.pos, dat.size() - r.pos))
        return base::Error("data file: corrupt");
    return base::ok();
}

base::Result<TargetPtr> read_target(Reader& r, const Described& d) {
    auto t = std::make_shared<Target>();
    // The reference must be read first, since the keypoints and tracking points are checked
    // against its size.
    TRY(read_reference(r, d, *t));
    TRY(read_keypoints(r, *t));
    if (std::size_t(d.views) > t->keypoints.size())
        return base::Error("more view keypoints than keypoints");
    t->view_keypoints = std::size_t(d.views);
    TRY(read_track_points(r, *t));
    return TargetPtr(std::move(t));
}

}  // namespace detail

// The body is built first because the header holds its size and hash. Any change of field order or
// width here must be matched in read_reference, read_keypoints, read_track_points and walk_target.
std::string encode_dat(const std::vector<Target>& targets) {
    detail::Writer body;
    for (const auto& t : targets) {
        body.u16(std::uint16_t(t.name.size()));
        body.bytes(t.name.data(), t.name.size());
        body.f64(t.width_mm);
        body.u32(std::uint32_t(t.image_width));
        body.u32(std::uint32_t(t.image_height));
        body.f64(t.ref_scale);
        body.u32(std::uint32_t(t.reference.cols));
        body.u32(std::uint32_t(t.reference.rows));
        // Row by row, because a cv::Mat may have padding between its rows, which must not reach
        // the file.
        for (int y = 0; y < t.reference.rows; ++y)
            body.bytes(t.reference.ptr(y), std::size_t(t.reference.cols));
        body.u32(std::uint32_t(t.keypoints.size()));
        // Octaves and angles are indexed unchecked, so both must be as long as keypoints.
        for (std::size_t i = 0; i < t.keypoints.size(); ++i) {
            body.f32(t.keypoints[i].x);
            body.f32(t.keypoints[i].y);
            body.u8(t.octaves[i]);
            body.u8(t.angles[i]);
        }
        // The number of rows is not stored: the reader assumes one descriptor per keypoint, so the
        // two counts must be equal.
        for (int r = 0; r < t.descriptors.rows; ++r)
            body.bytes(t.descriptors.ptr(r), detail::kDescriptorBytes);
        body.u32(std::uint32_t(t.track_points.size()));
        for (auto& p : t.track_points) {
            body.f32(p.x);
            body.f32(p.y);
        }
    }
    detail::Writer head;
    // These fields add up to kDatHeaderBytes: 4 + 4 + 4 + 8 + 8 = 28.
    head.bytes(detail::kDatMagic, 4);
    head.u32(kDatabaseVersion);
    head.u32(std::uint32_t(targets.size()));
    head.u64(std::uint64_t(body.out.size()));
    head.u64(detail::fnv1a(body.out.data(), body.out.size()));
    return head.out + body.out;
}

}  // namespace ar

/*
 * Supplies the vector and quaternion arithmetic behind poses and the averaging of rotations. An
 * average starts from a sum with all four parts zero, adds each sample against one fixed
 * reference, and is normalised once at the end. A default Quat is the identity, so using it as the
 * sum would bias the result.
 */
#include "app/camera/Math3d.h"

#include <cmath>

namespace camera {

Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3 operator*(const Vec3& a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}

double dot(const Quat& a, const Quat& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

Quat operator*(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quat conjugate(const Quat& q) {
    return {-q.x, -q.y, -q.z, q.w};
}

// Expects a unit q; any other length scales the result by its square. A quarter turn about z, (0,
// 0, 0.707, 0.707), takes (1, 0, 0) to (0, 1, 0).
Vec3 rotate(const Quat& q, const Vec3& v) {
    Quat r = q * Quat{v.x, v.y, v.z, 0} * conjugate(q);
    return {r.x, r.y, r.z};
}

Vec3 to_local(const Pose3& p, const Vec3& world) {
    return rotate(conjugate(p.rotation), world - p.position);
}

bool Math3d::AreQuaternionsClose(const Quat& q1, const Quat& q2) {
    return dot(q1, q2) >= 0;
}

Quat Math3d::InverseSignQuaternion(const Quat& q) {
    return {-q.x, -q.y, -q.z, -q.w};
}

void Math3d::AverageQuaternion(Quat& cumulative, const Quat& newRotation, const Quat& firstRotation) {
    // q and -q are the same rotation, so without the flip two nearly equal samples could cancel in
    // the sum.
    Quat q =
        AreQuaternionsClose(newRotation, firstRotation) ? newRotation : InverseSignQuaternion(newRotation);
    cumulative.x += q.x;
    cumulative.y += q.y;
    cumulative.z += q.z;
    cumulative.w += q.w;
}

bool Math3d::NormalizeQuaternion(Quat& q) {
    double n = std::sqrt(dot(q, q));
    // Below this the sum's direction is noise: the samples cancelled out.
    constexpr double kSmallest = 1e-9;
    // Written as a negation so that NaN is rejected too; q is left unchanged on failure.
    if (!(n > kSmallest))
        return false;
    q = {q.x / n, q.y / n, q.z / n, q.w / n};
    return true;
}

}  // namespace camera

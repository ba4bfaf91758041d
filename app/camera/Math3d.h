#pragma once
// The 3-D values of the camera screen: poses of the AR camera and of the target elements in the
// app's world convention (metres; x right, y up, z forward, the way the camera looks), and the
// quaternion accumulation that pose smoothing needs. The AR engine's own convention (mm, y down)
// is turned into this one in one place only, ArElements.
namespace camera {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};

struct Pose3 {
    Quat rotation;
    Vec3 position;
};

Vec3 operator+(const Vec3& a, const Vec3& b);
Vec3 operator-(const Vec3& a, const Vec3& b);
Vec3 operator*(const Vec3& a, double s);
double dot(const Quat& a, const Quat& b);
Quat operator*(const Quat& a, const Quat& b);  // a after b
Quat conjugate(const Quat& q);
Vec3 rotate(const Quat& q, const Vec3& v);
// The inverse pose: world -> local of `p`.
Vec3 to_local(const Pose3& p, const Vec3& world);

struct Math3d {
    static bool AreQuaternionsClose(const Quat& q1, const Quat& q2);
    static Quat InverseSignQuaternion(const Quat& q);
    // Adds `newRotation`, brought into the hemisphere of `firstRotation`, to `cumulative`.
    static void AverageQuaternion(Quat& cumulative, const Quat& newRotation, const Quat& firstRotation);
    // The unit quaternion along `q`; nothing to normalise (a zero sum) returns false.
    static bool NormalizeQuaternion(Quat& q);
};

}  // namespace camera

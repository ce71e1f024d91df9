/*
 * Pushes a camera step out of spheres, cylinders and ellipsoids, then limits it by length, ground
 * and map edge. BeginCameraStep fixes the old point and the unit direction, which each collision
 * test reads while rewriting the new point in place. A later test therefore sees the point an
 * earlier one moved, but still measures its deflection from the original step. FinishCameraStep
 * comes last, because its limits must hold for the final point.
 */
#include "forest/CameraCollision.h"

#include <cmath>

namespace
{
double Length(const CameraPoint& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

CameraPoint Unit(const CameraPoint& v)
{
    double d = Length(v);
    // A zero vector has no direction; returning zeros avoids dividing by 0 and makes Deflection
    // give 1.
    if (d == 0.0)
        return {0.0, 0.0, 0.0};
    return {v[0] / d, v[1] / d, v[2] / d};
}

CameraPoint Minus(const CameraPoint& a, const CameraPoint& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// 1 - cos of the angle between the step and the way to the object's centre: a head-on
// step pushes back fully, a grazing one is barely changed.
double Deflection(const SCameraStep& s, const CameraPoint& vCentre)
{
    CameraPoint w = Unit(Minus(vCentre, s.m_vOld));
    return 1.0 - (w[0] * s.m_vDirection[0] + w[1] * s.m_vDirection[1] + w[2] * s.m_vDirection[2]);
}
}

SCameraStep BeginCameraStep(const CameraPoint& vOld, const CameraPoint& vNew)
{
    return {vOld, Unit(Minus(vNew, vOld))};
}

bool CollideSphere(const SCameraStep& s, CameraPoint& n, const CameraPoint& c, double r)
{
    if (!(Length(Minus(n, c)) < r))
        return false;
    const double t = Deflection(s, c);
    const double a = std::atan2(n[1] - c[1], n[0] - c[0]);
    const double b = std::atan2(n[2] - c[2], std::hypot(n[0] - c[0], n[1] - c[1]));
    const CameraPoint p = {c[0] + r * std::cos(b) * std::cos(a), c[1] + r * std::cos(b) * std::sin(a),
                           c[2] + r * std::sin(b)};
    const CameraPoint& o = s.m_vOld;
    // Equals o + (p - o) * t / 2: a head-on step (t = 0) ends back at o, one at right angles (t =
    // 1) halfway to the surface point p.
    for (int i = 0; i < 3; ++i)
        n[i] = (o[i] + (p[i] - o[i]) * t + o[i]) * 0.5;
    return true;
}

bool CollideCylinder(const SCameraStep& s, CameraPoint& n, const CameraPoint& c, double r, double h)
{
    if (c[2] > n[2] || c[2] + h < n[2] || !(std::hypot(n[0] - c[0], n[1] - c[1]) < r))
        return false;
    const double t = Deflection(s, c);
    const double a = std::atan2(n[1] - c[1], n[0] - c[0]);
    const double p[2] = {c[0] + r * std::cos(a), c[1] + r * std::sin(a)};
    const CameraPoint& o = s.m_vOld;
    // Only x and y are pushed; the height stays as the step left it.
    for (int i = 0; i < 2; ++i)
        n[i] = (o[i] + (p[i] - o[i]) * t + o[i]) * 0.5;
    return true;
}

bool CollideEllipsoid(const SCameraStep& s, CameraPoint& n, const CameraPoint& c, const CameraPoint& k)
{
    // Guards the divisions below.
    if (k[0] <= 0.0 || k[1] <= 0.0 || k[2] <= 0.0)
        return false;
    // Scaling by the semi-axes turns the ellipsoid into a unit sphere, so length below 1 means
    // inside.
    const CameraPoint v = {(n[0] - c[0]) / k[0], (n[1] - c[1]) / k[1], (n[2] - c[2]) / k[2]};
    if (!(Length(v) < 1.0))
        return false;
    const double t = Deflection(s, c);
    CameraPoint u = Unit(v);
    if (Length(u) == 0.0)
        u = {0.0, 0.0, 1.0}; // at the very centre: out through the top
    const CameraPoint& o = s.m_vOld;
    for (int i = 0; i < 3; ++i)
    {
        const double p = c[i] + u[i] * k[i];
        // Not halved as in the other tests: t = 1 lands on the surface itself.
        n[i] = o[i] + (p - o[i]) * t;
    }
    return true;
}

bool FinishCameraStep(const CameraPoint& o, CameraPoint& n, double dStep, bool bHit,
                      const std::function<float(float, float)>& fnTerrainHeight, float fTerrainSide)
{
    if (bHit)
    {
        CameraPoint d = Minus(n, o);
        if (dStep < Length(d))
        {
            CameraPoint u = Unit(d);
            for (int i = 0; i < 3; ++i)
                n[i] = o[i] + dStep * u[i];
        }
        // Tested after the cut, since shortening the step changes the ground beneath it.
        if (fnTerrainHeight(static_cast<float>(n[0]), static_cast<float>(n[1])) + 4.2 > n[2])
            n = o;
    }
    bool bEdge = false;
    // Runs with or without a hit; a side of 1000 allows -350 to 350.
    const double e = 0.35 * fTerrainSide;
    for (int i = 0; i < 2; ++i)
    {
        if (n[i] > e)
        {
            n[i] = e;
            bEdge = true;
        }
        else if (n[i] < -e)
        {
            n[i] = -e;
            bEdge = true;
        }
    }
    return bEdge;
}

#pragma once
// The geometry of the camera's collision with trees, meshes, the ground and the map edge,
// apart from the scene that supplies the objects. A test gets the old position o and the
// new position n of one step; on a hit it moves n in place and returns true.

#include <array>
#include <functional>
#include <string>

using CameraPoint = std::array<double, 3>;

struct SCameraStep
{
    CameraPoint m_vOld;
    // q = unit(n - o) taken before n changes.
    CameraPoint m_vDirection;
};

SCameraStep BeginCameraStep(const CameraPoint& vOld, const CameraPoint& vNew);

// An upright sphere, an upright cylinder standing on its base point, an ellipsoid with
// semi-axes along x, y and z.
bool CollideSphere(const SCameraStep& s, CameraPoint& vNew, const CameraPoint& vCentre, double dRadius);
bool CollideCylinder(const SCameraStep& s, CameraPoint& vNew, const CameraPoint& vBase, double dRadius,
                     double dHeight);
bool CollideEllipsoid(const SCameraStep& s, CameraPoint& vNew, const CameraPoint& vCentre,
                      const CameraPoint& vSemiAxes);

// After the object tests: on a hit the step is cut to its length s, and refused entirely
// when the eye would end less than 4.2 feet above the ground. Then x and y are held inside
// the central 70 percent of a terrain of side fTerrainSide; true when that clamp acted.
bool FinishCameraStep(const CameraPoint& vOld, CameraPoint& vNew, double dStepLength, bool bHit,
                      const std::function<float(float, float)>& fnTerrainHeight, float fTerrainSide);

inline constexpr const char* c_szEdgeNotice = "You're at the edge of the map (press F3 to display the map)";

#pragma once
// Matrix and vector helpers with the conventions the renderers are written in: 4 x 4 float
// matrices, row-major, for row vectors (a point p becomes p x M, translation in the last row).
// The projection helpers produce clip depth 0..1; the device maps it to its own range.

struct D3DXVECTOR2
{
    float x = 0.0f, y = 0.0f;
    D3DXVECTOR2() = default;
    D3DXVECTOR2(float fX, float fY) : x(fX), y(fY) {}
};

struct D3DXVECTOR3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
    D3DXVECTOR3() = default;
    D3DXVECTOR3(float fX, float fY, float fZ) : x(fX), y(fY), z(fZ) {}
};

struct D3DXVECTOR4
{
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
    D3DXVECTOR4() = default;
    D3DXVECTOR4(float fX, float fY, float fZ, float fW) : x(fX), y(fY), z(fZ), w(fW) {}
    // From four consecutive floats (the material colours hand out such arrays).
    explicit D3DXVECTOR4(const float* pValues) : x(pValues[0]), y(pValues[1]), z(pValues[2]), w(pValues[3]) {}
    // Lets callers take the address of a temporary as the renderers do: &D3DXVECTOR4(...).
    D3DXVECTOR4* operator&() { return this; }
    const D3DXVECTOR4* operator&() const { return this; }
};

struct D3DXMATRIX
{
    float m[4][4] = {};
    float& operator()(int nRow, int nColumn) { return m[nRow][nColumn]; }
    float operator()(int nRow, int nColumn) const { return m[nRow][nColumn]; }
    operator float*() { return &m[0][0]; }
    operator const float*() const { return &m[0][0]; }
    D3DXMATRIX operator*(const D3DXMATRIX& mOther) const;
};

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut);
// pOut = pM1 x pM2 (pOut may alias either input).
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2);
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM);
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* pOut, float fX, float fY, float fZ);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* pOut, float fX, float fY, float fZ);
// Rotations by an angle in radians; for row vectors, counter-clockwise looking down the axis
// towards the origin (about z: x goes to y).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* pOut, float fAngle);
D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, float fAngle);
D3DXMATRIX* D3DXMatrixRotationZ(D3DXMATRIX* pOut, float fAngle);
// View matrices: left-handed looks along +z, right-handed along -z.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp);
D3DXMATRIX* D3DXMatrixLookAtRH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp);
// Right-handed perspective: vertical field of view in radians, view-space depth -zn maps to 0
// and -zf to 1.
D3DXMATRIX* D3DXMatrixPerspectiveFovRH(D3DXMATRIX* pOut, float fFovY, float fAspect, float fZNear, float fZFar);
// Orthographic boxes: x from l to r maps to -1..1, y from b to t maps to -1..1, depth near..far
// (view z for LH, -view z for RH) to 0..1.
D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, float fL, float fR, float fB, float fT, float fZn, float fZf);
D3DXMATRIX* D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* pOut, float fL, float fR, float fB, float fT, float fZn, float fZf);

// p x M for a point (w = 1), giving all four components.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);

#pragma once
// Basic result and colour types of the device stand-in.

#include <cstdint>

using HRESULT = long;
using DWORD = std::uint32_t;
using D3DCOLOR = std::uint32_t;

constexpr HRESULT D3D_OK = 0;
constexpr HRESULT E_FAIL = -1;
constexpr HRESULT D3DERR_INVALIDCALL = -2;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Clear flags.
constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

struct D3DRECT
{
    long x1, y1, x2, y2;
};

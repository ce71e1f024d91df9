/*
 * Supplies the vocabulary of integers, flags and plain records that the device, its resources and
 * its callers share, and holds no state of its own. Calls report through signed result codes,
 * settings travel as 32-bit words keyed by state number, and vertex layouts, usages and lock modes
 * are packed into bit masks. A few constexpr and inline helpers pack colours, vertex format fields
 * and floats into such words. The count constants bound the state numbers, so they have to grow
 * with the enums.
 */
#pragma once
// Result codes, colour types, state names and record types of the graphics device stand-in.
// The numbering of the states and flags follows the older API the renderers are written
// against, so that values stored or passed around keep their meaning.

#include <cstdint>

using HRESULT = long;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using UINT = unsigned int;
using BOOL = int;
using D3DCOLOR = std::uint32_t;

// Failures are negative and successes zero or positive, the only split the two tests below rely
// on. Keep a code in an HRESULT: passed through a DWORD, -1 becomes 4294967295, which a 64-bit
// long holds as a positive number and FAILED misses.
constexpr HRESULT D3D_OK = 0;
constexpr HRESULT S_OK = 0;
// Counts as success in SUCCEEDED. An occlusion query returns it while its result is pending, so a
// polling caller has to compare with S_OK before reading the data.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = -1;
constexpr HRESULT D3DERR_INVALIDCALL = -2;
constexpr HRESULT D3DERR_NOTAVAILABLE = -3;
constexpr HRESULT D3DERR_DEVICELOST = -4;
constexpr HRESULT D3DXERR_INVALIDDATA = -5;
constexpr HRESULT E_OUTOFMEMORY = -6;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

#ifndef NULL
#define NULL nullptr
#endif
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Each channel keeps only its low 8 bits, so 256 wraps to 0 instead of saturating.
// D3DCOLOR_ARGB(255, 16, 32, 48) gives 0xff102030.
constexpr D3DCOLOR D3DCOLOR_ARGB(unsigned a, unsigned r, unsigned g, unsigned b)
{
    return ((a & 0xffu) << 24) | ((r & 0xffu) << 16) | ((g & 0xffu) << 8) | (b & 0xffu);
}

// Clear flags.
constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

struct D3DRECT
{
    long x1, y1, x2, y2;
};

struct D3DCOLORVALUE
{
    float r, g, b, a;
};

struct D3DVECTOR
{
    float x, y, z;
};

struct D3DVIEWPORT9
{
    DWORD X, Y, Width, Height;
    float MinZ, MaxZ;
};

struct D3DMATERIAL9
{
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power;
};

enum D3DLIGHTTYPE : DWORD
{
    D3DLIGHT_POINT = 1,
    D3DLIGHT_SPOT = 2,
    D3DLIGHT_DIRECTIONAL = 3,
};

struct D3DLIGHT9
{
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse, Specular, Ambient;
    D3DVECTOR Position, Direction;
    float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};

// One table of 256 entries per channel, indexed by the 8-bit input level and holding the 16-bit
// output level.
struct D3DGAMMARAMP
{
    WORD red[256], green[256], blue[256];
};
constexpr DWORD D3DSGR_NO_CALIBRATION = 0;

// Transforms.
enum D3DTRANSFORMSTATETYPE : DWORD
{
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    // Far from the other two values, so a transform type can't index a small array directly.
    D3DTS_WORLD = 256,
};

// Render states the renderers set.
enum D3DRENDERSTATETYPE : DWORD
{
    D3DRS_ZENABLE = 7,
    D3DRS_FILLMODE = 8,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35,
    D3DRS_FOGSTART = 36,
    D3DRS_FOGEND = 37,
    D3DRS_RANGEFOGENABLE = 48,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_FOGVERTEXMODE = 140,
    D3DRS_COLORVERTEX = 141,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_COLORWRITEENABLE = 168,
    D3DRS_BLENDOP = 171,
};
// One past the highest usable state number, not the number of states listed. A table of this size
// can be indexed directly by a state, the highest here being 171.
constexpr DWORD c_nRenderStateCount = 256;

constexpr DWORD D3DZB_FALSE = 0;
constexpr DWORD D3DZB_TRUE = 1;

constexpr DWORD D3DFILL_POINT = 1;
constexpr DWORD D3DFILL_WIREFRAME = 2;
constexpr DWORD D3DFILL_SOLID = 3;

constexpr DWORD D3DBLEND_ZERO = 1;
constexpr DWORD D3DBLEND_ONE = 2;
constexpr DWORD D3DBLEND_SRCCOLOR = 3;
constexpr DWORD D3DBLEND_INVSRCCOLOR = 4;
constexpr DWORD D3DBLEND_SRCALPHA = 5;
constexpr DWORD D3DBLEND_INVSRCALPHA = 6;
constexpr DWORD D3DBLEND_DESTALPHA = 7;
constexpr DWORD D3DBLEND_INVDESTALPHA = 8;
constexpr DWORD D3DBLEND_DESTCOLOR = 9;
constexpr DWORD D3DBLEND_INVDESTCOLOR = 10;

constexpr DWORD D3DBLENDOP_ADD = 1;
constexpr DWORD D3DBLENDOP_SUBTRACT = 2;
constexpr DWORD D3DBLENDOP_REVSUBTRACT = 3;
constexpr DWORD D3DBLENDOP_MIN = 4;
constexpr DWORD D3DBLENDOP_MAX = 5;

constexpr DWORD D3DCULL_NONE = 1;
// Names the winding that is discarded, not the one that is kept.
constexpr DWORD D3DCULL_CW = 2;
constexpr DWORD D3DCULL_CCW = 3;

// Value minus 1 is a set of accepted outcomes: 1 for less, 2 for equal, 4 for greater. LESSEQUAL
// is 4, and 4 - 1 = 3 = less + equal.
constexpr DWORD D3DCMP_NEVER = 1;
constexpr DWORD D3DCMP_LESS = 2;
constexpr DWORD D3DCMP_EQUAL = 3;
constexpr DWORD D3DCMP_LESSEQUAL = 4;
constexpr DWORD D3DCMP_GREATER = 5;
constexpr DWORD D3DCMP_NOTEQUAL = 6;
constexpr DWORD D3DCMP_GREATEREQUAL = 7;
constexpr DWORD D3DCMP_ALWAYS = 8;

constexpr DWORD D3DFOG_NONE = 0;
constexpr DWORD D3DFOG_EXP = 1;
constexpr DWORD D3DFOG_EXP2 = 2;
constexpr DWORD D3DFOG_LINEAR = 3;

constexpr DWORD D3DCOLORWRITEENABLE_RED = 1;
constexpr DWORD D3DCOLORWRITEENABLE_GREEN = 2;
constexpr DWORD D3DCOLORWRITEENABLE_BLUE = 4;
constexpr DWORD D3DCOLORWRITEENABLE_ALPHA = 8;

// Floats travel through render states as their bit patterns.
inline DWORD FloatToDword(float f)
{
    // Copying the bytes avoids the undefined behaviour of reading a float through an integer
    // pointer. No numeric conversion takes place: 1.0f becomes 0x3f800000, not 1.
    DWORD dw;
    __builtin_memcpy(&dw, &f, sizeof dw);
    return dw;
}
inline float DwordToFloat(DWORD dw)
{
    float f;
    __builtin_memcpy(&f, &dw, sizeof f);
    return f;
}

// Texture stage states.
enum D3DTEXTURESTAGESTATETYPE : DWORD
{
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_TEXTURETRANSFORMFLAGS = 24,
};
constexpr DWORD c_nTextureStageStateCount = 33;

constexpr DWORD D3DTOP_DISABLE = 1;
constexpr DWORD D3DTOP_SELECTARG1 = 2;
constexpr DWORD D3DTOP_SELECTARG2 = 3;
constexpr DWORD D3DTOP_MODULATE = 4;

constexpr DWORD D3DTA_DIFFUSE = 0;
constexpr DWORD D3DTA_CURRENT = 1;
constexpr DWORD D3DTA_TEXTURE = 2;

constexpr DWORD D3DTTFF_DISABLE = 0;

// Sampler states.
enum D3DSAMPLERSTATETYPE : DWORD
{
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
};
constexpr DWORD c_nSamplerStateCount = 14;

constexpr DWORD D3DTADDRESS_WRAP = 1;
constexpr DWORD D3DTADDRESS_MIRROR = 2;
constexpr DWORD D3DTADDRESS_CLAMP = 3;

constexpr DWORD D3DTEXF_NONE = 0;
constexpr DWORD D3DTEXF_POINT = 1;
constexpr DWORD D3DTEXF_LINEAR = 2;

// Flexible vertex format bits.
constexpr DWORD D3DFVF_XYZ = 0x002;
constexpr DWORD D3DFVF_NORMAL = 0x010;
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_SPECULAR = 0x080;
// The number of texture coordinate sets is a 4-bit number, not separate flags: (0x212 & 0xf00) >>
// 8 = 2 sets, beside position and normal.
constexpr DWORD D3DFVF_TEXCOUNT_MASK = 0xf00;
constexpr DWORD D3DFVF_TEXCOUNT_SHIFT = 8;
constexpr DWORD D3DFVF_TEX0 = 0x000;
constexpr DWORD D3DFVF_TEX1 = 0x100;
constexpr DWORD D3DFVF_TEX2 = 0x200;
constexpr DWORD D3DFVF_TEX3 = 0x300;
constexpr DWORD D3DFVF_TEX4 = 0x400;
// These codes don't follow the component count: two components are code 0, so a set with no size
// given has two.
constexpr DWORD D3DFVF_TEXTUREFORMAT1 = 3;
constexpr DWORD D3DFVF_TEXTUREFORMAT2 = 0;
constexpr DWORD D3DFVF_TEXTUREFORMAT3 = 1;
constexpr DWORD D3DFVF_TEXTUREFORMAT4 = 2;
// Each set n owns two bits starting at bit 16 + 2n, so n must stay within 0 to 7. For set 1, one
// component gives 3 << 18 = 0xc0000.
constexpr DWORD D3DFVF_TEXCOORDSIZE1(int n) { return D3DFVF_TEXTUREFORMAT1 << (n * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE2(int n) { return D3DFVF_TEXTUREFORMAT2 << (n * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE3(int n) { return D3DFVF_TEXTUREFORMAT3 << (n * 2 + 16); }
constexpr DWORD D3DFVF_TEXCOORDSIZE4(int n) { return D3DFVF_TEXTUREFORMAT4 << (n * 2 + 16); }

// Primitive kinds.
enum D3DPRIMITIVETYPE : DWORD
{
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

// Resource creation.
constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;
// Buffer lock: the caller rewrites the whole locked range, so the old contents are not read back.
constexpr DWORD D3DLOCK_DISCARD = 0x2000;

enum D3DPOOL : DWORD
{
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
};

enum D3DFORMAT : DWORD
{
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_D24S8 = 75,
    D3DFMT_INDEX16 = 101,
    // The compressed formats are four-character codes with the first letter in the lowest byte:
    // 0x44 'D', 0x58 'X', 0x54 'T', 0x31 '1'.
    D3DFMT_DXT1 = 0x31545844,
    D3DFMT_DXT3 = 0x33545844,
    D3DFMT_DXT5 = 0x35545844,
};

enum D3DRESOURCETYPE : DWORD
{
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_TEXTURE = 3,
};

struct D3DSURFACE_DESC
{
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Width;
    UINT Height;
};

struct D3DLOCKED_RECT
{
    // Distance in bytes between the starts of two rows, which can exceed the width of the pixels
    // in one row.
    int Pitch;
    void* pBits;
};

// Queries.
enum D3DQUERYTYPE : DWORD
{
    D3DQUERYTYPE_OCCLUSION = 9,
};
constexpr DWORD D3DISSUE_END = 1;
constexpr DWORD D3DISSUE_BEGIN = 2;
constexpr DWORD D3DGETDATA_FLUSH = 1;

enum D3DBACKBUFFER_TYPE : DWORD
{
    D3DBACKBUFFER_TYPE_MONO = 0,
};

// Texture creation and filtering of the utility library.
constexpr UINT D3DX_DEFAULT = 0xffffffffu;
// The filter kinds are plain numbers, not bits: 3 is LINEAR, not NONE with POINT. NONE is 1, so a
// zero word doesn't mean it.
constexpr DWORD D3DX_FILTER_NONE = 1;
constexpr DWORD D3DX_FILTER_POINT = 2;
constexpr DWORD D3DX_FILTER_LINEAR = 3;
constexpr DWORD D3DX_FILTER_TRIANGLE = 4;
constexpr DWORD D3DX_FILTER_BOX = 5;
// Flag bits above the filter number, combined with it by OR: TRIANGLE with MIRROR is 0x70004. Mask
// them off before comparing the kind.
constexpr DWORD D3DX_FILTER_MIRROR = 0x70000;

enum D3DXIMAGE_FILEFORMAT : DWORD
{
    D3DXIFF_BMP = 0,
};

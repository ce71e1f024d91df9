/*
 * Draws grown species, or their billboards, with the tree renderer in an offscreen GL context and
 * returns the frames as images whose alpha is coverage. One shared CBakeScene owns the context,
 * the device and a scratch directory, through which models and textures reach the renderer's file
 * loaders. A draw call gets its loaded tree from Species, then hands a callback to Render, which
 * runs it over two clear colours and averages the samples down. Light and leaf maps live in the
 * shared effect, so what SetLight and UseLeafMap set applies to later draws until it is set again.
 * UseLeafMap has to come before drawing anything that samples the composite leaf map.
 */
#include "trees/Bake.h"

#include "trees/Trees.h"

#include "core/ErrorReport.h"
#include "core/FrameStats.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/OffscreenContext.h"
#include "render/KelDx9.h"
#include "render/Tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <unistd.h>

namespace forestgen
{
namespace
{
using V3 = std::array<float, 3>;
V3 Sub(const V3& a, const V3& b) { return { a[0] - b[0], a[1] - b[1], a[2] - b[2] }; }
V3 Cross(const V3& a, const V3& b) { return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] }; }
float Dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The vector must not have zero length, as the division is not guarded.
V3 Norm(const V3& a)
{
    const float l = std::sqrt(Dot(a, a));
    return { a[0] / l, a[1] / l, a[2] / l };
}

// Matrices are stored row by row and multiply row vectors, so Mul(a, b) applies a first and then
// b. The cameras rely on this with view first and projection second.
Mat4 Mul(const Mat4& a, const Mat4& b)
{
    Mat4 r {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    return r;
}

// View matrix: x = right, y = up, z = forward (depth grows away from the eye).
Mat4 View(const V3& eye, const V3& dirIn, const V3& upIn)
{
    // dirIn and upIn must not be parallel, or the cross product below is zero and cannot be
    // normalised. Looking along {0, 1, 0} with up {0, 0, 1} gives right {1, 0, 0} and up {0, 0,
    // 1}.
    const V3 f = Norm(dirIn);
    const V3 r = Norm(Cross(f, upIn));
    // Needs no Norm, since r and f are already unit vectors at right angles.
    const V3 u = Cross(r, f);
    return { r[0], u[0], f[0], 0, r[1], u[1], f[1], 0, r[2], u[2], f[2], 0, -Dot(r, eye), -Dot(u, eye), -Dot(f, eye), 1 };
}

// The species renderer reports every texture it loads on standard output; Forestgen's
// output is one line per file it writes, so the renderer's lines are muted.
class CMuteStdout
{
public:
    // Works on the file descriptor, so it mutes all writers to standard output in the process
    // while the object lives. The flush comes first so that text already buffered still reaches
    // the real output.
    CMuteStdout()
    {
        std::fflush(stdout);
        m_nSaved = ::dup(STDOUT_FILENO);
        const int nNull = ::open("/dev/null", O_WRONLY);
        if (nNull >= 0)
        {
            ::dup2(nNull, STDOUT_FILENO);
            ::close(nNull);
        }
    }
    ~CMuteStdout()
    {
        // Pushes the renderer's buffered text into /dev/null before the descriptor is restored;
        // otherwise it would appear later among the progress lines.
        std::fflush(stdout);
        if (m_nSaved >= 0)
        {
            ::dup2(m_nSaved, STDOUT_FILENO);
            ::close(m_nSaved);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    CMuteStdout(const CMuteStdout&) = delete;
    CMuteStdout& operator=(const CMuteStdout&) = delete;

private:
    int m_nSaved = -1;
};

// The single check after the write also catches a failed open, because writing to an unopened
// stream leaves it failed.
void WriteFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& v)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    if (!f)
        throw std::runtime_error("cannot write the bake's scratch file " + p.string());
}

// Both types hold the elements row by row, so nothing is transposed: element 6 goes to row 1,
// column 2.
D3DXMATRIX ToMatrix(const Mat4& m)
{
    D3DXMATRIX r;
    for (int i = 0; i < 16; ++i)
        r.m[i / 4][i % 4] = m[static_cast<std::size_t>(i)];
    return r;
}

// The back buffer keeps no alpha: each view is drawn over two clear colours, and a sample
// is covered where both frames agree.
constexpr std::uint32_t c_auiClear[2] = { 0xff000000u, 0xffff00ffu };
} // namespace

// Maps l..r and b..t, measured from the eye along right and up, to -1..1, and fNear..fFar to 0..1.
// With l = -10 and r = 30 the scale is 0.05 and the shift -0.5, so 30 lands on 1 and -10 on -1.
// The two limits of a pair must differ.
SCamera OrthoCamera(const V3& eye, const V3& dir, const V3& up, float l, float r, float b, float t, float fNear, float fFar)
{
    const Mat4 p { 2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (fFar - fNear), 0,
                   -(r + l) / (r - l), -(t + b) / (t - b), -fNear / (fFar - fNear), 1 };
    return { Mul(View(eye, dir, up), p), eye, Norm(dir) };
}

// fFovY is the full vertical angle in degrees; 90 gives f = 1. Up is fixed to +z, so the target
// must not lie straight above or below the eye. After the divide by w, depth is 0 at fNear and 1
// at fFar.
SCamera PerspectiveCamera(const V3& eye, const V3& target, float fFovY, float fAspect, float fNear, float fFar)
{
    const float f = 1.0f / std::tan(fFovY * 0.5f * 3.14159265f / 180.0f);
    const Mat4 p { f / fAspect, 0, 0, 0, 0, f, 0, 0, 0, 0, fFar / (fFar - fNear), 1, 0, 0, -fNear * fFar / (fFar - fNear), 0 };
    return { Mul(View(eye, Sub(target, eye), { 0, 0, 1 }), p), eye, Norm(Sub(target, eye)) };
}

// The scene is built on the first call and kept until the program ends. If the constructor throws,
// the pointer stays empty and the next call tries again.
CBakeScene& CBakeScene::Get()
{
    static std::unique_ptr<CBakeScene> s_pScene;
    if (!s_pScene)
        s_pScene.reset(new CBakeScene());
    return *s_pScene;
}

CBakeScene::CBakeScene()
{
    // Mesa's software rasterizer with a fixed thread count: the images do not depend on the
    // machine's GPU or its number of cores.
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    ::setenv("LP_NUM_THREADS", "2", 1);
    // Comes after the environment variables because Mesa reads them while the context is set up.
    // Context and device share the size c_nMaxFrame, the limit that Begin checks against.
    m_pContext = std::make_unique<COffscreenContext>(c_nMaxFrame, c_nMaxFrame);
    if (!m_pContext->Valid())
        throw std::runtime_error("no offscreen GL context for the billboard bake: " + m_pContext->Error());
    m_pDevice = std::make_unique<CDevice>(c_nMaxFrame, c_nMaxFrame);
    CKelDx9::SetDevice(m_pDevice.get());
    // Turns the renderer's fatal errors into exceptions, so they reach the catch in main.
    SetFatalErrorHandler([](const std::string& strText) -> void { throw std::runtime_error(strText); });

    // The process id keeps runs at the same time out of each other's scratch files.
    m_cDir = std::filesystem::temp_directory_path() / ("forestgen_bake_" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_cDir);
    WriteFile(m_cDir / "white.dds", EncodeDds(CImage(4, 4, { 1, 1, 1, 1 }), false));
    CMuteStdout mute;
    // Static because the effect and CTree go on using its texture after the constructor returns.
    // It serves as the composite shadow map until UseLeafMap sets one, and as the projected shadow
    // map throughout.
    static CTexture s_cWhite;
    s_cWhite.Load((m_cDir / "white.dds").c_str());
    CTree::SetWhiteTexture(s_cWhite.GetTexture());

    CEffect* pEffect = CTree::CreateEffect();
    D3DXMATRIX mIdentity;
    D3DXMatrixIdentity(&mIdentity);
    // Identity matrices for wind and leaf angles hold the tree at rest, so a bake does not depend
    // on a moment of the animation.
    const D3DXMATRIX amWind[2] = { mIdentity, mIdentity };
    pEffect->SetMatrixArray("g_amWindMatrices", amWind, 2);
    const D3DXMATRIX amAngles[4] = { mIdentity, mIdentity, mIdentity, mIdentity };
    pEffect->SetMatrixArray("g_amLeafAngleMatrices", amAngles, 4);
    pEffect->SetMatrix("g_matProjectedShadowMatrix", &mIdentity);
    // Gives the effect the scene's initial light, so drawing works before a caller sets one.
    // SetLight fetches the effect, which therefore has to be created first.
    SetLight(m_sLight);
    const float afMotion[2] = { 0.0f, 0.0f };
    pEffect->SetFloatArray("g_vSelfShadowMotion", afMotion, 2);
    // No fog: the billboards are fogged where they stand.
    const float afFog[2] = { 100000.0f, 200000.0f };
    pEffect->SetFloatArray("g_vFogParams", afFog, 2);
    const float afHeightFog[3] = { 0.0f, 0.0f, 0.0f };
    pEffect->SetFloatArray("g_vHeightFogParams", afHeightFog, 3);
    pEffect->SetTexture("g_texCompositeShadowMap", s_cWhite.GetTexture());
    pEffect->SetTexture("g_texProjectedShadowMap", s_cWhite.GetTexture());
    m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // A fragment passes when its alpha is at least the reference value; DrawQuads sets that value
    // for each quad.
    m_pDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    m_pDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

// The direction is also part of the key in Species, so a new direction makes the next draw load a
// fresh tree. A change of the other values reuses the loaded tree and acts through the light
// record and the effect.
void CBakeScene::SetLight(const SBakeLight& light)
{
    m_sLight = light;
    // The tree runtime's light 0 and the effect's light parameters, as the demo and the
    // forest set them.
    const float afLight[16] = { light.afDir[0], light.afDir[1], light.afDir[2], light.afSun[0], light.afSun[1], light.afSun[2],
                                light.fAmbient, light.fAmbient, light.fAmbient, 0, 0, 0, 0, 1, 0, 0 };
    SetLightRecord(0, afLight);
    CEffect* pEffect = CTree::GetEffect();
    const D3DXVECTOR4 vLight(light.afDir[0], light.afDir[1], light.afDir[2], 1.0f);
    pEffect->SetVector("g_vLightPosition", &vLight);
    const D3DXVECTOR4 vDiffuse(light.afSun[0], light.afSun[1], light.afSun[2], 1.0f);
    pEffect->SetVector("g_vLightDiffuse", &vDiffuse);
    const D3DXVECTOR4 vAmbient(light.fAmbient, light.fAmbient, light.fAmbient, 1.0f);
    pEffect->SetVector("g_vLightAmbient", &vAmbient);
    // The global saturation scales the ambient term and each part's own saturation. An ambient of
    // 0.5 with a global saturation of 0.8 gives 0.4, and a branch saturation of 0.9 becomes 0.72.
    const float fGlobal = light.fAmbient * light.fGlobalSaturation;
    const float afAmbient[3] = { fGlobal, fGlobal, fGlobal };
    pEffect->SetFloatArray("g_vGlobalAmbient", afAmbient, 3);
    pEffect->SetFloat("g_fBranchSaturation", light.fBranchSaturation * light.fGlobalSaturation);
    pEffect->SetFloat("g_fFrondSaturation", light.fFrondSaturation * light.fGlobalSaturation);
    pEffect->SetFloat("g_fLeafSaturation", light.fLeafSaturation * light.fGlobalSaturation);
    pEffect->SetFloat("g_fBillboardSaturation", light.fBillboardSaturation * light.fGlobalSaturation);
}

CBakeScene::~CBakeScene()
{
    // The trees go first, while the device and context they were loaded with still exist.
    m_mapTrees.clear();
    SetFatalErrorHandler(nullptr);
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_cDir, ec);
}

void CBakeScene::UseLeafMap(const CImage& cComposite, const CImage& cSelfShadow, int nSpecies)
{
    // Each map gets a file name of its own: a texture, once loaded, stays.
    const std::string strN = std::to_string(m_nLeafMaps++);
    const auto leaf = m_cDir / ("CompositeLeafMap" + strN + ".dds");
    const auto shadow = m_cDir / ("CompositeShadowMap" + strN + ".dds");
    WriteFile(leaf, EncodeCompositeMap(cComposite, nSpecies));
    WriteFile(shadow, EncodeDds(cSelfShadow));
    CMuteStdout mute;
    // The leaf texture is shared by all trees, so the map loaded here serves every species drawn
    // afterwards and has to contain each of them.
    CTree::LeafTexture().Load(leaf.c_str());
    // One static object is loaded again on each call; it outlives the call because the effect
    // keeps using its texture.
    static CTexture s_cShadow;
    s_cShadow.Load(shadow.c_str());
    CEffect* pEffect = CTree::GetEffect();
    pEffect->SetTexture("g_texCompositeLeafMap", CTree::LeafTexture().GetTexture());
    pEffect->SetTexture("g_texCompositeShadowMap", s_cShadow.GetTexture());
}

CTree& CBakeScene::Species(CGrownSpecies& s)
{
    // The lookup inserts an empty entry on first use. If writing or loading throws before p is
    // set, the entry stays empty and the next call starts over. The slot is in the key because the
    // tree is constructed for it.
    auto& p = m_mapTrees[{ s.Design().strName, s.ModelSeed(), s.Slot(), m_sLight.afDir }];
    if (p)
        return *p;
    // The light direction is left out of the name, so a second direction writes the same files
    // again and loads them into a tree of its own.
    const auto dir = m_cDir / (s.Design().strName + "_" + std::to_string(s.ModelSeed()) + "_" + std::to_string(s.Slot()));
    std::filesystem::create_directories(dir);
    WriteFile(dir / "tree.vrd", s.ModelBytes());
    // Swaps the extension of the design's bark name: "Bark.tga" leads to Bark.dds and
    // BarkNormal.dds. Both are written beside tree.vrd before the model is loaded.
    std::string strBark = s.Design().sModel.m_cTreeInfo.m_strBarkTexture;
    if (const auto dot = strBark.rfind('.'); dot != std::string::npos)
        strBark.resize(dot);
    WriteFile(dir / (strBark + ".dds"), EncodeDds(s.Bark().cColor));
    WriteFile(dir / (strBark + "Normal.dds"), EncodeDds(s.Bark().cNormal));
    CMuteStdout mute;
    p = std::make_unique<CTree>(s.Slot());
    p->Load((dir / "tree.vrd").c_str());
    return *p;
}

void CBakeScene::Begin(const SCamera& cam, int w, int h, int nSuper, std::uint32_t uiClear)
{
    // The supersampled size has to fit, not just the image: 512 pixels at nSuper 4 need a frame of
    // 2048.
    if (w * nSuper > c_nMaxFrame || h * nSuper > c_nMaxFrame)
        throw std::runtime_error("bake frame larger than the offscreen frame");
    // Clear acts only inside the current viewport, so the full frame is set first and the smaller
    // view after it. The view starts at the top left corner, where Render begins to read.
    const D3DVIEWPORT9 sFull { 0, 0, c_nMaxFrame, c_nMaxFrame, 0.0f, 1.0f };
    m_pDevice->SetViewport(&sFull);
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, uiClear, 1.0f, 0);
    const D3DVIEWPORT9 sView { 0, 0, static_cast<DWORD>(w * nSuper), static_cast<DWORD>(h * nSuper), 0.0f, 1.0f };
    m_pDevice->SetViewport(&sView);
    const D3DXMATRIX m = ToMatrix(cam.mViewProj);
    CTree::GetEffect()->SetMatrix("g_mWorldViewProjection", &m);
    CArbolixRT::SetCamera(cam.afEye.data(), cam.afDir.data());
}

CImage CBakeScene::Render(const SCamera& cam, int w, int h, int nSuper, const std::function<void()>& fnDraw)
{
    std::vector<std::uint32_t> v, vOther;
    for (int nPass = 0; nPass < 2; ++nPass)
    {
        Begin(cam, w, h, nSuper, c_auiClear[nPass]);
        fnDraw();
        m_pDevice->ReadBackBuffer(nPass == 0 ? v : vOther);
    }
    CImage img(w, h);
    const float n = static_cast<float>(nSuper * nSuper);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            float r = 0, g = 0, b = 0, a = 0;
            for (int j = 0; j < nSuper; ++j)
                for (int i = 0; i < nSuper; ++i)
                {
                    // Rows of the read-back are c_nMaxFrame long whatever w is. With nSuper 2,
                    // pixel (3, 1) and sample i = 1, j = 0, this reads row 2, column 7.
                    const std::uint32_t u = v[static_cast<std::size_t>(y * nSuper + j) * c_nMaxFrame + static_cast<std::size_t>(x * nSuper + i)];
                    // Where nothing was drawn, one frame shows black and the other magenta. A
                    // sample blended with the background differs too and is left out.
                    if (u != vOther[static_cast<std::size_t>(y * nSuper + j) * c_nMaxFrame + static_cast<std::size_t>(x * nSuper + i)])
                        continue;
                    r += static_cast<float>((u >> 16) & 0xff) / 255.0f;
                    g += static_cast<float>((u >> 8) & 0xff) / 255.0f;
                    b += static_cast<float>(u & 0xff) / 255.0f;
                    a += 1.0f;
                }
            // Colour is averaged over the covered samples alone, which keeps the clear colours out
            // of the edges; coverage goes into alpha without scaling the colour. A pixel with no
            // covered sample takes the empty SRgba.
            img.At(x, y) = a > 0 ? SRgba { r / a, g / a, b / a, a / n } : SRgba {};
        }
    return img;
}

CImage CBakeScene::DrawTree(CGrownSpecies& s, const SCamera& cam, float fLod, int w, int h, int nSuper, float fShade)
{
    // Fetched outside the callback, so a first-time load is finished before Render clears the
    // frame and starts its passes.
    CTree& t = Species(s);
    return Render(cam, w, h, nSuper, [&] { DrawSpecies(t, fLod, fShade); });
}

void CBakeScene::DrawSpecies(CTree& t, float fLod, float fShade)
{
    STreeDrawInstance sInstance;
    sInstance.m_fLod = fLod;
    sInstance.m_fTerrainShading = fShade;
    // The draw calls require a statistics record; its contents are dropped.
    SFrameStats sStats {};
    // The forest's passes and states: branches and fronds culled, leaves two-sided.
    if (t.m_bHasBranches)
    {
        t.BeginBranches(false, false);
        t.SetBranchTextures(false);
        t.DrawBranches(sInstance, 100, sStats);
        CTree::EndPass();
    }
    if (t.m_bHasFronds)
    {
        t.BeginFronds(false, false);
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        t.SetFrondMaterial(false);
        t.DrawFronds(sInstance, 100, sStats);
        CTree::EndPass();
    }
    if (t.m_bHasLeaves)
    {
        t.BeginLeaves(false, false);
        // The cull mode stays on the device from the fronds, so without this line leaf cards
        // facing away would be lost.
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        t.SetLeafTables();
        t.DrawLeaves(sInstance, sStats);
        CTree::EndPass();
    }
}

// Asks the runtime for the billboards that fit this camera and level of detail, writes their
// corners and image coordinates into the effect's tables, and lists one draw for each active
// image. The quads themselves carry only table indexes.
CImage CBakeScene::DrawBillboard(CGrownSpecies& s, const SCamera& cam, float fLod, int w, int h, int nSuper, std::uint8_t ucLight)
{
    // Spreads the light value over red, green and blue with full alpha: 0x80 gives 0xff808080.
    const std::uint32_t uiColour = 0xff000000u + ucLight * 0x010101u;
    CTree& t = Species(s);
    // Begin sets the camera as well, but only inside Render, which is too late for the geometry
    // requested below.
    CArbolixRT::SetCamera(cam.afEye.data(), cam.afDir.data());
    CArbolixRT& rt = t.GetRuntime();
    rt.SetLodLevel(fLod);
    TreeGeometry g;
    rt.GetGeometry(g, CArbolixRT::BillboardGeometryFlag);
    CEffect* pEffect = CTree::GetEffect();
    // The species' corner and image entries of the billboard tables; the horizontal image
    // borrows the entries of the next slot, which holds no other species here.
    const int nSlot = s.Slot(), nFlat = (nSlot + 1) % CTree::c_nMaxUniqueTrees;
    // Each slot has four consecutive entries, one per corner, and the second image's texture
    // coordinates start 32 entries on. Slot 3, corner 2, image 1 uses texture entry 46 and corner
    // entry 14. The corner's fourth component carries the tree's crown sun gain.
    auto setEntries = [&](int nEntrySlot, int nImage, const BillboardGeometry& b, bool bCorners) {
        for (int k = 0; k < 4; ++k)
        {
            const UINT uiEntry = static_cast<UINT>(4 * nEntrySlot + k);
            pEffect->SetFloatArray(pEffect->GetParameterElement("g_avBillboardTexCoords", uiEntry + 32 * static_cast<UINT>(nImage)),
                                   b.m_pTexCoords + 2 * k, 2);
            if (bCorners)
            {
                const D3DXVECTOR4 v(b.m_pCoords[3 * k], b.m_pCoords[3 * k + 1], b.m_pCoords[3 * k + 2], t.m_fCrownSunGain);
                pEffect->SetVector(pEffect->GetParameterElement("g_avBillboardCoords", uiEntry), &v);
            }
        }
    };
    std::vector<SBillboardDraw> vDraws;
    if (g.m_sBillboard0.m_bIsActive && g.m_sBillboard0.m_pCoords)
    {
        setEntries(nSlot, 0, g.m_sBillboard0, true);
        vDraws.push_back({ g.m_sBillboard0.m_fAlphaTestValue, nSlot, 0, uiColour });
    }
    if (g.m_sBillboard1.m_bIsActive && g.m_sBillboard1.m_pCoords)
    {
        // No corners are written here: the second image is drawn on those of the first and differs
        // in texture coordinates and alpha test value.
        setEntries(nSlot, 1, g.m_sBillboard1, false);
        vDraws.push_back({ g.m_sBillboard1.m_fAlphaTestValue, nSlot, 1, uiColour });
    }
    // Seen edge-on (within a degree) the horizontal image is a sliver: not drawn.
    const BillboardGeometry& flat = g.m_sHorizontalBillboard;
    // Corners 0 and 2 are opposite, so their mean is the centre of the quad. The factor 0.0175 is
    // about the tangent of one degree: at a horizontal distance of 100, a height difference below
    // 1.75 skips the image.
    const bool bEdgeOn = flat.m_pCoords && std::fabs(cam.afEye[2] - flat.m_pCoords[2]) <
                                            0.0175f * std::hypot(cam.afEye[0] - 0.5f * (flat.m_pCoords[0] + flat.m_pCoords[6]),
                                                                 cam.afEye[1] - 0.5f * (flat.m_pCoords[1] + flat.m_pCoords[7]));
    if (flat.m_bIsActive && flat.m_pCoords && !bEdgeOn)
    {
        // The flat image needs corners of its own, which would overwrite the upright ones if it
        // used nSlot.
        setEntries(nFlat, 0, g.m_sHorizontalBillboard, true);
        vDraws.push_back({ g.m_sHorizontalBillboard.m_fAlphaTestValue, nFlat, 0, uiColour });
    }
    return Render(cam, w, h, nSuper, [&] { DrawQuads(vDraws); });
}

void CBakeScene::DrawQuads(const std::vector<SBillboardDraw>& vDraws)
{
    CEffect* pEffect = CTree::GetEffect();
    UINT uiPasses = 0;
    pEffect->SetTechnique("TBillboards_InTransition");
    pEffect->Begin(&uiPasses, 0);
    pEffect->BeginPass(0);
    pEffect->CommitChanges();
    m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    for (const SBillboardDraw& d : vDraws)
    {
        // Such an image counts as wholly faded out, so its quad is skipped.
        if (d.fAlphaTest >= 255.0f)
            continue;
        // A negative value is raised to 0 first, because converting a negative float to an
        // unsigned type is undefined.
        m_pDevice->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(std::max(0.0f, d.fAlphaTest)));
        // The positions stay zero; each vertex carries a texture entry, a corner entry and a
        // number combining slot and image. Slot 2, image 1, corner 3 gives 43, 11 and 10. The
        // first two must match the layout that setEntries writes.
        SBillboardVertex asFan[4];
        for (int k = 0; k < 4; ++k)
            asFan[k] = { { 0.0f, 0.0f, 0.0f }, d.uiColour, static_cast<float>(4 * d.nSlot + k + 32 * d.nImage),
                         static_cast<float>(4 * d.nSlot + k), static_cast<float>(d.nSlot + 8 * d.nImage) };
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asFan, sizeof(SBillboardVertex));
    }
    pEffect->EndPass();
    pEffect->End();
}

} // namespace forestgen

// Repeatability: the same environment, generator state and camera path give the same
// instances, visible sets and downwash choices in two processes (whose memory layouts differ),
// and the per-frame work allocates nothing once its lists and free lists are warm.
#include "forest/ForestFixture.h"

#include "math/Matrix.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

// Drives a test forest along a circular camera path and compares or counts what comes out. The
// forest's placements and per-frame results are turned into text, and the test binary starts
// itself twice to get that text from fresh processes, passing the output path through an
// environment variable. The parent then compares both files with each other and with a forest of
// its own. The allocation test runs the same frames without text and reads a counter kept by the
// global operator new that is replaced here.
extern char** environ;

namespace
{
// Counts up in both replaced forms of new and is never reset, so a test takes the difference of
// two readings. Atomic because new may be called from any thread.
std::atomic<long> g_nAllocations{0};
} // namespace

// The library's default array new calls this form, so vectors and arrays are counted as well.
void* operator new(std::size_t n)
{
    ++g_nAllocations;
    // malloc(0) may return null, which would look like a failure here; asking for one byte keeps a
    // zero-size new valid.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// The nothrow forms (std::stable_sort's buffer) must come from the same malloc as the
// deletes below, or a sanitizer sees new and free mismatched.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    ++g_nAllocations;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace
{
// Hands out planes that are mere addresses inside a char array; nothing here reads or writes
// through them. Both kinds of plane share one free list, and the plane released last is handed out
// first.
class CFakeLightmaps : public CForestLightmapCalls
{
public:
    CLightmapPlane* AllocateObjectPlane() override { return Take(); }
    void ReleaseObjectPlane(CLightmapPlane* p) override { m_vFree.push_back(p); }
    CLightmapPlane* AllocateHiResPlane() override { return Take(); }
    void ReleaseHiResPlane(CLightmapPlane* p) override { m_vFree.push_back(p); }
    void RenderShadowsOntoObject(CForest&, CForestInstance&) override {}
    void RenderRegionLightmap(CForest&, CTerrainRegion&, CLightmapPlane*) override {}

private:
    CLightmapPlane* Take()
    {
        if (!m_vFree.empty())
        {
            CLightmapPlane* p = m_vFree.back();
            m_vFree.pop_back();
            return p;
        }
        // Each new plane takes the next byte's address, so the first 200000 are distinct; the
        // modulo then keeps the index inside the array.
        return reinterpret_cast<CLightmapPlane*>(&m_acStore[m_nNext++ % m_acStore.size()]);
    }
    std::array<char, 200000> m_acStore{};
    size_t m_nNext = 0;
    std::vector<CLightmapPlane*> m_vFree;
};

// A tree-sound pool of four silent sources.
class CQuietPool : public CTreeSoundPool
{
public:
    int NumSources() const override { return 4; }
    bool IsPlaying(int n) override { return m_abPlaying[n]; }
    void SetPosition(int, float, float, float) override {}
    void PlayLooping(int n) override { m_abPlaying[n] = true; }
    void SetLevel(int, float) override {}
    void Halt(int n) override { m_abPlaying[n] = false; }
    bool m_abPlaying[4] = {false, false, false, false};
};

// One frame of a camera path: position along a circle, looking along it; the helicopter
// hovers ahead of the camera.
void Frame(CForest& c, int nFrame, std::ostream* pDigest)
{
    // The angle grows 0.05 radians a frame, so a full circle takes 2 pi / 0.05, about 125.7
    // frames. Frame 0 stands at (1500, 0) and looks along +y.
    const float a = 0.05f * nFrame;
    const float afEye[3] = {1500.0f * std::cos(a), 1500.0f * std::sin(a), 0.0f};
    const float fZ = GetTerrainSample(afEye[0], afEye[1]).m_fHeight + 20.0f;
    const D3DXVECTOR3 vEye(afEye[0], afEye[1], fZ);
    // The tangent of the circle, tilted slightly down. Its length is about 1.001, and it is passed
    // on without normalizing.
    const D3DXVECTOR3 vForward(-std::sin(a), std::cos(a), -0.05f);
    const D3DXVECTOR3 vAt(vEye.x + vForward.x, vEye.y + vForward.y, vEye.z + vForward.z), vUp(0, 0, 1);
    D3DXMATRIX mView, mProjection;
    D3DXMatrixLookAtRH(&mView, &vEye, &vAt, &vUp);
    D3DXMatrixPerspectiveFovRH(&mProjection, 0.7f, 16.0f / 9.0f, 1.0f, c.GetVisibility());
    c.SetFrustum(mProjection, mView);
    SCullCamera s;
    s.m_afPosition[0] = vEye.x;
    s.m_afPosition[1] = vEye.y;
    s.m_afPosition[2] = vEye.z;
    s.m_afForward[0] = vForward.x;
    s.m_afForward[1] = vForward.y;
    s.m_afForward[2] = vForward.z;
    c.CullRegions(s);
    c.CullTrees(s.m_afPosition);
    c.CullMeshes(s.m_afPosition);
    c.UpdateRegionLightmaps();
    // 100 feet ahead along the view direction and 40 above the eye, so 60 above the ground under
    // the camera.
    const float afHeli[3] = {vEye.x + 100 * vForward.x, vEye.y + 100 * vForward.y, fZ + 40};
    c.SetHelicopterPosition(afHeli);
    // The clock follows the frame number at 0.1 a frame and does not wrap with the circle, so a
    // later lap sees the same places at other times.
    c.UpdateWind(0.1f * nFrame, s.m_afForward);
    c.UpdateDownwash(s.m_afPosition);
    // Static, so the playing flags carry over from frame to frame, and to a later forest in the
    // same process. The digest records nothing of them.
    static CQuietPool s_cPool;
    c.PlaceTreeSounds(s_cPool, s.m_afPosition);
    // Leaves before any formatting, since stream output could allocate and spoil the count.
    if (!pDigest)
        return;
    std::ostream& o = *pDigest;
    o << "frame " << nFrame << " regions";
    // Regions form a 60 x 60 grid, so column 2, row 5 is written as 125. Lists are written in the
    // order they are held, so a changed order counts as a difference too.
    for (const CTerrainRegion* r : c.GetVisibleRegions())
        o << ' ' << r->m_nColumn * 60 + r->m_nRow << (r->m_bFar ? 'f' : 'n');
    o << "\nnear";
    for (const auto& v : c.GetVisibleTrees())
        for (const CTreeInstance* p : v)
            o << ' ' << p->GetNumber() << ':' << p->Get3dData()->m_fLod;
    o << "\nbillboards " << c.GetBillboardCount() << "\nmeshes";
    for (const CMeshInstance* p : c.GetVisibleMeshes())
        o << ' ' << p->GetNumber();
    o << "\ndownwash";
    // The wind object is written as its offset from object 0, because raw addresses differ between
    // processes. Each listed tree must have its downwash record set.
    for (const CTreeInstance* p : c.GetDownwashTrees())
        o << ' ' << p->GetNumber() << '@' << (p->m_pDownwash->m_pBase - &c.GetWindObject(0)) << '='
          << p->m_pDownwash->m_fStrength;
    o << '\n';
}

std::string Digest(CForest& c)
{
    std::ostringstream o;
    // Nine significant digits are enough to tell any two different floats apart, so rounding in
    // the text cannot hide a difference.
    o.precision(9);
    for (const CTerrainRegion& r : c.GetRegions())
        for (const CTreeInstance* p : r.m_vTrees)
            o << p->GetNumber() << ' ' << p->InstanceOf()->GetIndex() << ' ' << p->m_afPos[0] << ' ' << p->m_afPos[1]
              << ' ' << p->m_afPos[2] << '\n';
    for (int n = 0; n < 40; ++n)
        Frame(c, n, &o);
    return o.str();
}

// 72000 objects over 3600 regions make 20 per region, twice the fixture's default. Returns its
// argument so that the call can be nested in Digest().
CForest& WindyForest(CForest& c, const char* szDir)
{
    PopulateTestForest(c, TestDataDir(szDir), 72000);
    ZephraParams s;
    s.NumMatrices = 1;
    s.NumLeafAngles = 4;
    for (int i = 0; i < c_nNumWindObjects; ++i)
        c.GetWindObject(i).SetParameters(s);
    return c;
}
} // namespace

// Run by the test below in a child process: writes the digest to the named file.
TEST(Determinism, ChildWritesDigest)
{
    const char* szOut = std::getenv("LUMERIA_FOREST_DIGEST");
    if (!szOut)
        GTEST_SKIP() << "runs only as the child of TwoProcessesAgree";
    CForest c;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // process exits.
    std::ofstream(szOut) << Digest(WindyForest(c, "forest_digest_child"));
}

TEST(Determinism, TwoProcessesAgree)
{
    const auto pDir = TestDataDir("forest_digest");
    std::string astrDigests[2];
    for (int i = 0; i < 2; ++i)
    {
        const std::string strOut = (pDir / ("digest" + std::to_string(i))).string();
        const std::string strEnv = "LUMERIA_FOREST_DIGEST=" + strOut;
        std::vector<char*> vEnv;
        for (char** p = environ; *p; ++p)
            vEnv.push_back(*p);
        // The vector holds bare pointers, so strEnv must live until the spawn below has returned.
        // The null entry after it ends the list.
        vEnv.push_back(const_cast<char*>(strEnv.c_str()));
        vEnv.push_back(nullptr);
        char szFilter[] = "--gtest_filter=Determinism.ChildWritesDigest";
        // Names the running test binary itself. The arguments are writable arrays because argv
        // takes char*, not const char*.
        char szSelf[] = "/proc/self/exe";
        char* apArgs[] = {szSelf, szFilter, nullptr};
        pid_t nPid = 0;
        ASSERT_EQ(posix_spawn(&nPid, "/proc/self/exe", nullptr, nullptr, apArgs, vEnv.data()), 0);
        int nStatus = 0;
        // Waiting here makes the file ready to read and keeps the two children from working in the
        // same data folder at once.
        ASSERT_EQ(waitpid(nPid, &nStatus, 0), nPid);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
        std::ifstream cIn(strOut);
        std::stringstream ss;
        ss << cIn.rdbuf();
        astrDigests[i] = ss.str();
    }
    // Two empty files would compare equal, and a skipped child also exits with 0, so the size is
    // checked first.
    ASSERT_GT(astrDigests[0].size(), 10000u);
    // The trailing space matters: the heading is followed directly by a newline when no tree is
    // listed, so this needs at least one tree in the downwash.
    EXPECT_NE(astrDigests[0].find("downwash "), std::string::npos);
    // Compared as a bool so that a failure does not print both long texts.
    EXPECT_TRUE(astrDigests[0] == astrDigests[1]) << "the two runs differ";
    // And this process agrees too.
    CForest c;
    EXPECT_TRUE(Digest(WindyForest(c, "forest_digest_parent")) == astrDigests[0]);
}

TEST(FrameWork, AllocatesNothingOnceWarm)
{
    CForest c;
    WindyForest(c, "forest_alloc");
    CFakeLightmaps cLightmaps;
    c.SetLightmapCalls(&cLightmaps);
    // Warm: lists, free lists and record pools reach their largest sizes in two laps of
    // the circle (126 frames each; the clock runs on).
    for (int n = 0; n < 252; ++n)
        Frame(c, n, nullptr);
    const long nBefore = g_nAllocations.load();
    // Measures a third lap, frames 252 to 377, with the clock continuing from the warm-up.
    for (int n = 252; n < 378; ++n)
        Frame(c, n, nullptr);
    EXPECT_EQ(g_nAllocations.load() - nBefore, 0);
}

/*
 * Builds three fixed tree models in code and turns a model into bytes through the tree file
 * writer. Each builder starts from Base, which sets size and seeds, then appends branch levels in
 * order through MakeLevel and fills in the leaf textures. Numbers become curves by way of curve
 * text and the shared spline cache, so equal parameters reuse one cache entry. The models are
 * returned by value and a caller may alter its copy. A changed constant here changes the model
 * built from it, and so what anything comparing its bytes sees.
 */
#include "ReferenceTrees.h"

#include "treert/TreeFileWriter.h"

// Maps the line y = x onto the range from fA to fB. fA may be the larger one, which gives a
// falling curve: 0.5 and 0.25 yield about 0.375 halfway along.
CBezierSpline LinearCurve(float fA, float fB, float fVariance)
{
    return CBezierSpline::FromCache(MakeCurveText(fA, fB, fVariance, { { 0.0f, 0.0f, 1.0f, 1.0f, 0.3f }, { 1.0f, 1.0f, 1.0f, 1.0f, 0.3f } }));
}

CBezierSpline FlatCurve(float fValue, float fVariance)
{
    return CBezierSpline::FromCache(MakeFlatCurveText(fValue, fVariance));
}

namespace
{
// The builders fill this by position with 13 values, so the order of the fields is part of their
// meaning. Most are floats, and a field inserted or swapped here would shift values without a
// compile error.
struct SLevel
{
    float m_fLengthBase, m_fLengthTip; // length curve over the position on the parent
    float m_fRadius;                    // radius curve (fraction of the tree size)
    float m_fTipRadius;                 // radius profile at the tip
    float m_fStartAngle;
    // Becomes the variance of the disturbance curve, not its value.
    float m_fDisturbance;
    float m_fGravity;                   // gravity profile value (0.5 = none)
    float m_fGravityScale;
    int m_nSides, m_nSegments;
    float m_fFirst, m_fLast, m_fFrequency;
};

CBranchLevel MakeLevel(const SLevel& s)
{
    CBranchLevel l;
    l.m_cLength = LinearCurve(s.m_fLengthBase, s.m_fLengthTip);
    l.m_cRadius = FlatCurve(s.m_fRadius);
    l.m_cRadiusProfile = LinearCurve(1.0f, s.m_fTipRadius);
    // The spread of 4 is the same for every level, so a start angle of 50 varies between 46 and
    // 54.
    l.m_cStartAngle = FlatCurve(s.m_fStartAngle, 4.0f);
    l.m_cDisturbance = FlatCurve(1.0f);
    // Both points sit at y = 1 in a range of 0 to 1, so the base value is 1 and the level's
    // disturbance acts only as noise around it. A setting of 3 gives values from -2 to 4.
    l.m_cDisturbance = CBezierSpline::FromCache(MakeCurveText(0.0f, 1.0f, s.m_fDisturbance,
                                                             { { 0.0f, 1.0f, 1.0f, 0.0f, 0.3f }, { 1.0f, 1.0f, 1.0f, 0.0f, 0.3f } }));
    l.m_cGravityProfile = FlatCurve(s.m_fGravity);
    l.m_cGravityScale = FlatCurve(s.m_fGravityScale);
    // The flexibility curves and the two around settings below do not come from SLevel, so an edit
    // to them reaches every level of all three models.
    l.m_cFlexibility = FlatCurve(0.8f);
    l.m_cFlexibilityProfile = LinearCurve(0.0f, 1.0f);
    l.m_nSides = s.m_nSides;
    l.m_nSegments = s.m_nSegments;
    l.m_fFirstChild = s.m_fFirst;
    l.m_fLastChild = s.m_fLast;
    l.m_fFrequency = s.m_fFrequency;
    l.m_bAroundAbsolute = true;
    l.m_fRepeatAround = 2.0f;
    return l;
}

CLeafTexture MakeLeafTexture(const char* szName, float fSize, CVec3 cColor, bool bSecondary)
{
    CLeafTexture t;
    t.m_strName = szName;
    // Both sides take the same size, so the leaves are square.
    t.m_cRelativeSize = { fSize, fSize, 0.0f };
    t.m_cOrigin = { 0.5f, 0.0f, 0.0f };
    t.m_cColor = cColor;
    t.m_fColorVariance = 0.1f;
    t.m_bSecondary = bSecondary;
    return t;
}

STreeModel Base(float fSize, unsigned uiSeed)
{
    STreeModel m;
    m.m_cTreeInfo.m_fSize = fSize;
    // The variance follows the size at one tenth: 30 gives 3, and 6 gives 0.6.
    m.m_cTreeInfo.m_fSizeVariance = fSize * 0.1f;
    m.m_cTreeInfo.m_uiSeed = uiSeed;
    m.m_cTreeInfo.m_strBarkTexture = "bark.png";
    // The offset keeps the two stored seeds different, for example 4242 and 4249, so a mix-up
    // between them shows.
    m.m_uiSrandSeed = uiSeed + 7;
    return m;
}
}

// The fullest of the three models: only this one sets flares, texture twist, composite,
// projection, collision objects and user text. The other two leave those at their defaults.
STreeModel MakeBroadleaf()
{
    STreeModel m = Base(30.0f, 4242);
    auto& v = m.m_cTreeInfo.m_vBranchLevels;
    v.push_back(MakeLevel({ 1.0f, 1.0f, 0.04f, 0.3f, -90.0f, 3.0f, 0.5f, 0.0f, 12, 8, 0.35f, 1.0f, 14.0f }));
    v.push_back(MakeLevel({ 0.5f, 0.25f, 0.012f, 0.3f, 50.0f, 6.0f, 0.6f, 0.2f, 6, 5, 0.2f, 1.0f, 20.0f }));
    v.push_back(MakeLevel({ 0.15f, 0.1f, 0.003f, 0.4f, 45.0f, 8.0f, 0.55f, 0.2f, 4, 3, 0.1f, 1.0f, 60.0f }));
    // Each model ends with a level of this form, in which only length and radius differ: constant
    // length, no disturbance, three sides and one segment.
    v.push_back(MakeLevel({ 0.03f, 0.03f, 0.001f, 1.0f, 30.0f, 0.0f, 0.5f, 0.0f, 3, 1, 0.0f, 1.0f, 1.0f }));
    // The level is reached by index after the last push_back, since a reference taken earlier
    // could dangle once the vector grows.
    v[0].m_sFlares.m_nCount = 4;
    v[0].m_sFlares.m_fScale = 0.6f;
    v[0].m_sFlares.m_fLength = 0.15f;
    v[0].m_fTexTwist = 0.2f;
    auto& li = m.m_cTreeInfo.m_cLeafInfo;
    li.m_vTextures = { MakeLeafTexture("oak_leaf_a.png", 0.05f, { 0.3f, 0.5f, 0.2f }, false),
                       MakeLeafTexture("oak_leaf_b.png", 0.045f, { 0.35f, 0.45f, 0.15f }, true) };
    m.m_oComposite.emplace();
    m.m_oComposite->m_strName = "broadleaf_composite.png";
    // Read as four u, v pairs, each entry covers one quarter of the composite, and there is one
    // entry per leaf texture. The two billboard entries below take the remaining quarters, so no
    // areas overlap.
    m.m_oComposite->m_vLeafCoords = { { 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f }, { 0.5f, 0.5f, 1.0f, 0.5f, 1.0f, 0.0f, 0.5f, 0.0f } };
    m.m_oComposite->m_vBillboardCoords = { { 1.0f, 1.0f, 0.5f, 1.0f, 0.5f, 0.5f, 1.0f, 0.5f }, { 0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f, 0.5f } };
    m.m_oProjection.emplace();
    m.m_oProjection->m_acVectors[0] = { 1.0f, 0.0f, 0.0f };
    m.m_oProjection->m_acVectors[1] = { 0.0f, 1.0f, 0.0f };
    m.m_oProjection->m_acVectors[2] = { 0.0f, 0.0f, 1.0f };
    m.m_oProjection->m_strName = "broadleaf_shadow.png";
    // The 1.2 equals the tree size of 30 times the first level's radius of 0.04, but it is a plain
    // literal and does not follow when either changes.
    m.m_oCollision = std::vector<CCollisionObject> { { 1, { 0.0f, 0.0f, 0.0f }, { 1.2f, 12.0f, 0.0f } } };
    m.m_vUserText = { "broadleaf reference tree" };
    return m;
}

// The deepest model, with five branch levels, and the only one to set the number of branch LOD
// levels.
STreeModel MakeConifer()
{
    STreeModel m = Base(40.0f, 777);
    auto& v = m.m_cTreeInfo.m_vBranchLevels;
    v.push_back(MakeLevel({ 1.0f, 1.0f, 0.02f, 0.05f, -90.0f, 1.0f, 0.5f, 0.0f, 16, 12, 0.15f, 1.0f, 40.0f }));
    // The frequency works out to about 26.67.
    v.push_back(MakeLevel({ 0.3f, 0.05f, 0.005f, 0.2f, 80.0f, 3.0f, 0.6f, 0.15f, 6, 6, 0.1f, 1.0f, 40.0f / 0.3f * 0.2f }));
    v.push_back(MakeLevel({ 0.08f, 0.04f, 0.0015f, 0.3f, 60.0f, 5.0f, 0.55f, 0.1f, 4, 4, 0.1f, 1.0f, 67.0f }));
    v.push_back(MakeLevel({ 0.03f, 0.02f, 0.0007f, 0.4f, 50.0f, 6.0f, 0.5f, 0.0f, 3, 2, 0.1f, 1.0f, 200.0f }));
    v.push_back(MakeLevel({ 0.01f, 0.01f, 0.0005f, 1.0f, 30.0f, 0.0f, 0.5f, 0.0f, 3, 1, 0.0f, 1.0f, 1.0f }));
    auto& li = m.m_cTreeInfo.m_cLeafInfo;
    li.m_vTextures = { MakeLeafTexture("needles.png", 0.02f, { 0.15f, 0.3f, 0.15f }, false) };
    li.m_nCollisionMode = 1;
    m.m_cTreeInfo.m_nBranchLodLevels = 5;
    return m;
}

// The smallest model, with three levels, so its second level is already followed by the closing
// one.
STreeModel MakeSapling()
{
    STreeModel m = Base(6.0f, 99);
    auto& v = m.m_cTreeInfo.m_vBranchLevels;
    v.push_back(MakeLevel({ 1.0f, 1.0f, 0.015f, 0.3f, -90.0f, 4.0f, 0.5f, 0.0f, 8, 6, 0.4f, 1.0f, 6.0f }));
    v.push_back(MakeLevel({ 0.4f, 0.2f, 0.006f, 0.3f, 45.0f, 6.0f, 0.55f, 0.2f, 5, 4, 0.2f, 1.0f, 8.0f / 0.3f }));
    v.push_back(MakeLevel({ 0.02f, 0.02f, 0.001f, 1.0f, 30.0f, 0.0f, 0.5f, 0.0f, 3, 1, 0.0f, 1.0f, 1.0f }));
    auto& li = m.m_cTreeInfo.m_cLeafInfo;
    li.m_vTextures = { MakeLeafTexture("sapling_leaf.png", 0.08f, { 0.35f, 0.6f, 0.25f }, false) };
    li.m_nCollisionMode = 0;
    return m;
}

std::vector<unsigned char> ModelBytes(const STreeModel& m)
{
    return WriteTreeModel(m);
}

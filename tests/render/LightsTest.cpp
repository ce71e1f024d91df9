// The CPU lighting, the material defaults and the resource tally.
#include "render/KelDx9.h"

#include <gtest/gtest.h>

namespace
{
void SetLights(std::initializer_list<LightRecord> lRecords)
{
    LightTable& s = GetLightTable();
    // The table is global, so it is blanked first; otherwise lights of an earlier call would stay
    // enabled and add to the sum.
    s = LightTable{};
    int i = 0;
    for (const LightRecord& r : lRecords)
    {
        SetLightRecord(i, r.m_afValues);
        // The flag is set apart from the record, at the same index, and i moves on only
        // afterwards. The list must not be longer than the table.
        s.m_abEnabled[i++] = 1;
    }
}
} // namespace

// Each step changes the light table or the material and evaluates one point at the origin with its
// normal straight up. The table stays set between calls, so the order of the steps matters.
TEST(Lights, EvaluateLightsSumsEveryEnabledRecord)
{
    CMaterial cMaterial;
    // Four colour triples, diffuse, ambient, specular and emissive, then the power. Only red has
    // an emissive part, so red and green differ by just that.
    const float afMaterial[13] = {0.5f, 0.5f, 0.5f, 0.2f, 0.2f, 0.2f, 0, 0, 0, 0.1f, 0.0f, 0.0f, 5};
    cMaterial.SetFromArray(afMaterial);
    const float afUp[3] = {0, 0, 1}, afOrigin[3] = {0, 0, 0};
    // Directional light straight above: t = 1; light diffuse 1, ambient 0.5.
    const LightRecord sSun = {{0, 0, 5, 1, 1, 1, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0.0f, 0, 0, 0}};
    SetLights({sSun});
    const float* p = EvaluateLights(cMaterial, afUp, afOrigin, 0.0f);
    // Emissive 0.1, ambient 0.5 x 0.2 and diffuse 0.5 x 1 give 0.7. The direction has length 5 but
    // still counts as 1, so it is normalised.
    EXPECT_FLOAT_EQ(p[0], 0.1f + 0.5f * 0.2f + 0.5f);
    EXPECT_FLOAT_EQ(p[1], 0.5f * 0.2f + 0.5f);
    EXPECT_FLOAT_EQ(p[3], 1.0f);
    // Light from the side: t = floor.
    const LightRecord sSide = {{1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0.0f, 0, 0, 0}};
    SetLights({sSide});
    // The light is at right angles to the normal, so the plain cosine is 0 and the floor of 0.25
    // takes its place.
    p = EvaluateLights(cMaterial, afUp, afOrigin, 0.25f);
    EXPECT_FLOAT_EQ(p[1], 0.5f * 0.25f);
    // Two lights add the emissive colour twice, then clamp.
    SetLights({sSun, sSun});
    p = EvaluateLights(cMaterial, afUp, afOrigin, 0.0f);
    // Unclamped, red would be 2 x 0.7 = 1.4 and green 2 x 0.6 = 1.2.
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[1], 1.0f);
    CMaterial cDim;
    const float afDim[13] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0, 0, 0, 0.1f, 0.0f, 0.0f, 5};
    cDim.SetFromArray(afDim);
    p = EvaluateLights(cDim, afUp, afOrigin, 0.0f);
    // Still the two suns: 2 x 0.4 = 0.8 stays below 1, so the doubled sum shows without the clamp.
    EXPECT_FLOAT_EQ(p[0], 2 * (0.1f + 0.1f + 0.2f));
    EXPECT_FLOAT_EQ(p[1], 2 * (0.1f + 0.2f));
    cMaterial.m_afEmissive[0] = 0.3f;
    cMaterial.m_afDiffuse[0] = 0.0f;
    cMaterial.m_afAmbient[0] = 0.0f;
    p = EvaluateLights(cMaterial, afUp, afOrigin, 0.0f);
    EXPECT_FLOAT_EQ(p[0], 0.6f);
    // A positional light 4 units above with linear attenuation: the approximate distance of 16 is 4.
    const LightRecord sLamp = {{0, 0, 4, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1.0f, 0, 0.5f, 0}};
    SetLights({sLamp});
    cMaterial.m_afEmissive[0] = 0.0f;
    p = EvaluateLights(cMaterial, afUp, afOrigin, 0.0f);
    // Distance 4 times the linear term 0.5 divides the light by 2, and the tolerance leaves room
    // for the approximate distance.
    EXPECT_NEAR(p[1], 0.5f / 2.0f, 0.01f);
    // Each attenuation term with its power of the distance (exact square roots for these).
    // Green: light diffuse 1 x material diffuse 0.5 x attenuation.
    const struct
    {
        // The first two rows differ only in height: twice the distance leaves a quarter of the
        // light, 0.125 instead of 0.5.
        float fHeight, fConstant, fLinear, fQuadratic, fGreen;
    } c_asAttenuation[] = {
        {4, 0, 0, 0.0625f, 0.5f},        // 1 / (4 x 4 x 0.0625)
        {8, 0, 0, 0.0625f, 0.125f},      // 1 / (8 x 8 x 0.0625)
        {4, 2, 0, 0, 0.25f},             // 1 / 2
        {2, 1, 0.25f, 0.25f, 0.5f / 2.5f}, // 1 / (1 + 2 x 0.25 + 4 x 0.25)
    };
    for (const auto& c : c_asAttenuation)
    {
        SetLights({{{0, 0, c.fHeight, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1.0f, c.fConstant, c.fLinear, c.fQuadratic}}});
        p = EvaluateLights(cMaterial, afUp, afOrigin, 0.0f);
        EXPECT_NEAR(p[1], c.fGreen, 1e-4f) << "light at " << c.fHeight << ", attenuation " << c.fConstant << " "
                                            << c.fLinear << " " << c.fQuadratic;
    }
    // Nothing enabled: black.
    GetLightTable() = LightTable{};
    // A floor of 1 would give any enabled light its full diffuse share, so black shows that none
    // was counted.
    p = EvaluateLights(cMaterial, afUp, afOrigin, 1.0f);
    EXPECT_FLOAT_EQ(p[0] + p[1] + p[2], 0.0f);
}

TEST(Material, StartsWithTheDefaultsAndTakesArraysWithoutTheAlphas)
{
    CMaterial c;
    EXPECT_FLOAT_EQ(c.GetDiffuse()[0], 1.0f);
    EXPECT_FLOAT_EQ(c.GetAmbient()[2], 0.25f);
    EXPECT_FLOAT_EQ(c.GetEmissive()[1], 0.0f);
    EXPECT_FLOAT_EQ(c.GetPower(), 5.0f);
    // Set before the array, so that the loop below can show that SetFromArray leaves all four
    // alphas alone.
    c.SetAlpha(0.5f);
    // Each value is its position counted from 1, so a result names the slot it came from: ambient
    // starts at 4, emissive ends at 12.
    const float af[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    c.SetFromArray(af);
    EXPECT_FLOAT_EQ(c.GetAmbient()[0], 4);
    EXPECT_FLOAT_EQ(c.GetEmissive()[2], 12);
    EXPECT_FLOAT_EQ(c.GetPower(), 13);
    for (const float* p : {c.GetDiffuse(), c.GetAmbient(), c.GetSpecular(), c.GetEmissive()})
        EXPECT_FLOAT_EQ(p[3], 0.5f);
    const D3DXVECTOR4 v(c.GetAmbient());
    EXPECT_FLOAT_EQ(v.y, 5);
}

TEST(ResourceTally, CountsEntitiesAndBytesPerFormattedLabel)
{
    // The label is formatted before it is looked up, so both calls meet under lightmap(32): 2
    // entities and 4096 + 1024 = 5120 bytes. The exact totals need a label that nothing else in
    // the process uses.
    TrackResource(4096, "lightmap(%d)", 32);
    TrackResource(1024, "lightmap(%d)", 32);
    TrackResource(7, "%s", std::string(2000, 'x').c_str());
    const ResourceTally& m = GetResourceTally();
    EXPECT_EQ(m.at("lightmap(32)").first, 2);
    EXPECT_EQ(m.at("lightmap(32)").second, 5120);
    EXPECT_EQ(m.count(std::string(1023, 'x')), 1u) << "labels are cut at 1023 characters";
}

/*
 * Serialises a tree model as a flat byte stream of tokens and values. The small emitters append to
 * one byte vector and return the writer, so calls chain in file order; tokens and floats go
 * through Int. WriteTreeModel runs the section writers in a fixed sequence. The layout depends on
 * argument types: Item writes four bytes after the token for an int or a float but one for a bool,
 * so changing a field's type changes the file.
 */
#include "treert/TreeFileWriter.h"

#include <cstring>

CTreeFileWriter& CTreeFileWriter::Int(int nValue)
{
    // Bytes go out lowest first whatever the machine's own order: 1000 becomes 232, 3, 0, 0.
    std::uint32_t ui = static_cast<std::uint32_t>(nValue);
    for (int i = 0; i < 4; ++i)
        m_vBytes.push_back(static_cast<unsigned char>(ui >> (8 * i)));
    return *this;
}

CTreeFileWriter& CTreeFileWriter::Float(float fValue)
{
    std::uint32_t ui;
    // Copies the bit pattern, so NaN and negative zero survive unchanged.
    std::memcpy(&ui, &fValue, sizeof ui);
    return Int(static_cast<int>(ui));
}

CTreeFileWriter& CTreeFileWriter::Byte(std::uint8_t ucValue)
{
    m_vBytes.push_back(ucValue);
    return *this;
}

CTreeFileWriter& CTreeFileWriter::Vec3(const CVec3& v)
{
    return Float(v.x).Float(v.y).Float(v.z);
}

CTreeFileWriter& CTreeFileWriter::String(const std::string& str)
{
    // Length first and no terminator, so text with embedded zeros keeps its full size.
    Int(static_cast<int>(str.size()));
    m_vBytes.insert(m_vBytes.end(), str.begin(), str.end());
    return *this;
}

CTreeFileWriter& CTreeFileWriter::Int8(int nValue)
{
    // Eight bytes: the value, then a zero upper half, which follows a negative value too instead
    // of a sign extension.
    return Int(nValue).Int(0);
}

CTreeFileWriter& CTreeFileWriter::Header()
{
    return Token(1000).String("__KelVrd_02_");
}

namespace
{
using W = CTreeFileWriter;

void WriteBranchLevel(W& w, const CBranchLevel& l)
{
    w.Token(1016);
    w.Item(6000, l.m_cDisturbance.Text()).Item(6001, l.m_cGravityScale.Text());
    w.Item(6002, l.m_cFlexibility.Text()).Item(6003, l.m_cFlexibilityProfile.Text());
    w.Item(6004, l.m_cLength.Text()).Item(6005, l.m_cRadius.Text());
    w.Item(6006, l.m_cRadiusProfile.Text()).Item(6007, l.m_cStartAngle.Text());
    w.Item(6017, l.m_cGravityProfile.Text());
    w.Item(6008, l.m_nSides).Item(6009, l.m_nSegments);
    w.Item(6010, l.m_fFirstChild).Item(6011, l.m_fLastChild).Item(6012, l.m_fFrequency);
    w.Item(6013, l.m_fRepeatAround).Item(6014, l.m_fRepeatAlong);
    w.Item(6015, l.m_bAroundAbsolute).Item(6016, l.m_bAlongAbsolute);
    w.Token(1017);
}

void WriteGeneral(W& w, const CTreeInfo& ti)
{
    w.Token(1002);
    // The level count precedes the records, and the per-level blocks near the end of the file rely
    // on this same order.
    w.Token(1014).Int(static_cast<int>(ti.m_vBranchLevels.size()));
    for (const CBranchLevel& l : ti.m_vBranchLevels)
        WriteBranchLevel(w, l);
    w.Token(1015);
    w.Item(2000, ti.m_strBarkTexture).Item(2001, ti.m_fStoredA).Item(2003, ti.m_fStoredB);
    // Seeds 0 and 1 mean "draw one" and "keep": a stored 0 or 1 is written as is.
    w.Item(2005, static_cast<int>(ti.m_uiSeed)).Item(2006, ti.m_fSize).Item(2007, ti.m_fSizeVariance);
    w.Token(1003);
}

void WriteLeaf(W& w, const CLeafInfo& li)
{
    w.Token(1004);
    w.Token(1009).Int(0).Int(static_cast<int>(li.m_vTextures.size()));
    for (const CLeafTexture& t : li.m_vTextures)
    {
        // A texture starts with a zero word in place of an opening token and ends with 1008.
        w.Int(0);
        w.Item(4000, t.m_bSecondary).Item(4001, t.m_cColor).Item(4002, t.m_fColorVariance);
        w.Item(4003, t.m_strName).Item(4004, t.m_cOrigin).Item(4005, t.m_cRelativeSize);
        w.Item(4006, t.m_cAbsoluteSize);
        w.Token(1008);
    }
    w.Token(1010);
    w.Item(3000, li.m_fSecondaryThreshold).Item(3001, li.m_nReferenceDepth);
    w.Item(3002, li.m_fSecondaryProbability).Item(3007, li.m_fSpacing).Item(3008, li.m_nCollisionMode);
    w.Item(3009, li.m_bDimming).Item(3010, li.m_fDimmingStrength);
    w.Token(1005);
}

void WriteWind(W& w, const CWindInfo& wi)
{
    w.Token(1011).Item(5002, wi.m_cStored).Item(5004, wi.m_cLeafRock).Item(5005, wi.m_fStrength).Token(1012);
}

void WriteLeafLod(W& w, const CTreeInfo& ti)
{
    // The lists are counted but their leaves are not: 7003 marks where a list stops, and 7004 and
    // 7005 bracket each leaf.
    w.Token(7000).Int(static_cast<int>(ti.m_vLeafLods.size()));
    for (const auto& vList : ti.m_vLeafLods)
    {
        w.Token(7002);
        for (const CLodLeaf& l : vList)
        {
            w.Token(7004);
            w.Token(7006).Int8(static_cast<int>(l.m_uiColor));
            // One byte holds the group, so it has to lie in 0..255 to survive.
            w.Token(7007).Byte(static_cast<std::uint8_t>(l.m_nAngleGroup));
            w.Token(7008).Byte(l.m_ucColorScale);
            w.Item(7010, l.m_cNormal);
            w.Token(7011).Byte(l.m_ucTexEntry);
            // Rounds the 0..1 weight to a byte, then clamps: 0.5 gives 128, and 1.2 gives 306,
            // stored as 255.
            int nWeight = static_cast<int>(l.m_fWindWeight * 255.0f + 0.5f);
            w.Token(7012).Byte(static_cast<std::uint8_t>(nWeight < 0 ? 0 : (nWeight > 255 ? 255 : nWeight)));
            w.Item(7013, l.m_nWindGroup).Item(7015, l.m_cPosition);
            w.Token(7005);
        }
        w.Token(7003);
    }
    w.Token(7001);
}

void WriteMaterial(W& w, int nToken, const CLightingInfo::Material& m)
{
    w.Token(nToken);
    // The number of floats is fixed by the Material type and is not written.
    for (float f : m)
        w.Float(f);
}

void WriteCoordTable(W& w, int nToken, const std::vector<TexCoords8>& v)
{
    // The count is of table entries, not of floats.
    w.Token(nToken).Int(static_cast<int>(v.size()));
    for (const TexCoords8& a : v)
        for (float f : a)
            w.Float(f);
}

void WriteTrailing(W& w, const STreeModel& m)
{
    const CLightingInfo& li = m.m_cLighting;
    w.Token(8000).Item(8002, li.m_nBranchMethod);
    WriteMaterial(w, 8003, li.m_afBranchMaterial);
    w.Item(8004, li.m_nLeafMethod);
    WriteMaterial(w, 8005, li.m_afLeafMaterial);
    w.Item(8006, li.m_fLeafLightScale).Item(8007, li.m_nLightFlags).Item(8008, li.m_nFrondMethod);
    WriteMaterial(w, 8009, li.m_afFrondMaterial);
    w.Token(8001);

    const CTreeInfo& ti = m.m_cTreeInfo;
    w.Token(9000).Item(9002, m.m_nLodMode).Item(9003, m.m_fTransitionStart).Item(9004, m.m_fTransitionLength);
    w.Token(9005).Item(9007, ti.m_nBranchLodLevels).Item(9008, ti.m_fSmallestBranchFraction);
    w.Item(9010, ti.m_fLeafReduction).Item(9011, ti.m_cLeafInfo.m_nLodLevels);
    w.Item(9012, ti.m_fLargestBranchFraction).Item(9013, ti.m_fBranchImportanceRandomness);
    w.Item(9014, ti.m_fAlwaysKeptFraction).Token(9006);
    // 9009 belongs to the outer 9000 block and follows the inner 9005 block, although its number
    // lies between the inner ones.
    w.Item(9009, m.m_fLeafLodSizeFactor).Token(9001);

    if (m.m_oComposite)
    {
        const CCompositeCoords& c = *m.m_oComposite;
        w.Token(10000);
        WriteCoordTable(w, 10002, c.m_vLeafCoords);
        WriteCoordTable(w, 10003, c.m_vBillboardCoords);
        WriteCoordTable(w, 10004, c.m_vFrondCoords);
        w.Item(10005, c.m_strName).Item(10006, m.m_bHorizontalBillboard).Item(10007, m.m_b360Billboards);
        w.Token(10001);
        // The name and the two billboard flags go out a second time here, so both blocks must be
        // fed from the same values.
        w.Token(20000).Item(20002, c.m_strName).Item(20003, m.m_bHorizontalBillboard);
        w.Item(20004, m.m_b360Billboards).Token(20005);
        for (float f : c.m_afHorizontal)
            w.Float(f);
        w.Token(20001);
    }

    w.Token(11000).Item(11002, ti.m_nWindLevel).Token(11001);

    // An empty collision list writes no block, just like an absent one.
    if (m.m_oCollision && !m.m_oCollision->empty())
    {
        w.Token(12000);
        for (const CCollisionObject& o : *m.m_oCollision)
        {
            // The type picks the token and the number of dimensions: type 2 writes token 12004, a
            // position and three floats. A type outside 0..2 is written as type 0 with one float.
            int nType = o.m_nType < 0 || o.m_nType > 2 ? 0 : o.m_nType;
            w.Token(12002 + nType).Vec3(o.m_cPosition);
            for (int i = 0; i <= nType; ++i)
                w.Float(o.m_cDimensions[i]);
        }
        w.Token(12001);
    }

    const SFrondValues& f = m.m_sFronds;
    w.Token(13000).Item(13002, f.m_nLevel).Item(13003, f.m_nType).Item(13004, f.m_nBlades);
    w.Item(13005, f.m_cProfile.Text()).Item(13006, f.m_nProfilePoints).Item(13007, f.m_bEnabled);
    w.Token(13008).Int(static_cast<int>(f.m_vTextures.size()));
    for (const CFrondTexture& t : f.m_vTextures)
    {
        w.Int(0).Item(14002, t.m_strName).Item(14003, t.m_fAspect).Item(14004, t.m_fSizeScale);
        w.Item(14005, t.m_fMinAngle).Item(14006, t.m_fMaxAngle).Token(14001);
    }
    w.Item(13009, f.m_nLodLevels).Item(13010, f.m_fLargestFraction).Item(13011, f.m_fSmallestFraction);
    w.Item(13012, f.m_fImportanceRandomness).Item(13013, f.m_fAlwaysKeptFraction);
    w.Item(14007, f.m_nMinSections).Item(14008, f.m_nMinProfileHalf).Token(13001);

    w.Token(15000);
    // The pairs carry no level number or count; their place in the sequence is what ties them to a
    // level.
    for (const CBranchLevel& l : ti.m_vBranchLevels)
        w.Item(15002, l.m_bRandomTexOffset).Item(15003, l.m_fTexTwist);
    w.Token(15001);

    w.Token(16000);
    for (const CBranchLevel& l : ti.m_vBranchLevels)
    {
        const CFlareValues& v = l.m_sFlares;
        w.Item(16002, v.m_fSectionExponent).Item(16003, v.m_nCount).Item(16004, v.m_fRegularity);
        w.Item(16005, v.m_fWidth).Item(16006, v.m_fWidthVariance).Item(16007, v.m_fRadialExponent);
        w.Item(16008, v.m_fScale).Item(16009, v.m_fScaleVariance).Item(16010, v.m_fLength);
        w.Item(16011, v.m_fLengthVariance).Item(16012, v.m_fLengthExponent);
    }
    w.Token(16001);

    w.Item(16013, static_cast<int>(m.m_uiSrandSeed)).Item(16014, m.m_fBillboardTransitionWidth);

    if (m.m_oProjection)
    {
        const CProjectionInfo& p = *m.m_oProjection;
        w.Token(18000).Item(18002, p.m_acVectors[0]).Item(18003, p.m_acVectors[1]);
        w.Item(18004, p.m_acVectors[2]).Item(18005, p.m_strName).Token(18001);
    }
    if (!m.m_vUserText.empty())
    {
        w.Token(19000);
        for (const std::string& s : m.m_vUserText)
            w.Item(19002, s);
        w.Token(19001);
    }
    w.Item(21000, m.m_fRockScale).Item(21001, m.m_fRustleScale);
    // Written just when the model holds a value, so an absent flag stays distinct from a zero one.
    if (m.m_oWindWeightFlag)
        w.Item(22000, *m.m_oWindWeightFlag);
}
}

std::vector<unsigned char> WriteTreeModel(const STreeModel& m)
{
    W w;
    w.Header();
    WriteGeneral(w, m.m_cTreeInfo);
    WriteLeaf(w, m.m_cTreeInfo.m_cLeafInfo);
    WriteWind(w, m.m_cTreeInfo.m_cWindInfo);
    // Closes the block that Header opened with 1000; the leaf lists and the trailing blocks come
    // after it.
    w.Token(1001);
    // The flag decides, not the number of lists, so a flagged model without lists still gets a
    // 7000 block with count 0.
    if (m.m_cTreeInfo.m_bHasLeafLod)
        WriteLeafLod(w, m.m_cTreeInfo);
    WriteTrailing(w, m);
    return w.Take();
}

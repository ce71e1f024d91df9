/*
 * Parses a binary tree file held in memory into a tree model. A reader copies the block and moves
 * a position through it, checking that enough bytes remain before it takes a value. The data is a
 * stream of integer tokens: each section function loops until its own end token, stores or skips
 * the value behind each token, and throws KelFileError when the layout is broken. The main
 * sections come first, then an optional leaf level section, then trailing sections in free order
 * until the data ends or an unknown token appears. Some trailing sections depend on what earlier
 * ones stored, and an exception leaves the model partly filled.
 */
#include "treert/TreeModel.h"

#include <cstring>

// Minimum 0, maximum 1 and variance 0, followed by three points of five numbers each. The height
// runs from near 0 up to about 0.999 at x = 0.493 and back to near 0.
const char* const c_szDefaultFrondProfile =
    "BezierSpline 0.0 1.0 0.0 { 3 0 0.00138887 0.337009 0.941501 0.132767 0.493215 0.998903 1 "
    "0.00102074 0.23702 1 -6.24607e-008 0.307222 -0.951638 0.126974 }";

// Going through the cache means the text is parsed once, and later objects copy the finished
// curve.
SFrondValues::SFrondValues() : m_cProfile(CBezierSpline::FromCache(c_szDefaultFrondProfile))
{
}

std::string StripDirectory(const std::string& strPath)
{
    // Accepts both kinds of separator, even mixed: "a\b/c.tga" gives "c.tga". A path that ends in
    // a separator gives an empty name.
    std::size_t nPos = strPath.find_last_of("/\\");
    return nPos == std::string::npos ? strPath : strPath.substr(nPos + 1);
}

// ---------------------------------------------------------------------------------------
// Reader primitives

TreeFileReader::TreeFileReader(const unsigned char* pBlock, std::size_t nSize)
{
    // The bytes are copied, so the caller's block is not needed after construction. A null or
    // empty block leaves no data, and ReadTreeModel then reports the missing begin token.
    if (pBlock != nullptr && nSize > 0)
        m_vData.assign(pBlock, pBlock + nSize);
}

void TreeFileReader::Need(std::size_t nBytes) const
{
    // Comparing with what is left, instead of adding nBytes to the position, cannot wrap around
    // for a huge request.
    if (Remaining() < nBytes)
        throw KelFileError("unexpected end of data inside an item of the Arbolix VRD file");
}

int TreeFileReader::ReadInt()
{
    // PeekInt throws before the position moves, so a failed read consumes nothing.
    int n = PeekInt();
    m_nPos += 4;
    return n;
}

int TreeFileReader::PeekInt() const
{
    Need(4);
    // Puts the bytes together lowest first, whatever the byte order of the machine; E8 03 00 00
    // gives 1000. Each byte is widened to unsigned before the shift, because a shift by 24 could
    // otherwise reach the sign bit of an int.
    std::uint32_t ui = static_cast<std::uint32_t>(m_vData[m_nPos]) | static_cast<std::uint32_t>(m_vData[m_nPos + 1]) << 8 |
                       static_cast<std::uint32_t>(m_vData[m_nPos + 2]) << 16 |
                       static_cast<std::uint32_t>(m_vData[m_nPos + 3]) << 24;
    return static_cast<int>(ui);
}

float TreeFileReader::ReadFloat()
{
    std::uint32_t ui = static_cast<std::uint32_t>(ReadInt());
    float f;
    // Copies the bit pattern; a plain cast would convert the integer's value instead.
    std::memcpy(&f, &ui, sizeof f);
    return f;
}

std::uint8_t TreeFileReader::ReadByte()
{
    Need(1);
    return m_vData[m_nPos++];
}

CVec3 TreeFileReader::ReadVec3()
{
    float x = ReadFloat();
    float y = ReadFloat();
    float z = ReadFloat();
    return { x, y, z };
}

std::string TreeFileReader::ReadString()
{
    int n = ReadInt();
    // Must come before the cast to size_t, which would turn a negative length into a huge one.
    if (n < 0)
        throw KelFileError("negative text length in the Arbolix VRD file");
    // Checking the length before the string is built also stops a corrupt value from causing a
    // large allocation.
    Need(static_cast<std::size_t>(n));
    std::string s(reinterpret_cast<const char*>(m_vData.data() + m_nPos), static_cast<std::size_t>(n));
    m_nPos += static_cast<std::size_t>(n);
    return s;
}

// Reads an 8-byte field, not an 8-bit one. The first four bytes are returned and the other four
// are skipped.
int TreeFileReader::ReadInt8()
{
    int n = ReadInt();
    Need(4);
    m_nPos += 4;
    return n;
}

// ---------------------------------------------------------------------------------------
// Sections

namespace
{
using R = TreeFileReader;

// szFormat must contain exactly one int conversion. Text longer than 127 characters is cut off.
std::string Format(const char* szFormat, int n)
{
    char sz[128];
    std::snprintf(sz, sizeof sz, szFormat, n);
    return sz;
}

// A count of records that each need at least nMinBytes cannot exceed what is left.
void CheckCount(const R& r, int nCount, std::size_t nMinBytes, const char* szMessage)
{
    // Dividing the remaining bytes avoids the overflow that multiplying the count could cause.
    // With 100 bytes left and records of at least 8 bytes, 12 is the highest count accepted.
    // Callers run this before sizing a container from the count.
    if (nCount < 0 || static_cast<std::size_t>(nCount) > r.Remaining() / nMinBytes)
        throw KelFileError(szMessage);
}

// The caller has already taken the opening token 1016, and the loop also consumes the closing
// 1017. Tokens may come in free order, a repeated one overwrites the earlier value, and fields
// whose token is absent keep what they had. Truncated data ends the loop through the exception
// thrown by Need.
void ReadBranchLevel(R& r, CBranchLevel& l)
{
    for (int t = r.ReadInt(); t != 1017; t = r.ReadInt())
    {
        switch (t)
        {
        // The curve texts go through the shared cache, so levels that use the same text share one
        // parse.
        case 6000: l.m_cDisturbance = CBezierSpline::FromCache(r.ReadString()); break;
        case 6001: l.m_cGravityScale = CBezierSpline::FromCache(r.ReadString()); break;
        case 6002: l.m_cFlexibility = CBezierSpline::FromCache(r.ReadString()); break;
        case 6003: l.m_cFlexibilityProfile = CBezierSpline::FromCache(r.ReadString()); break;
        case 6004: l.m_cLength = CBezierSpline::FromCache(r.ReadString()); break;
        case 6005: l.m_cRadius = CBezierSpline::FromCache(r.ReadString()); break;
        case 6006: l.m_cRadiusProfile = CBezierSpline::FromCache(r.ReadString()); break;
        case 6007: l.m_cStartAngle = CBezierSpline::FromCache(r.ReadString()); break;
        case 6017: l.m_cGravityProfile = CBezierSpline::FromCache(r.ReadString()); break;
        case 6008: l.m_nSides = r.ReadInt(); break;
        case 6009: l.m_nSegments = r.ReadInt(); break;
        case 6010: l.m_fFirstChild = r.ReadFloat(); break;
        case 6011: l.m_fLastChild = r.ReadFloat(); break;
        case 6012: l.m_fFrequency = r.ReadFloat(); break;
        case 6013: l.m_fRepeatAround = r.ReadFloat(); break;
        case 6014: l.m_fRepeatAlong = r.ReadFloat(); break;
        case 6015: l.m_bAroundAbsolute = r.ReadBool(); break;
        case 6016: l.m_bAlongAbsolute = r.ReadBool(); break;
        default: throw KelFileError("malformed general branch information");
        }
    }
}

void ReadGeneralTree(R& r, CTreeInfo& ti)
{
    for (int t = r.ReadInt(); t != 1003; t = r.ReadInt())
    {
        switch (t)
        {
        case 1014:
        {
            int nCount = r.ReadInt();
            // Each level takes at least its opening and closing token, which makes 8 bytes.
            CheckCount(r, nCount, 8, "malformed branch data");
            // A repeated section replaces the earlier levels instead of adding to them.
            ti.m_vBranchLevels.clear();
            for (int i = 0; i < nCount; ++i)
            {
                if (r.ReadInt() != 1016)
                    throw KelFileError("malformed branch data");
                ti.m_vBranchLevels.emplace_back();
                // The reference from back() is used up before the next emplace_back, which could
                // move the elements.
                ReadBranchLevel(r, ti.m_vBranchLevels.back());
            }
            if (r.ReadInt() != 1015)
                throw KelFileError("malformed branch data");
            break;
        }
        case 2000: ti.m_strBarkTexture = StripDirectory(r.ReadString()); break;
        case 2001: ti.m_fStoredA = r.ReadFloat(); break;
        // The value is not kept, but it has to be read at its exact size, or the next token would
        // be taken from the wrong place.
        case 2002: r.ReadByte(); break;
        case 2003: ti.m_fStoredB = r.ReadFloat(); break;
        case 2004: r.ReadInt(); break;
        case 2005:
        {
            int nSeed = r.ReadInt();
            // A stored 0 asks for a random seed, and a stored 1 leaves m_uiSeed as it was. The
            // draw starts at 2, clear of both special values. Reseed(-1) also restarts the
            // process-wide generator, so later draws elsewhere are affected.
            if (nSeed == 0)
            {
                CRandom::Reseed(-1);
                ti.m_uiSeed = static_cast<unsigned>(SafeTrunc(CRandom::GetUniform(2.0f, 1000000.0f)));
            }
            else if (nSeed != 1)
                ti.m_uiSeed = static_cast<unsigned>(nSeed);
            break;
        }
        case 2006: ti.m_fSize = r.ReadFloat(); break;
        case 2007: ti.m_fSizeVariance = r.ReadFloat(); break;
        default: throw KelFileError("malformed general tree information");
        }
    }
}

void ReadLeafTexture(R& r, CLeafTexture& lt)
{
    for (int t = r.ReadInt(); t != 1008; t = r.ReadInt())
    {
        switch (t)
        {
        case 4000: lt.m_bSecondary = r.ReadBool(); break;
        case 4001: lt.m_cColor = r.ReadVec3(); break;
        case 4002: lt.m_fColorVariance = r.ReadFloat(); break;
        case 4003: lt.m_strName = StripDirectory(r.ReadString()); break;
        case 4004: lt.m_cOrigin = r.ReadVec3(); break;
        case 4005: lt.m_cRelativeSize = r.ReadVec3(); break;
        case 4006: lt.m_cAbsoluteSize = r.ReadVec3(); break;
        case 4007: r.ReadFloat(); break;
        default: throw KelFileError("malformed single leaf information");
        }
    }
}

void ReadGeneralLeaf(R& r, CLeafInfo& li)
{
    for (int t = r.ReadInt(); t != 1005; t = r.ReadInt())
    {
        switch (t)
        {
        case 1009:
        {
            // This integer, the one before each texture and the one after the list are read to
            // stay in step, but their values are not checked.
            r.ReadInt();
            int nCount = r.ReadInt();
            CheckCount(r, nCount, 8, "malformed general leaf information");
            // Sized in one go, which is why the count is checked first; the loop then fills each
            // slot by index.
            li.m_vTextures.assign(static_cast<std::size_t>(nCount), CLeafTexture());
            for (int i = 0; i < nCount; ++i)
            {
                r.ReadInt();
                CLeafTexture lt;
                ReadLeafTexture(r, lt);
                li.m_vTextures[i] = lt;
            }
            r.ReadInt();
            break;
        }
        case 3000: li.m_fSecondaryThreshold = r.ReadFloat(); break;
        case 3001: li.m_nReferenceDepth = r.ReadInt(); break;
        case 3002: li.m_fSecondaryProbability = r.ReadFloat(); break;
        // Tokens 3003 and 3006 carry one byte, while 3004 and 3005 carry four. These sizes must
        // stay as they are even though the values are dropped.
        case 3003: r.ReadByte(); break;
        case 3004: r.ReadFloat(); break;
        case 3005: r.ReadFloat(); break;
        case 3006: r.ReadByte(); break;
        case 3007: li.m_fSpacing = r.ReadFloat(); break;
        case 3008: li.m_nCollisionMode = r.ReadInt(); break;
        case 3009: li.m_bDimming = r.ReadBool(); break;
        case 3010: li.m_fDimmingStrength = r.ReadFloat(); break;
        default: throw KelFileError("malformed general leaf information");
        }
    }
}

void ReadGeneralWind(R& r, CWindInfo& wi)
{
    for (int t = r.ReadInt(); t != 1012; t = r.ReadInt())
    {
        switch (t)
        {
        // These three tokens each carry a 12-byte vector that is passed over.
        case 5000:
        case 5001:
        case 5003: r.ReadVec3(); break;
        case 5002: wi.m_cStored = r.ReadVec3(); break;
        case 5004: wi.m_cLeafRock = r.ReadVec3(); break;
        case 5005: wi.m_fStrength = r.ReadFloat(); break;
        case 5006: r.ReadByte(); break;
        default: throw KelFileError("malformed general wind information");
        }
    }
}

void ReadLodLeaf(R& r, CLodLeaf& l)
{
    for (int t = r.ReadInt(); t != 7005; t = r.ReadInt())
    {
        switch (t)
        {
        // The colour sits in the first half of an 8-byte field.
        case 7006: l.m_uiColor = static_cast<std::uint32_t>(r.ReadInt8()); break;
        case 7007: l.m_nAngleGroup = r.ReadByte(); break;
        case 7008: l.m_ucColorScale = r.ReadByte(); break;
        case 7010: l.m_cNormal = r.ReadVec3(); break;
        case 7011: l.m_ucTexEntry = r.ReadByte(); break;
        // Maps the byte range 0 to 255 onto 0 to 1, so 51 becomes 0.2.
        case 7012: l.m_fWindWeight = static_cast<float>(r.ReadByte()) / 255.0f; break;
        case 7013: l.m_nWindGroup = r.ReadInt(); break;
        case 7015: l.m_cPosition = r.ReadVec3(); break;
        case 7016: r.ReadFloat(); break;
        default: throw KelFileError("malformed billboard leaf");
        }
    }
}

// Three loops are nested here: levels open with 7002 and close with 7003, leaves inside them open
// with 7004 and close with 7005, and 7001 ends the section. The caller has already consumed 7000.
void ReadLeafLod(R& r, CTreeInfo& ti)
{
    // A count of 0 is a valid file: a tree with no leaf levels.
    int nCount = r.ReadInt();
    // Both limits are checked before the count sizes the list of levels.
    if (nCount < 0 || nCount > c_nMaxLodLevels)
        throw KelFileError("malformed leaf lod data");
    // Token 9011 in a later section can change this number without resizing m_vLeafLods, so the
    // two can differ afterwards.
    ti.m_cLeafInfo.m_nLodLevels = nCount;
    ti.m_vLeafLods.assign(static_cast<std::size_t>(nCount), {});
    int nFilled = 0;
    for (int t = r.ReadInt(); t != 7001; t = r.ReadInt())
    {
        // Tested before the list is indexed. Fewer levels than announced are accepted, and the
        // remaining lists stay empty.
        if (nFilled == nCount)
            throw KelFileError("too many leaf lod levels");
        if (t != 7002)
            throw KelFileError("malformed leaf lod data");
        auto& vList = ti.m_vLeafLods[nFilled];
        for (int u = r.ReadInt(); u != 7003; u = r.ReadInt())
        {
            if (u != 7004)
                throw KelFileError("malformed leaf lod data");
            vList.emplace_back();
            ReadLodLeaf(r, vList.back());
        }
        ++nFilled;
    }
    // Set once the whole section has been read, so it stays untouched if an exception cuts the
    // section short.
    ti.m_bHasLeafLod = true;
}

void ReadMaterial(R& r, CLightingInfo::Material& m)
{
    // The file stores no count here; the number of floats comes from the Material type alone, so
    // changing that type changes the file layout that is accepted.
    for (float& f : m)
        f = r.ReadFloat();
}

void ReadLighting(R& r, CLightingInfo& li)
{
    for (int t = r.ReadInt(); t != 8001; t = r.ReadInt())
    {
        switch (t)
        {
        case 8002: li.m_nBranchMethod = r.ReadInt(); break;
        case 8003: ReadMaterial(r, li.m_afBranchMaterial); break;
        case 8004: li.m_nLeafMethod = r.ReadInt(); break;
        case 8005: ReadMaterial(r, li.m_afLeafMaterial); break;
        case 8006: li.m_fLeafLightScale = r.ReadFloat(); break;
        case 8007: li.m_nLightFlags = r.ReadInt(); break;
        case 8008: li.m_nFrondMethod = r.ReadInt(); break;
        case 8009: ReadMaterial(r, li.m_afFrondMaterial); break;
        default: throw KelFileError("malformed lighting information");
        }
    }
}

// Accepts counts from nMinimum up to c_nMaxLodLevels. The default minimum is 1, while the frond
// section passes 0 and so allows no levels.
int ReadLodCount(R& r, const char* szMessage, int nMinimum = 1)
{
    int n = r.ReadInt();
    if (n < nMinimum || n > c_nMaxLodLevels)
        throw KelFileError(szMessage);
    return n;
}

void ReadEngineLod(R& r, CTreeInfo& ti)
{
    for (int t = r.ReadInt(); t != 9006; t = r.ReadInt())
    {
        switch (t)
        {
        case 9007: ti.m_nBranchLodLevels = ReadLodCount(r, "malformed engine lod data"); break;
        case 9008: ti.m_fSmallestBranchFraction = r.ReadFloat(); break;
        case 9010: ti.m_fLeafReduction = r.ReadFloat(); break;
        // Overwrites the level count that ReadLeafLod may have stored.
        case 9011: ti.m_cLeafInfo.m_nLodLevels = ReadLodCount(r, "malformed engine lod data"); break;
        case 9012: ti.m_fLargestBranchFraction = r.ReadFloat(); break;
        case 9013: ti.m_fBranchImportanceRandomness = r.ReadFloat(); break;
        case 9014: ti.m_fAlwaysKeptFraction = r.ReadFloat(); break;
        default: throw KelFileError("malformed engine lod data");
        }
    }
}

void ReadLodValues(R& r, STreeModel& m)
{
    for (int t = r.ReadInt(); t != 9001; t = r.ReadInt())
    {
        switch (t)
        {
        case 9002: m.m_nLodMode = r.ReadInt(); break;
        case 9003: m.m_fTransitionStart = r.ReadFloat(); break;
        case 9004: m.m_fTransitionLength = r.ReadFloat(); break;
        // The nested section runs to its own end token 9006, after which this loop goes on with
        // the next item.
        case 9005: ReadEngineLod(r, m.m_cTreeInfo); break;
        case 9009: m.m_fLeafLodSizeFactor = r.ReadFloat(); break;
        default: throw KelFileError("malformed lod info");
        }
        // The end token is still due at this point, so running out of data is reported with the
        // name of the section and not with the general message from Need.
        if (r.AtEnd())
            throw KelFileError("premature end of file reached parsing new lod info");
    }
}

void ReadCoordTable(R& r, std::vector<TexCoords8>& vTable, bool bFlip)
{
    int n = r.ReadInt();
    vTable.clear();
    // A count of zero or less gives an empty table without an error.
    if (n < 1)
        return;
    // Eight floats of four bytes make 32 bytes per entry.
    CheckCount(r, n, 32, "malformed texture coord info");
    vTable.resize(static_cast<std::size_t>(n));
    for (TexCoords8& a : vTable)
        for (int i = 0; i < 8; ++i)
        {
            a[i] = r.ReadFloat();
            // Odd positions hold the second value of each pair, so with bFlip a pair (0.25, 0.75)
            // is stored as (0.25, -0.75).
            if (bFlip && (i & 1))
                a[i] = -a[i];
        }
}

void ReadComposite(R& r, STreeModel& m, bool bFlip)
{
    // Starts from a fresh object, so a repeated section drops the tables and values of the earlier
    // one.
    m.m_oComposite.emplace();
    CCompositeCoords& c = *m.m_oComposite;
    for (int t = r.ReadInt(); t != 10001; t = r.ReadInt())
    {
        switch (t)
        {
        case 10002: ReadCoordTable(r, c.m_vLeafCoords, false); break;
        // The flip applies to the billboard table; the leaf and frond tables are stored as read.
        case 10003: ReadCoordTable(r, c.m_vBillboardCoords, bFlip); break;
        case 10004: ReadCoordTable(r, c.m_vFrondCoords, false); break;
        case 10005: c.m_strName = StripDirectory(r.ReadString()); break;
        case 10006: m.m_bHorizontalBillboard = r.ReadBool(); break;
        case 10007: m.m_b360Billboards = r.ReadBool(); break;
        default: throw KelFileError("malformed texture coord info");
        }
        if (r.AtEnd())
            throw KelFileError("premature end of file reached parsing texture coordinate info");
    }
}

// m_oComposite must already hold a value, which ReadTrailing checks before calling. The name and
// the two billboard flags overwrite those of the first section, while its coordinate tables are
// kept.
void ReadCompositeSecond(R& r, STreeModel& m)
{
    CCompositeCoords& c = *m.m_oComposite;
    for (int t = r.ReadInt(); t != 20001; t = r.ReadInt())
    {
        switch (t)
        {
        case 20002: c.m_strName = StripDirectory(r.ReadString()); break;
        case 20003: m.m_bHorizontalBillboard = r.ReadBool(); break;
        case 20004: m.m_b360Billboards = r.ReadBool(); break;
        case 20005:
            // Like the materials, this array has no count in the file; its declared size decides
            // how many floats are read.
            for (float& f : c.m_afHorizontal)
                f = r.ReadFloat();
            break;
        default: throw KelFileError("malformed texture coord info");
        }
        if (r.AtEnd())
            throw KelFileError("premature end of file reached parsing texture coordinate info");
    }
}

void ReadWindLevel(R& r, CTreeInfo& ti)
{
    for (int t = r.ReadInt(); t != 11001; t = r.ReadInt())
    {
        if (t != 11002)
            throw KelFileError("malformed new wind info");
        // If the token is repeated, the last value stays.
        ti.m_nWindLevel = r.ReadInt();
        if (r.AtEnd())
            throw KelFileError("premature end of file reached parsing new wind info");
    }
}

bool IsCollisionToken(int t)
{
    return t == 12002 || t == 12003 || t == 12004;
}

void ReadCollision(R& r, STreeModel& m)
{
    m.m_oCollision.emplace();
    int t = r.ReadInt();
    // The section needs at least one object, so an end token straight after the start is an error.
    if (!IsCollisionToken(t))
        throw KelFileError("malformed collision object info");
    for (;;)
    {
        CCollisionObject o;
        // The token gives both the type and the number of sizes: 12002, 12003 and 12004 become
        // types 0, 1 and 2 with one, two and three floats. For 12003 the third size stays 0.
        o.m_nType = t - 12002;
        o.m_cPosition = r.ReadVec3();
        int nDims = t == 12002 ? 1 : (t == 12003 ? 2 : 3);
        float afDims[3] = { 0.0f, 0.0f, 0.0f };
        for (int i = 0; i < nDims; ++i)
            afDims[i] = r.ReadFloat();
        o.m_cDimensions = { afDims[0], afDims[1], afDims[2] };
        m.m_oCollision->push_back(o);
        if (r.AtEnd())
            throw KelFileError("premature end of file reached parsing collision object info");
        t = r.ReadInt();
        // The token read here is either the end of the section or the start of the next object,
        // which the top of the loop then uses.
        if (t == 12001)
            break;
        if (!IsCollisionToken(t))
            throw KelFileError("malformed collision object info");
    }
}

void ReadFrondTextures(R& r, SFrondValues& f)
{
    int nCount = r.ReadInt();
    // Each texture takes at least its leading integer and the end token 14001, hence 8 bytes.
    CheckCount(r, nCount, 8, "malformed frond texture information (token 13008)");
    f.m_vTextures.clear();
    for (int i = 0; i < nCount; ++i)
    {
        // The leading integer is consumed without a check of its value.
        r.ReadInt();
        CFrondTexture ft;
        for (int t = r.ReadInt(); t != 14001; t = r.ReadInt())
        {
            switch (t)
            {
            case 14002: ft.m_strName = StripDirectory(r.ReadString()); break;
            case 14003: ft.m_fAspect = r.ReadFloat(); break;
            case 14004: ft.m_fSizeScale = r.ReadFloat(); break;
            case 14005: ft.m_fMinAngle = r.ReadFloat(); break;
            case 14006: ft.m_fMaxAngle = r.ReadFloat(); break;
            // The offending token is put into the message, which tells where in the section the
            // reading went wrong.
            default: throw KelFileError(Format("malformed frond texture information (token %d)", t));
            }
        }
        f.m_vTextures.push_back(ft);
    }
}

void ReadFronds(R& r, SFrondValues& f)
{
    for (int t = r.ReadInt(); t != 13001; t = r.ReadInt())
    {
        switch (t)
        {
        case 13002: f.m_nLevel = r.ReadInt(); break;
        case 13003: f.m_nType = r.ReadInt(); break;
        case 13004: f.m_nBlades = r.ReadInt(); break;
        // Replaces the default profile set by the SFrondValues constructor.
        case 13005: f.m_cProfile = CBezierSpline::FromCache(r.ReadString()); break;
        case 13006: f.m_nProfilePoints = r.ReadInt(); break;
        case 13007: f.m_bEnabled = r.ReadBool(); break;
        case 13008: ReadFrondTextures(r, f); break;
        // Passes 0 as the minimum, so a tree without frond levels loads.
        case 13009: f.m_nLodLevels = ReadLodCount(r, "malformed frond info (token 13009)", 0); break;
        case 13010: f.m_fLargestFraction = r.ReadFloat(); break;
        case 13011: f.m_fSmallestFraction = r.ReadFloat(); break;
        case 13012: f.m_fImportanceRandomness = r.ReadFloat(); break;
        case 13013: f.m_fAlwaysKeptFraction = r.ReadFloat(); break;
        case 14007: f.m_nMinSections = r.ReadInt(); break;
        case 14008: f.m_nMinProfileHalf = r.ReadInt(); break;
        default: throw KelFileError(Format("malformed frond info (token %d)", t));
        }
    }
}

// The section has no count of its own: it must hold one pair of values for each branch level
// already loaded, in the fixed order 15002, 15003. ReadTrailing runs after the main sections, so
// the levels are known by then. With no levels, the end token 15001 has to follow at once.
void ReadTextureControls(R& r, CTreeInfo& ti)
{
    for (CBranchLevel& l : ti.m_vBranchLevels)
    {
        if (r.ReadInt() != 15002)
            throw KelFileError("malformed texture controls");
        l.m_bRandomTexOffset = r.ReadBool();
        if (r.ReadInt() != 15003)
            throw KelFileError("malformed texture controls");
        l.m_fTexTwist = r.ReadFloat();
    }
    if (r.ReadInt() != 15001)
        throw KelFileError("malformed texture controls");
}

void ReadFlares(R& r, CTreeInfo& ti)
{
    // Unlike the loops over free tokens, the flare values have a fixed order, and a token out of
    // place ends the load.
    auto expect = [&r](int nToken) {
        if (r.ReadInt() != nToken)
            throw KelFileError("malformed flare info");
    };
    // Each level supplies eleven token and value pairs, and nothing in the file repeats the number
    // of levels. A mismatch shows up as a wrong token here or at the final 16001.
    for (CBranchLevel& l : ti.m_vBranchLevels)
    {
        CFlareValues& f = l.m_sFlares;
        expect(16002); f.m_fSectionExponent = r.ReadFloat();
        expect(16003); f.m_nCount = r.ReadInt();
        expect(16004); f.m_fRegularity = r.ReadFloat();
        expect(16005); f.m_fWidth = r.ReadFloat();
        expect(16006); f.m_fWidthVariance = r.ReadFloat();
        expect(16007); f.m_fRadialExponent = r.ReadFloat();
        expect(16008); f.m_fScale = r.ReadFloat();
        expect(16009); f.m_fScaleVariance = r.ReadFloat();
        expect(16010); f.m_fLength = r.ReadFloat();
        expect(16011); f.m_fLengthVariance = r.ReadFloat();
        expect(16012); f.m_fLengthExponent = r.ReadFloat();
    }
    expect(16001);
}

void ReadProjection(R& r, STreeModel& m)
{
    // A repeated section starts again from an empty object, so vectors it leaves out are not
    // carried over.
    m.m_oProjection.emplace();
    CProjectionInfo& p = *m.m_oProjection;
    for (int t = r.ReadInt(); t != 18001; t = r.ReadInt())
    {
        switch (t)
        {
        case 18002: p.m_acVectors[0] = r.ReadVec3(); break;
        case 18003: p.m_acVectors[1] = r.ReadVec3(); break;
        case 18004: p.m_acVectors[2] = r.ReadVec3(); break;
        case 18005: p.m_strName = StripDirectory(r.ReadString()); break;
        default: throw KelFileError(Format("malformed frond info (token %d)", t));
        }
    }
}

void ReadUserText(R& r, STreeModel& m)
{
    // A new section replaces the texts of an earlier one (or of an earlier load).
    m.m_vUserText.clear();
    // Any other integer is stepped over as four bytes instead of being rejected, unlike in the
    // other sections.
    for (int t = r.ReadInt(); t != 19001; t = r.ReadInt())
        if (t == 19002)
            m.m_vUserText.push_back(r.ReadString());
}

// One trailing section; false for an unknown token (parsing ends there).
bool ReadTrailing(R& r, STreeModel& m, int t, bool bFlip)
{
    CTreeInfo& ti = m.m_cTreeInfo;
    switch (t)
    {
    case 8000: ReadLighting(r, m.m_cLighting); return true;
    case 9000: ReadLodValues(r, m); return true;
    case 10000: ReadComposite(r, m, bFlip); return true;
    case 11000: ReadWindLevel(r, ti); return true;
    case 12000: ReadCollision(r, m); return true;
    case 13000: ReadFronds(r, m.m_sFronds); return true;
    case 15000: ReadTextureControls(r, ti); return true;
    case 16000: ReadFlares(r, ti); return true;
    // The seed is stored here and does not touch the running generator.
    case 16013: m.m_uiSrandSeed = static_cast<unsigned>(r.ReadInt()); return true;
    case 16014: m.m_fBillboardTransitionWidth = r.ReadFloat(); return true;
    case 18000: ReadProjection(r, m); return true;
    case 19000: ReadUserText(r, m); return true;
    case 20000:
        // Without a first composite section nothing is consumed: the next item is unknown.
        if (m.m_oComposite)
            ReadCompositeSecond(r, m);
        return true;
    case 21000: m.m_fRockScale = r.ReadFloat(); return true;
    case 21001: m.m_fRustleScale = r.ReadFloat(); return true;
    case 22000: m.m_oWindWeightFlag = r.ReadBool(); return true;
    // An unknown section is not an error: it has no length that could be skipped, so the caller
    // stops and keeps what has been read so far.
    default: return false;
    }
}
}

void ReadTreeModel(TreeFileReader& r, STreeModel& m, bool bFlipTexCoords)
{
    // The length is tested first, so data too short for even one token gets this message and not
    // the one from Need.
    if (r.Remaining() < 4 || r.ReadInt() != 1000)
        throw KelFileError("missing begin_file token");
    // A magic text that cannot even be read in full differs from the expected one.
    const std::string c_strMagic = "__KelVrd_02_";
    // The text takes a 4-byte length and 12 characters, so 16 bytes must remain. Peeking at the
    // length first means ReadString runs only when it is 12, and bad input always ends in the same
    // message.
    if (r.Remaining() < 4 + c_strMagic.size() || r.PeekInt() != static_cast<int>(c_strMagic.size()) ||
        r.ReadString() != c_strMagic)
        throw KelFileError("not a valid Arbolix VRD file");

    CTreeInfo& ti = m.m_cTreeInfo;
    // The three main sections may come in free order, and 1001 closes them.
    for (int t = r.ReadInt(); t != 1001; t = r.ReadInt())
    {
        switch (t)
        {
        case 1002: ReadGeneralTree(r, ti); break;
        case 1004: ReadGeneralLeaf(r, ti.m_cLeafInfo); break;
        case 1011: ReadGeneralWind(r, ti.m_cWindInfo); break;
        default: throw KelFileError("malformed Arbolix VRD file");
        }
    }
    // The leaf level section is optional and recognised only at this place. Peeking leaves any
    // other token unread for the loop over trailing sections, where 7000 itself would count as
    // unknown.
    if (r.Remaining() >= 4 && r.PeekInt() == 7000)
    {
        r.ReadInt();
        ReadLeafLod(r, ti);
    }
    // An override above -1 replaces both the size and the variance from the file. It has to be in
    // the model before loading, and it is applied after the general section so that the file's
    // values do not win.
    if (ti.m_fOverrideSize > -1.0f)
    {
        ti.m_fSize = ti.m_fOverrideSize;
        ti.m_fSizeVariance = ti.m_fOverrideVariance;
    }
    // A file may end right after the main part. One to three stray bytes at the end still make
    // ReadInt throw.
    while (!r.AtEnd())
        if (!ReadTrailing(r, m, r.ReadInt(), bFlipTexCoords))
            break;
}

// treeinfo FILE [--seed N] [--lod L]: grows a tree model as the species renderer does and
// prints what it produced as one JSON object.

#include "treert/ArbolixRT.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Length of the well-formed UTF-8 sequence at p, or 0.
int Utf8Length(const unsigned char* p)
{
    // The lead byte gives the length. 0x80 to 0xC1 yield 0, since they are continuation bytes or
    // could only start overlong forms; bytes above 0xF4 are turned away by the next test.
    int n = p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : (p[0] >= 0xE0 ? 3 : (p[0] >= 0xC2 && p[0] < 0xE0 ? 2 : 0));
    if (n == 0 || p[0] > 0xF4)
        return 0;
    // Stops at the first byte that is not a continuation byte. The terminating null is one of
    // those, so a sequence cut off at the end of the string is never read past its end.
    for (int i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((p[0] == 0xE0 && p[1] < 0xA0) || (p[0] == 0xED && p[1] >= 0xA0) || (p[0] == 0xF0 && p[1] < 0x90) ||
        (p[0] == 0xF4 && p[1] >= 0x90))
        return 0;
    return n;
}

// JSON string; bytes that are not UTF-8 (names written in a single-byte code page) are
// taken as Latin-1, so the output stays valid JSON.
std::string Quote(const char* sz)
{
    std::string s = "\"";
    // A null pointer is quoted as an empty string; NameOrNull is the one to call where null must
    // stay visible.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(sz ? sz : ""); *p; ++p)
    {
        unsigned char c = *p;
        if (c == '"' || c == '\\')
            s += '\\', s += static_cast<char>(c);
        else if (int n = c >= 0x80 ? Utf8Length(p) : 0)
        {
            s.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
            // The loop's own ++p steps over the last byte of the sequence.
            p += n - 1;
        }
        else if (c < 0x20 || c >= 0x80)
        {
            // Six characters and the terminating null fit, as c is a single byte.
            char sz2[8];
            std::snprintf(sz2, sizeof sz2, "\\u%04x", c);
            s += sz2;
        }
        else
            s += static_cast<char>(c);
    }
    return s + "\"";
}

// JSON has no NaN or infinity: values read as they stand from a file may be either.
std::string Number(float f)
{
    if (!std::isfinite(f))
        return "null";
    char sz[32];
    // Nine significant digits are enough to read back exactly the same float.
    std::snprintf(sz, sizeof sz, "%.9g", static_cast<double>(f));
    return sz;
}

std::string NameOrNull(const char* sz)
{
    return sz ? Quote(sz) : "null";
}

// {"lods": n, "vertices": v, "triangles": [...]} of branches or fronds.
std::string StripSummary(CArbolixRT& t, bool bFronds)
{
    // Reports the vertex count of the geometry fetched here, or 0 when its level index is
    // negative, and then one triangle count per level, in index order.
    int nLods = bFronds ? t.GetFrondLodCount() : t.GetBranchLodCount();
    TreeGeometry g;
    t.GetGeometry(g, bFronds ? CArbolixRT::FrondGeometry : CArbolixRT::BranchGeometry, 0, 0);
    const StripGeometry& s = bFronds ? g.m_sFronds : g.m_sBranches;
    std::string str = "{\"lods\": " + std::to_string(nLods) + ", \"vertices\": " + std::to_string(s.m_nLodIndex < 0 ? 0 : s.m_usVertexCount) +
                      ", \"triangles\": [";
    for (int i = 0; i < nLods; ++i)
    {
        // The middle of level i's share of [0, 1] selects level i.
        float fLod = 1.0f - (static_cast<float>(i) + 0.5f) / static_cast<float>(nLods);
        // With three levels the values asked for are about 0.83, 0.5 and 0.17. Staying in the
        // middle of each share keeps rounding from tipping the choice into a neighbouring level.
        int n = bFronds ? t.GetFrondTriangleCount(fLod) : t.GetBranchTriangleCount(fLod);
        str += (i ? ", " : "") + std::to_string(n);
    }
    return str + "]}";
}

// Uses the same mid-share values as StripSummary. Leaves are derived from the triangle count, at
// two triangles per leaf.
std::string LeafSummary(CArbolixRT& t)
{
    int nLods = t.GetLeafLodCount();
    std::string strLeaves, strTriangles;
    for (int i = 0; i < nLods; ++i)
    {
        float fLod = 1.0f - (static_cast<float>(i) + 0.5f) / static_cast<float>(nLods);
        int n = t.GetLeafTriangleCount(fLod);
        strLeaves += (i ? ", " : "") + std::to_string(n / 2);
        strTriangles += (i ? ", " : "") + std::to_string(n);
    }
    return "{\"lods\": " + std::to_string(nLods) + ", \"leaves\": [" + strLeaves + "], \"triangles\": [" + strTriangles + "]}";
}

// Callers with an active flag pass it as bValid, so an inactive part becomes null. Branches and
// fronds have none here and print their index as it stands.
std::string Part(int nIndex, float fAlpha, bool bValid = true)
{
    if (!bValid)
        return "null";
    return "{\"index\": " + std::to_string(nIndex) + ", \"alpha\": " + Number(fAlpha) + "}";
}

// What GetGeometry selects at one level of detail.
std::string Selection(CArbolixRT& t, float fLod)
{
    // The level has to be set before GetGeometry picks the parts. It stays set on the tree
    // afterwards, which is why main asks for the selection last.
    t.SetLodLevel(fLod);
    TreeGeometry g;
    t.GetGeometry(g, CArbolixRT::AllGeometry);
    std::string str = "{\"lod\": " + Number(fLod);
    str += ", \"branches\": " + Part(g.m_sBranches.m_nLodIndex, g.m_sBranches.m_fAlphaTestValue);
    str += ", \"fronds\": " + Part(g.m_sFronds.m_nLodIndex, g.m_sFronds.m_fAlphaTestValue);
    str += ", \"leaves\": [" + Part(g.m_sLeaves0.m_nDiscreteLodLevel, g.m_sLeaves0.m_fAlphaTestValue, g.m_sLeaves0.m_bIsActive) + ", " +
           Part(g.m_sLeaves1.m_nDiscreteLodLevel, g.m_sLeaves1.m_fAlphaTestValue, g.m_sLeaves1.m_bIsActive) + "]";
    // An inactive billboard becomes null instead of being left out, so the array below keeps two
    // entries and their positions keep their meaning.
    auto billboard = [](const BillboardGeometry& b) {
        return b.m_bIsActive ? "{\"alpha\": " + Number(b.m_fAlphaTestValue) + "}" : std::string("null");
    };
    str += ", \"billboards\": [" + billboard(g.m_sBillboard0) + ", " + billboard(g.m_sBillboard1) + "]";
    return str + ", \"horizontal\": " + billboard(g.m_sHorizontalBillboard) + "}";
}

// The error goes to standard output as a JSON object, so a program reading the result can parse it
// either way. Usage messages go to standard error instead.
int Fail()
{
    std::printf("{\"error\": %s}\n", Quote(CArbolixRT::GetLastErrorText()).c_str());
    return 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: treeinfo FILE [--seed N] [--lod L]\n"
                         "  grows the tree model FILE and prints what it holds as JSON\n"
                         "  --seed N  grow with seed N instead of the file's own\n"
                         "  --lod L   add the levels and alpha values drawn at level of detail L\n"
                         "            (1 nearest, 0 farthest; billboard stage on, camera along +x)\n");
    return 2;
}
}

int main(int argc, char** argv)
{
    const char* szFile = nullptr;
    unsigned uiSeed = 1; // 1 keeps the file's seed
    // Negative means that --lod was not given; accepted values lie in 0 to 1.
    float fLod = -1.0f;
    for (int i = 1; i < argc; ++i)
    {
        // An option that comes last without its value fails this test and the one for --seed, then
        // falls to the dash check below and ends in the usage text.
        if (std::strcmp(argv[i], "--lod") == 0 && i + 1 < argc)
        {
            char* pEnd = nullptr;
            fLod = std::strtof(argv[++i], &pEnd);
            // Written as a negated range so that NaN, which strtof accepts, is refused as well.
            // The pointer tests catch text with no number and trailing characters.
            if (pEnd == argv[i] || *pEnd != '\0' || !(fLod >= 0.0f && fLod <= 1.0f))
                return Usage();
            continue;
        }
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
        {
            // A whole number that fits the seed: no sign, no wrap-around of larger values.
            const char* pText = argv[++i];
            const char* pEnd = pText + std::strlen(pText);
            std::uint32_t uiValue = 0;
            const auto [pStop, eError] = std::from_chars(pText, pEnd, uiValue);
            // Parsing "12x" succeeds but stops at the x, so the end position has to be compared
            // too.
            if (eError != std::errc() || pStop != pEnd || pText == pEnd)
            {
                std::fprintf(stderr, "treeinfo: bad value '%s' for --seed (a whole number from 0 to 4294967295)\n", pText);
                return Usage();
            }
            uiSeed = uiValue;
        }
        else if (argv[i][0] == '-' && argv[i][1] != '\0')
            return Usage();
        else if (szFile == nullptr)
            szFile = argv[i];
        else
            return Usage();
    }
    if (szFile == nullptr)
        return Usage();

    // A static setting of the class, not of one tree, made before the model is loaded.
    CArbolixRT::SetBillboardLod(true);
    CArbolixRT cTree;
    if (!cTree.LoadTree(szFile))
        return Fail();
    cTree.SetBranchLightingMethod(0);
    cTree.SetLeafLightingMethod(0);
    cTree.SetFrondLightingMethod(0);
    cTree.SetBranchWindMethod(0);
    cTree.SetLeafWindMethod(0);
    cTree.SetFrondWindMethod(0);
    // Everything printed below is read from the grown tree, so the queries must come after this
    // call has succeeded.
    if (!cTree.Compute(nullptr, uiSeed, true))
        return Fail();

    float afBox[6];
    cTree.GetBoundingBox(afBox);
    std::string str = "{\"seed\": " + std::to_string(cTree.GetSeed()) + ", \"size\": " + Number(cTree.GetTreeSize()) + ", \"bbox\": [";
    for (int i = 0; i < 6; ++i)
        str += (i ? ", " : "") + Number(afBox[i]);
    str += "], \"billboard_width\": " + Number(cTree.GetBillboardWidth());
    str += ", \"branches\": " + StripSummary(cTree, false);
    str += ", \"fronds\": " + StripSummary(cTree, true);
    str += ", \"leaves\": " + LeafSummary(cTree);
    str += ", \"billboards\": {\"images\": " + std::to_string(cTree.GetBillboardImageCount()) +
           ", \"horizontal\": " + (cTree.GetHorizontalBillboard() ? "true" : "false") +
           ", \"all_around\": " + (cTree.Get360Billboards() ? "true" : "false") + "}";

    // Three dimensions are printed whatever the type, so a reader has to choose by "type" which of
    // them apply. A type number outside the table becomes "unknown".
    str += ", \"collision\": [";
    for (int i = 0; i < cTree.GetCollisionObjectCount(); ++i)
    {
        int nType = 0;
        float afPos[3], afDims[3];
        cTree.GetCollisionObject(i, &nType, afPos, afDims);
        static const char* const c_aszTypes[] = { "sphere", "capsule", "box" };
        str += std::string(i ? ", " : "") + "{\"type\": \"" + (nType >= 0 && nType < 3 ? c_aszTypes[nType] : "unknown") +
               "\", \"position\": [" + Number(afPos[0]) + ", " + Number(afPos[1]) + ", " + Number(afPos[2]) +
               "], \"dimensions\": [" + Number(afDims[0]) + ", " + Number(afDims[1]) + ", " + Number(afDims[2]) + "]}";
    }
    str += "]";

    // Single names may be null in the output, while a missing name inside a list becomes an empty
    // string and the entries after it keep their index.
    TreeTextures t;
    cTree.GetTextures(t);
    str += ", \"textures\": {\"bark\": " + NameOrNull(t.m_pBranchTextureFilename) + ", \"leaves\": [";
    for (int i = 0; i < t.m_nNumLeafTextures; ++i)
        str += (i ? ", " : "") + Quote(t.m_pLeafTextureFilenames[i]);
    str += "], \"fronds\": [";
    for (int i = 0; i < t.m_nNumFrondTextures; ++i)
        str += (i ? ", " : "") + Quote(t.m_pFrondTextureFilenames[i]);
    str += "], \"composite\": " + NameOrNull(t.m_pCompositeFilename) + ", \"self_shadow\": " + NameOrNull(t.m_pSelfShadowFilename) + "}";

    str += ", \"user_text\": [";
    for (int i = 0; i < cTree.GetUserTextCount(); ++i)
        str += (i ? ", " : "") + Quote(cTree.GetUserText(i));
    str += "]";
    if (fLod >= 0.0f)
        str += ", \"selection\": " + Selection(cTree, fLod);
    str += "}";
    // The text is passed as an argument, so a percent sign in a file name is not taken as a
    // format. Printing once at the end means that a failed run outputs the error object alone.
    std::printf("%s\n", str.c_str());
    return 0;
}

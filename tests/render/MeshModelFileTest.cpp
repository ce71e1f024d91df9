// The mesh model file: writer and reader agree, every fault the reader refuses names itself,
// cut and corrupted files never load garbage, the kind and the strip join.
#include "render/MeshModelFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Three vertices, two groups; one texture name holds spaces.
SMeshFileData SmallModel()
{
    // Values are picked so that a lossy writer shows. Fields not set here, such as the binormals
    // and most of the material, keep the struct's defaults, and those go through the round trip as
    // well.
    SMeshFileData s;
    s.m_fUnused = 0.125f;
    const float afMin[3] = {-1.5f, -2.0f, 0.0f}, afMax[3] = {1.5f, 2.0f, 3.25f};
    std::copy(afMin, afMin + 3, s.m_afBoxMin);
    std::copy(afMax, afMax + 3, s.m_afBoxMax);
    for (int i = 0; i < 3; ++i)
    {
        SMeshFileVertex v;
        // A third has no finite binary or decimal form and 1e-7 is lost in fixed six-digit
        // notation, so the exact comparison in ExpectSameModel fails if the writer drops digits.
        v.m_afPosition[0] = 0.1f * i + 1.0f / 3.0f;
        v.m_afPosition[1] = -7.0f * i;
        v.m_afPosition[2] = 1e-7f * i;
        v.m_afNormal[2] = 1.0f;
        v.m_afTangent[0] = 0.6f;
        v.m_afTangent[1] = 0.8f;
        // The middle vertex gets a second triple, so the counts run 1, 2, 1 and a reader that
        // assumes the same count for each vertex loses its place in the text.
        v.m_vTexCoords.push_back({7.0f, 0.25f * i, 0.75f});
        if (i == 1)
            v.m_vTexCoords.push_back({1.0f, 2.0f, 3.0f});
        s.m_vVertices.push_back(v);
    }
    SMeshFileGroup g0;
    g0.m_sMaterial.m_afAmbient[0] = 0.2f;
    g0.m_sMaterial.m_afDiffuse[1] = 0.9f;
    g0.m_sMaterial.m_fPower = 12.0f;
    g0.m_sMaterial.m_fAlpha = 0.5f;
    // A name that holds spaces can only be read by the length written in front of it; splitting at
    // whitespace would stop after "rock".
    g0.m_vTextures = {{0, 0, "rock.dds"}, {0, 1, "rock normal map.dds"}};
    // Each strip ends with -1, the last one too. This group holds the strips 0 1 2 and 2 1 0.
    g0.m_vIndices = {0, 1, 2, -1, 2, 1, 0, -1};
    // The second group has no textures and a default material, which covers an empty texture list
    // between two filled parts of the text.
    SMeshFileGroup g1;
    g1.m_vIndices = {1, 2, 0, -1};
    s.m_vGroups = {g0, g1};
    return s;
}

// The length comes from the string and not from a terminator, so texts with a NUL inside or cut at
// any byte reach the reader as they are.
SMeshReadOutcome Read(const std::string& str, SMeshFileData& rData)
{
    return ReadMeshModel(reinterpret_cast<const unsigned char*>(str.data()), str.size(), rData);
}

// The text with its whitespace-separated token number nToken (the magic is token 0) replaced.
std::string ReplaceToken(const std::string& str, int nToken, const std::string& strBy)
{
    // Only spaces and newlines separate tokens here, so a texture name with spaces counts as
    // several. With "KELA 1 2" and token 1, the second round finds positions 5 to 6 and the result
    // is "KELA ", the new text and " 2". For a number past the last token both searches give npos,
    // and the new text is appended at the end.
    std::size_t uiPos = 0;
    for (int n = 0;; ++n)
    {
        uiPos = str.find_first_not_of(" \n", uiPos);
        const std::size_t uiEnd = str.find_first_of(" \n", uiPos);
        if (n == nToken)
            return str.substr(0, uiPos) + strBy + str.substr(uiEnd == std::string::npos ? str.size() : uiEnd);
        uiPos = uiEnd;
    }
}

// Floats are compared with ==, not within a tolerance, because the text form must give back the
// same bits' value. A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectSameModel(const SMeshFileData& a, const SMeshFileData& b)
{
    EXPECT_EQ(a.m_fUnused, b.m_fUnused);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a.m_afBoxMin[i], b.m_afBoxMin[i]);
        EXPECT_EQ(a.m_afBoxMax[i], b.m_afBoxMax[i]);
    }
    // The sizes are asserted before each loop, since the loop indexes both lists by the size of
    // the first.
    ASSERT_EQ(a.m_vVertices.size(), b.m_vVertices.size());
    for (std::size_t v = 0; v < a.m_vVertices.size(); ++v)
    {
        const SMeshFileVertex &va = a.m_vVertices[v], &vb = b.m_vVertices[v];
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(va.m_afPosition[i], vb.m_afPosition[i]);
            EXPECT_EQ(va.m_afNormal[i], vb.m_afNormal[i]);
            EXPECT_EQ(va.m_afBinormal[i], vb.m_afBinormal[i]);
            EXPECT_EQ(va.m_afTangent[i], vb.m_afTangent[i]);
        }
        // Comparing the whole vectors checks the number of triples as well as their values.
        EXPECT_EQ(va.m_vTexCoords, vb.m_vTexCoords);
    }
    ASSERT_EQ(a.m_vGroups.size(), b.m_vGroups.size());
    for (std::size_t g = 0; g < a.m_vGroups.size(); ++g)
    {
        const SMeshFileGroup &ga = a.m_vGroups[g], &gb = b.m_vGroups[g];
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(ga.m_sMaterial.m_afAmbient[i], gb.m_sMaterial.m_afAmbient[i]);
            EXPECT_EQ(ga.m_sMaterial.m_afDiffuse[i], gb.m_sMaterial.m_afDiffuse[i]);
            EXPECT_EQ(ga.m_sMaterial.m_afSpecular[i], gb.m_sMaterial.m_afSpecular[i]);
            EXPECT_EQ(ga.m_sMaterial.m_afEmissive[i], gb.m_sMaterial.m_afEmissive[i]);
        }
        EXPECT_EQ(ga.m_sMaterial.m_fPower, gb.m_sMaterial.m_fPower);
        EXPECT_EQ(ga.m_sMaterial.m_fAlpha, gb.m_sMaterial.m_fAlpha);
        ASSERT_EQ(ga.m_vTextures.size(), gb.m_vTextures.size());
        for (std::size_t t = 0; t < ga.m_vTextures.size(); ++t)
        {
            EXPECT_EQ(ga.m_vTextures[t].m_nCoordSet, gb.m_vTextures[t].m_nCoordSet);
            EXPECT_EQ(ga.m_vTextures[t].m_nType, gb.m_vTextures[t].m_nType);
            EXPECT_EQ(ga.m_vTextures[t].m_strName, gb.m_vTextures[t].m_strName);
        }
        // The -1 ends are part of the list, so a strip boundary that moved or got lost fails here.
        EXPECT_EQ(ga.m_vIndices, gb.m_vIndices);
    }
}
} // namespace

TEST(MeshModelFile, WriterOutputReadsBackToTheSameValues)
{
    const SMeshFileData sModel = SmallModel();
    SMeshFileData sRead;
    const SMeshReadOutcome sOutcome = Read(WriteMeshModel(sModel), sRead);
    ASSERT_EQ(sOutcome.m_eResult, EMeshReadResult::Loaded) << sOutcome.m_strError;
    ExpectSameModel(sModel, sRead);

    // Through a file as well.
    const std::string strPath = ::testing::TempDir() + "/mesh_roundtrip.mdl";
    ASSERT_TRUE(WriteMeshModelFile(strPath, sModel));
    SMeshFileData sFromFile;
    ASSERT_EQ(ReadMeshModelFile(strPath, sFromFile).m_eResult, EMeshReadResult::Loaded);
    ExpectSameModel(sModel, sFromFile);
}

TEST(MeshModelFile, ReadsStreamExtractionSpellings)
{
    // Tabs, carriage returns, a plus sign and exponents are all numbers to the reader.
    std::string str = WriteMeshModel(SmallModel());
    // Token 1 is the unused header float, and 1.25e-1 is 0.125, which a float holds exactly. This
    // replacement has to come before the newlines become tabs, because ReplaceToken does not split
    // at tabs.
    str = ReplaceToken(str, 1, "+1.25e-1");
    for (char& c : str)
        if (c == '\n')
            c = '\t';
    // The five characters dropped are the magic and the single separator behind it; two whitespace
    // characters in a row take their place.
    str = "KELA\r\n" + str.substr(5);
    SMeshFileData sRead;
    ASSERT_EQ(Read(str, sRead).m_eResult, EMeshReadResult::Loaded);
    EXPECT_EQ(sRead.m_fUnused, 0.125f);
}

// Each row of the table builds one faulty text, and the loop at the end checks the kind of result,
// the message and that no model is left behind.
TEST(MeshModelFile, ReaderMessages)
{
    // Token numbers in the small model's text: 0 magic, 1..7 header, 8 vertex count,
    // 9..20 first vertex's frame, 21 its triple count, 22..24 its triple.
    const std::string strGood = WriteMeshModel(SmallModel());
    struct SCase
    {
        const char* szName;
        // A function, so that each text is built when its row runs. The lambdas that hold strGood
        // by reference are fine because it outlives the table.
        std::function<std::string()> fnText;
        EMeshReadResult eResult;
        // Only a fragment of the expected message, looked up with find, so the reader may put more
        // text around it.
        const char* szMessage;
    };
    // Turns a change to the small model into a text source. The writer must put the faulty values
    // out unchecked for these rows to work. fnChange is captured by copy, since the parameter is a
    // reference that ends with this call.
    auto fnModel = [](const std::function<void(SMeshFileData&)>& fnChange) {
        return [fnChange] {
            SMeshFileData s = SmallModel();
            fnChange(s);
            return WriteMeshModel(s);
        };
    };
    // The vertex count rows also fix the order of the checks: 65537 is both above the limit and
    // more than the file holds, and the limit has to be named; 20 is within the limit and reaches
    // the second check. 4294967295 must be read in more than 32 bits, or it would turn into -1 and
    // give the wrong message. Without vertices the highest index is 0 - 1, hence the range 0..-1.
    const std::vector<SCase> vCases = {
        {"empty", [] { return std::string(); }, EMeshReadResult::NoMagic, "KELA"},
        {"short magic", [] { return std::string("KEL"); }, EMeshReadResult::NoMagic, "KELA"},
        {"other magic", [&] { return "KELB" + strGood.substr(4); }, EMeshReadResult::NoMagic, "KELA"},
        {"magic only", [] { return std::string("KELA"); }, EMeshReadResult::Malformed, "header value: the file ends"},
        {"word for a float", [&] { return ReplaceToken(strGood, 3, "abc"); }, EMeshReadResult::Malformed,
         "bounding box minimum: 'abc' is not a finite number"},
        {"float overflow", [&] { return ReplaceToken(strGood, 9, "1e60"); }, EMeshReadResult::Malformed,
         "vertex position: '1e60' is not a finite number"},
        {"not a number", fnModel([](SMeshFileData& s) { s.m_vVertices[0].m_afNormal[1] = NAN; }),
         EMeshReadResult::Malformed, "vertex normal: 'nan' is not a finite number"},
        {"vertex count -1", [&] { return ReplaceToken(strGood, 8, "-1"); }, EMeshReadResult::Malformed,
         "vertex count -1 is negative"},
        {"vertex count 2^32-1", [&] { return ReplaceToken(strGood, 8, "4294967295"); }, EMeshReadResult::Malformed,
         "vertex count 4294967295 is above the limit of 65536"},
        {"vertex count beyond 16-bit", [&] { return ReplaceToken(strGood, 8, "65537"); }, EMeshReadResult::Malformed,
         "vertex count 65537 is above the limit of 65536"},
        {"vertex count beyond the file", [&] { return ReplaceToken(strGood, 8, "20"); }, EMeshReadResult::Malformed,
         "vertex count 20 is more than the rest of the file holds"},
        {"count too long for any integer", [&] { return ReplaceToken(strGood, 8, "99999999999999999999"); },
         EMeshReadResult::Malformed, "vertex count: '99999999999999999999' is not an integer"},
        {"fractional count", [&] { return ReplaceToken(strGood, 8, "2.5"); }, EMeshReadResult::Malformed,
         "vertex count: '2.5' is not an integer"},
        {"triple count beyond the file", [&] { return ReplaceToken(strGood, 21, "100000"); },
         EMeshReadResult::Malformed, "texture coordinate count 100000 is more than the rest of the file holds"},
        {"vertex without texture pair", fnModel([](SMeshFileData& s) { s.m_vVertices[2].m_vTexCoords.clear(); }),
         EMeshReadResult::Malformed, "a vertex without texture coordinates"},
        {"index at the vertex count", fnModel([](SMeshFileData& s) { s.m_vGroups[1].m_vIndices = {0, 1, 3, -1}; }),
         EMeshReadResult::Malformed, "strip index 3 is outside 0..2"},
        {"index below -1", fnModel([](SMeshFileData& s) { s.m_vGroups[0].m_vIndices = {0, -2, 1, -1}; }),
         EMeshReadResult::Malformed, "strip index -2 is outside 0..2"},
        {"empty strip", fnModel([](SMeshFileData& s) { s.m_vGroups[0].m_vIndices = {0, 1, 2, -1, -1}; }),
         EMeshReadResult::Malformed, "empty strip"},
        {"indices without vertices", fnModel([](SMeshFileData& s) { s.m_vVertices.clear(); }),
         EMeshReadResult::Malformed, "strip index 0 is outside 0..-1"},
        {"empty texture name", fnModel([](SMeshFileData& s) { s.m_vGroups[0].m_vTextures[0].m_strName.clear(); }),
         EMeshReadResult::Malformed, "texture name length 0 is outside 1..255"},
        {"long texture name",
         fnModel([](SMeshFileData& s) { s.m_vGroups[0].m_vTextures[0].m_strName = std::string(256, 'a'); }),
         EMeshReadResult::Malformed, "texture name length 256 is outside 1..255"},
        {"name longer than the file", [&] {
             // 250 is within 1..255, so the range check lets it pass and the check against the
             // remaining bytes has to catch it. Only the length and the spaces around it are
             // replaced.
             std::string str = strGood;
             return str.replace(str.find(" 8 rock.dds"), 3, " 250 ");
         },
         EMeshReadResult::Malformed, "texture name: the file ends inside it"},
        {"name with a NUL", [&] {
             std::string str = strGood;
             // The second letter becomes the NUL while the stated length stays 8, so length checks
             // alone cannot find this fault.
             str[str.find("rock.dds") + 1] = '\0';
             return str;
         },
         EMeshReadResult::Malformed, "texture name holds a NUL byte"},
        {"strips cut short", [&] { return strGood.substr(0, strGood.rfind("-1")); }, EMeshReadResult::Malformed,
         "strip index: the file ends before it"},
    };
    for (const SCase& c : vCases)
    {
        SMeshFileData sRead;
        sRead.m_vVertices.resize(3); // the reader clears what it leaves unread
        const SMeshReadOutcome sOutcome = Read(c.fnText(), sRead);
        EXPECT_EQ(sOutcome.m_eResult, c.eResult) << c.szName << ": " << sOutcome.m_strError;
        EXPECT_NE(sOutcome.m_strError.find(c.szMessage), std::string::npos)
            << c.szName << ": got \"" << sOutcome.m_strError << "\"";
        // Both lists must be empty even when the fault comes last, as in the row with the strips
        // cut short, where the vertices were already parsed.
        EXPECT_TRUE(sRead.m_vVertices.empty() && sRead.m_vGroups.empty()) << c.szName;
    }
}

TEST(MeshModelFile, UnopenablePathsAreNotOpened)
{
    SMeshFileData sRead;
    EXPECT_EQ(ReadMeshModelFile("/nonexistent/dir/rock.mdl", sRead).m_eResult, EMeshReadResult::NotOpened);
    // On Linux a directory can be opened for reading and fails only at the first read, so this
    // expects NotOpened and not the NoMagic of an empty file.
    EXPECT_EQ(ReadMeshModelFile(::testing::TempDir(), sRead).m_eResult, EMeshReadResult::NotOpened);
    EXPECT_FALSE(WriteMeshModelFile("/nonexistent/dir/rock.mdl", SmallModel()));
}

TEST(MeshModelFile, EveryCutOfAWrittenFileIsRefused)
{
    const std::string strGood = WriteMeshModel(SmallModel());
    // A cut that removes only trailing whitespace still leaves each token whole, so the cuts stop
    // at the end of the last token. That token is the closing -1; cut by one character it is a
    // lone minus, which is no integer.
    const std::size_t uiContentEnd = strGood.find_last_not_of(" \n") + 1;
    for (std::size_t uiLength = 0; uiLength < uiContentEnd; ++uiLength)
    {
        SMeshFileData sRead;
        // Either refusal will do: below four bytes the magic is incomplete, from there on the text
        // is malformed.
        EXPECT_NE(Read(strGood.substr(0, uiLength), sRead).m_eResult, EMeshReadResult::Loaded) << uiLength;
    }
}

TEST(MeshModelFile, CorruptedBytesLoadOnlyConsistentModels)
{
    const std::string strGood = WriteMeshModel(SmallModel());
    // A fixed seed, with plain remainders instead of a standard distribution, gives the same
    // random numbers with each library, so a failing trial can be repeated.
    std::mt19937 cRandom(7);
    int nLoaded = 0;
    for (int nTrial = 0; nTrial < 3000; ++nTrial)
    {
        std::string str = strGood;
        const int nChanges = 1 + static_cast<int>(cRandom() % 3);
        // The literal holds 18 characters: those that numbers and separators are made of, and two
        // bytes that fit neither. The remainder by 18 leaves out its closing NUL. Changes may hit
        // the same place twice or write the byte already there.
        for (int i = 0; i < nChanges; ++i)
            str[cRandom() % str.size()] = "0123456789-+.e \n\x01\xff"[cRandom() % 18];
        SMeshFileData sRead;
        // A refusal is a fine outcome here; only texts that load have to meet the conditions
        // below.
        if (Read(str, sRead).m_eResult != EMeshReadResult::Loaded)
            continue;
        ++nLoaded;
        for (const SMeshFileVertex& v : sRead.m_vVertices)
            ASSERT_FALSE(v.m_vTexCoords.empty());
        for (const SMeshFileGroup& g : sRead.m_vGroups)
        {
            // A group may have no indices at all, but if it has some, the last strip must be
            // closed. JoinedStrips input has the same form.
            ASSERT_TRUE(g.m_vIndices.empty() || g.m_vIndices.back() == -1);
            for (std::size_t i = 0; i < g.m_vIndices.size(); ++i)
            {
                ASSERT_GE(g.m_vIndices[i], -1);
                // The size is cast to int because comparing -1 with an unsigned size would turn it
                // into a huge number and fail on each strip end.
                ASSERT_LT(g.m_vIndices[i], static_cast<int>(sRead.m_vVertices.size()));
                if (g.m_vIndices[i] == -1)
                {
                    // An end mark needs an index right before it, which rules out a leading -1 and
                    // two in a row.
                    ASSERT_TRUE(i > 0 && g.m_vIndices[i - 1] != -1);
                }
            }
        }
    }
    EXPECT_GT(nLoaded, 0); // some changes only alter values
}

TEST(MeshModelFile, KindFromTheTextures)
{
    struct SCase
    {
        // The outer list is the groups, the inner one the textures of a group.
        std::vector<std::vector<SMeshFileTexture>> vGroups;
        int nKind;
    };
    // Each texture gives coordinate set, type and name. As the rows show, a type of 1 leads to
    // kind 2 and a set of -1 to kind 4, provided the first group has a second texture. Kind 3 is
    // not in the table; the render test gets it by loading with the bump flag.
    const std::vector<SCase> vCases = {
        {{}, 1},
        {{{{0, 0, "a"}}}, 1},
        {{{{0, 0, "a"}, {0, 1, "n"}}}, 2},
        {{{{0, 0, "a"}, {-1, 0, "s"}}}, 4},
        {{{{-1, 1, "a"}, {0, 0, "s"}}}, 4},         // the later test wins within one texture
        {{{{0, 1, "n"}, {-1, 0, "s"}}}, 2},         // the first change decides
        {{{{-1, 0, "s"}}}, 1},                      // no second texture to draw the sphere map with
        {{{{0, 1, "n"}}}, 1},                       // nor the normal map
        {{{{0, 0, "a"}}, {{0, 0, "b"}, {-1, 0, "s"}}}, 1}, // later groups are not drawn
    };
    for (std::size_t i = 0; i < vCases.size(); ++i)
    {
        // Vertices and indices stay empty, as the kind has to follow from the textures alone.
        SMeshFileData s;
        for (const auto& v : vCases[i].vGroups)
        {
            SMeshFileGroup g;
            g.m_vTextures = v;
            s.m_vGroups.push_back(g);
        }
        EXPECT_EQ(MeshModelKind(s), vCases[i].nKind) << "case " << i;
    }
}

namespace
{
// The non-degenerate triangles a strip draws, each in drawing order (odd positions swapped).
std::vector<std::array<int, 3>> StripTriangles(const std::vector<int>& v)
{
    std::vector<std::array<int, 3>> vOut;
    // Written as i + 2 < size because size - 2 would wrap around for lists shorter than three.
    for (std::size_t i = 0; i + 2 < v.size(); ++i)
    {
        std::array<int, 3> a = {v[i], v[i + 1], v[i + 2]};
        // A skipped triangle still uses up its position, so the odd and even count of those after
        // it stays right.
        if (a[0] == a[1] || a[1] == a[2] || a[0] == a[2])
            continue;
        // A strip's winding flips at each step. For 0 1 2 3 the second triangle is read as 1 2 3,
        // swapped to 2 1 3 and rotated to 1 3 2. Rotating keeps the winding, while sorting would
        // hide a flipped triangle.
        if (i % 2 == 1)
            std::swap(a[0], a[1]);
        // Rotate so the smallest comes first: the same triangle compares equal.
        while (a[0] > a[1] || a[0] > a[2])
            a = {a[1], a[2], a[0]};
        vOut.push_back(a);
    }
    return vOut;
}
} // namespace

TEST(MeshModelFile, JoinedStripsKeepEveryStripsWinding)
{
    struct SCase
    {
        std::vector<int> vIn;
        std::vector<std::uint16_t> vOut;
    };
    // Strips are joined by repeating the last index and the next first one, and the first once
    // more if the count so far is odd, so that each strip starts at an even position. After 0 1 2
    // the count is 3: 2, 3 and 3 are added and the strip 3 4 5 starts at position 6. After 0 1 2 3
    // two extra indices are enough.
    const std::vector<SCase> vCases = {
        {{0, 1, 2, -1}, {0, 1, 2}},
        {{0, 1, 2, -1, 3, 4, 5, -1}, {0, 1, 2, 2, 3, 3, 3, 4, 5}},
        {{0, 1, 2, 3, -1, 4, 5, 6, -1}, {0, 1, 2, 3, 3, 4, 4, 5, 6}},
        {{0, 1, 2, 3, 4, -1, 5, 6, 7, 8, -1, 1, 2, 3, -1}, {0, 1, 2, 3, 4, 4, 5, 5, 5, 6, 7, 8, 8, 1, 1, 2, 3}},
        {{}, {}},
    };
    for (const SCase& c : vCases)
    {
        const std::vector<std::uint16_t> vJoined = JoinMeshStrips(c.vIn);
        EXPECT_EQ(vJoined, c.vOut);
        // The triangles drawn are those of the strips one by one, with their windings.
        std::vector<std::array<int, 3>> vWanted;
        std::vector<int> vStrip;
        for (int n : c.vIn)
        {
            if (n >= 0)
            {
                vStrip.push_back(n);
            }
            else
            {
                // Each strip is taken apart by itself, with positions counted from 0, which gives
                // the windings the joined list must reproduce.
                for (const auto& a : StripTriangles(vStrip))
                    vWanted.push_back(a);
                vStrip.clear();
            }
        }
        // Widened to int for StripTriangles, which drops the triangles made by the repeated
        // indices. For empty input both sides are empty.
        EXPECT_EQ(StripTriangles(std::vector<int>(vJoined.begin(), vJoined.end())), vWanted);
    }
}

// Tree model files that ask for absurd amounts: counts at the edges of int and files too
// large to be models fail at once with their messages, without growing memory.

#include "ReferenceTrees.h"
#include "treert/ArbolixRT.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
using Bytes = std::vector<unsigned char>;

long PeakResidentKb()
{
    rusage sUsage {};
    getrusage(RUSAGE_SELF, &sUsage);
    return sUsage.ru_maxrss;
}

// A trunk whose children become fronds of the given type.
STreeModel FrondModel(int nType)
{
    STreeModel m = MakeSapling();
    m.m_sFronds.m_bEnabled = true;
    m.m_sFronds.m_nLevel = 1;
    m.m_sFronds.m_nType = nType;
    return m;
}
}

TEST(HostileModelTest, CountsAtTheEdgesFailComputeAtOnce)
{
    struct SCase
    {
        const char* m_szName;
        std::function<STreeModel()> m_fnMake;
        const char* m_szMessage; // nullptr: grows
    };
    auto sides = [](int n, int nSegments) {
        return [=] {
            STreeModel m = MakeSapling();
            m.m_cTreeInfo.m_vBranchLevels[0].m_nSides = n;
            m.m_cTreeInfo.m_vBranchLevels[0].m_nSegments = nSegments;
            return m;
        };
    };
    const SCase c_asCases[] = {
        { "sides 2^31 - 1", sides(INT_MAX, 3), "branch vertices exceed 65535" },
        { "sides 2^31 - 2", sides(INT_MAX - 1, 3), "branch vertices exceed 65535" },
        { "sides 2^31 - 1, one segment", sides(INT_MAX, 1), "branch vertices exceed 65535" },
        { "sides 65535", sides(65535, 1), "branch vertices exceed 65535" },
        { "sides 65536", sides(65536, 1), "branch vertices exceed 65535" },
        { "sides 1", sides(1, 1), nullptr },
        { "segments 2^31 - 1", sides(4, INT_MAX), "branch level 0 has too many cross-sections" },
        { "flares 2^31 - 1",
          [] {
              STreeModel m = MakeSapling();
              m.m_cTreeInfo.m_vBranchLevels[0].m_sFlares.m_nCount = INT_MAX;
              return m;
          },
          "tree model asks for more than 16000000 growth steps" },
        { "profile points 2^31 - 1",
          [] {
              STreeModel m = FrondModel(1);
              m.m_sFronds.m_nProfilePoints = INT_MAX;
              return m;
          },
          "frond vertices exceed 65535" },
        { "blades 2^31 - 1",
          [] {
              STreeModel m = FrondModel(0);
              m.m_sFronds.m_nBlades = INT_MAX;
              return m;
          },
          "frond vertices exceed 65535" },
        { "profile minimums 2^31 - 1",
          [] {
              STreeModel m = FrondModel(1);
              m.m_sFronds.m_nMinSections = INT_MAX;
              m.m_sFronds.m_nMinProfileHalf = INT_MAX;
              return m;
          },
          nullptr },
        { "profile minimums -2^31",
          [] {
              STreeModel m = FrondModel(1);
              m.m_sFronds.m_nMinSections = INT_MIN;
              m.m_sFronds.m_nMinProfileHalf = INT_MIN;
              return m;
          },
          nullptr },
    };
    const long lBefore = PeakResidentKb();
    for (const SCase& c : c_asCases)
    {
        SCOPED_TRACE(c.m_szName);
        Bytes v = ModelBytes(c.m_fnMake());
        CArbolixRT t;
        ASSERT_TRUE(t.LoadTree(v.data(), static_cast<unsigned>(v.size()))) << CArbolixRT::GetLastErrorText();
        bool bGrown = t.Compute(nullptr, 1, true);
        if (c.m_szMessage == nullptr)
        {
            EXPECT_TRUE(bGrown) << CArbolixRT::GetLastErrorText();
            continue;
        }
        EXPECT_FALSE(bGrown);
        EXPECT_EQ(std::string(CArbolixRT::GetLastErrorText()), std::string("CArbolixRT::Compute - failed [") + c.m_szMessage + "]");
    }
    EXPECT_LT(PeakResidentKb() - lBefore, 100L * 1024);
}

// Sizes are checked before reading: a file beyond the cap (sparse here) is refused with
// its path, whatever its size modulo 2^32; an empty file says so.
TEST(HostileModelTest, FileSizeIsCheckedBeforeReading)
{
    const std::string strPath = testing::TempDir() + "hostile_model_size.vrd";
    struct SCase
    {
        long long m_llSize;
        std::string m_strMessage;
    };
    const SCase c_asCases[] = {
        { 0, "CArbolixRT::Load Tree - empty file '" + strPath + "'" },
        { (256LL << 20) + 1,
          "CArbolixRT::Load Tree - file '" + strPath + "' is larger than 268435456 bytes, the most a tree model may have" },
        { (4LL << 30) + 10,
          "CArbolixRT::Load Tree - file '" + strPath + "' is larger than 268435456 bytes, the most a tree model may have" },
    };
    const long lBefore = PeakResidentKb();
    for (const SCase& c : c_asCases)
    {
        std::FILE* f = std::fopen(strPath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ASSERT_EQ(truncate(strPath.c_str(), c.m_llSize), 0);
        CArbolixRT t;
        EXPECT_FALSE(t.LoadTree(strPath.c_str()));
        EXPECT_EQ(std::string(CArbolixRT::GetLastErrorText()), c.m_strMessage);
    }
    EXPECT_LT(PeakResidentKb() - lBefore, 100L * 1024);
    // A real model at its own size still loads.
    Bytes v = ModelBytes(MakeSapling());
    std::FILE* f = std::fopen(strPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
    CArbolixRT t;
    EXPECT_TRUE(t.LoadTree(strPath.c_str())) << CArbolixRT::GetLastErrorText();
    std::remove(strPath.c_str());
}

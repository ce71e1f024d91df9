#pragma once
// The records a tree model file fills, the file reader and the error it throws.
//
//   STreeModel     everything one file describes (defaults = a file that omits it)
//   TreeFileReader byte copy of a block plus a read position; reads past the end throw
//   ReadTreeModel  parses a whole file into an STreeModel (throws KelFileError)

#include "treert/TreeMath.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// File errors: the message followed by " [" and an optional system text and "]".
class KelFileError : public std::runtime_error
{
public:
    explicit KelFileError(const std::string& strMessage, const std::string& strSystem = "")
        : std::runtime_error(strMessage + " [" + strSystem + "]")
    {
    }
};

class TreeFileReader
{
public:
    TreeFileReader(const unsigned char* pBlock, std::size_t nSize);

    bool AtEnd() const { return m_vData.empty() || m_nPos >= m_vData.size(); }
    std::size_t Remaining() const { return AtEnd() ? 0 : m_vData.size() - m_nPos; }
    int ReadInt();
    int PeekInt() const;
    float ReadFloat();
    bool ReadBool() { return ReadByte() != 0; }
    std::uint8_t ReadByte();
    CVec3 ReadVec3();
    std::string ReadString();
    int ReadInt8();

private:
    void Need(std::size_t nBytes) const;
    std::vector<unsigned char> m_vData;
    std::size_t m_nPos = 0;
};

// Largest count of discrete levels of one kind a file may ask for.
constexpr int c_nMaxLodLevels = 255;

struct CFlareValues
{
    float m_fSectionExponent = 1.0f; // 16002
    int m_nCount = 0;                // 16003
    float m_fRegularity = 1.0f;      // 16004
    float m_fWidth = 30.0f;          // 16005
    float m_fWidthVariance = 10.0f;  // 16006
    float m_fRadialExponent = 1.0f;  // 16007
    float m_fScale = 0.5f;           // 16008
    float m_fScaleVariance = 0.25f;  // 16009
    float m_fLength = 0.3f;          // 16010
    float m_fLengthVariance = 0.1f;  // 16011
    float m_fLengthExponent = 1.0f;  // 16012
};

struct CBranchLevel
{
    CBezierSpline m_cDisturbance;        // 6000
    CBezierSpline m_cGravityScale;       // 6001
    CBezierSpline m_cFlexibility;        // 6002
    CBezierSpline m_cFlexibilityProfile; // 6003
    CBezierSpline m_cLength;             // 6004
    CBezierSpline m_cRadius;             // 6005
    CBezierSpline m_cRadiusProfile;      // 6006
    CBezierSpline m_cStartAngle;         // 6007
    CBezierSpline m_cGravityProfile;     // 6017
    int m_nSides = 6;                    // 6008
    int m_nSegments = 3;                 // 6009
    float m_fFirstChild = 0.3f;          // 6010
    float m_fLastChild = 1.0f;           // 6011
    float m_fFrequency = 0.3f;           // 6012
    float m_fRepeatAround = 1.0f;        // 6013
    float m_fRepeatAlong = 1.0f;         // 6014
    bool m_bAroundAbsolute = true;       // 6015
    bool m_bAlongAbsolute = false;       // 6016
    bool m_bRandomTexOffset = false;     // 15002
    float m_fTexTwist = 0.0f;            // 15003
    CFlareValues m_sFlares;              // 16000
};

struct CLeafTexture
{
    bool m_bSecondary = false; // 4000
    CVec3 m_cColor;            // 4001
    float m_fColorVariance = 0.0f; // 4002
    std::string m_strName;     // 4003
    CVec3 m_cOrigin;           // 4004
    CVec3 m_cRelativeSize;     // 4005
    CVec3 m_cAbsoluteSize;     // 4006
};

struct CLeafInfo
{
    std::vector<CLeafTexture> m_vTextures;  // 1009
    float m_fSecondaryThreshold = 0.75f;    // 3000
    int m_nReferenceDepth = 1;              // 3001
    float m_fSecondaryProbability = 0.8f;   // 3002
    float m_fSpacing = 0.5f;                // 3007
    int m_nCollisionMode = 2;               // 3008
    bool m_bDimming = true;                 // 3009
    float m_fDimmingStrength = 1.0f;        // 3010
    int m_nAngleGroups = 3;
    int m_nLodLevels = 4;                   // 7000, 9011
};

struct CWindInfo
{
    CVec3 m_cStored { -22.5f, 22.5f, 1.0f }; // 5002
    CVec3 m_cLeafRock { 0.5f, 0.5f, 0.0f };  // 5004
    float m_fStrength = 0.25f;               // 5005
};

// One placed leaf (read from a leaf LOD list or placed while growing).
struct CLodLeaf
{
    CVec3 m_cPosition;                  // 7015
    int m_nAngleGroup = 0;              // 7007
    std::uint32_t m_uiColor = 0xFFFFFFFFu; // 7006 (-1 = not yet lit)
    std::uint8_t m_ucColorScale = 0;    // 7008
    CVec3 m_cNormal;                    // 7010
    CVec3 m_cBinormal;
    CVec3 m_cTangent;
    std::uint8_t m_ucTexEntry = 0;      // 7011
    float m_fWindWeight = 0.0f;         // 7012 (stored / 255)
    int m_nWindGroup = 0;               // 7013
};

struct CTreeInfo
{
    std::vector<CBranchLevel> m_vBranchLevels; // 1014
    std::string m_strBarkTexture;              // 2000
    float m_fStoredA = 0.0f;                   // 2001
    float m_fStoredB = 0.0f;                   // 2003
    unsigned m_uiSeed = 1;                     // 2005
    float m_fSize = 0.0f;                      // 2006
    float m_fSizeVariance = 0.0f;              // 2007
    float m_fOverrideSize = -1.0f;
    float m_fOverrideVariance = 0.0f;
    CLeafInfo m_cLeafInfo;
    CWindInfo m_cWindInfo;
    bool m_bHasLeafLod = false;
    std::vector<std::vector<CLodLeaf>> m_vLeafLods; // 7000
    int m_nBranchLodLevels = 6;                // 9007
    float m_fSmallestBranchFraction = 0.5f;    // 9008
    float m_fLeafReduction = 0.3f;             // 9010
    float m_fLargestBranchFraction = 1.0f;     // 9012
    float m_fBranchImportanceRandomness = 0.0f; // 9013
    float m_fAlwaysKeptFraction = 0.05f;       // 9014
    int m_nWindLevel = 1;                      // 11002
    float m_fLodLevel = 1.0f;
};

struct CLightingInfo
{
    using Material = std::array<float, 13>;
    int m_nBranchMethod = 0; // 8002
    int m_nLeafMethod = 0;   // 8004
    int m_nFrondMethod = 0;  // 8008
    Material m_afBranchMaterial { 0.8f, 0.8f, 0.8f, 0.2f, 0.2f, 0.2f };        // 8003
    Material m_afLeafMaterial { 1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f };          // 8005
    Material m_afFrondMaterial { 1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f };         // 8009
    float m_fLeafLightScale = 0.5f; // 8006
    int m_nLightFlags = 0;          // 8007
};

using TexCoords8 = std::array<float, 8>;

struct CCompositeCoords
{
    std::vector<TexCoords8> m_vLeafCoords;      // 10002
    std::vector<TexCoords8> m_vBillboardCoords; // 10003
    std::vector<TexCoords8> m_vFrondCoords;     // 10004
    std::string m_strName;                      // 10005, 20002
    TexCoords8 m_afHorizontal { 1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f }; // 20005
};

struct CProjectionInfo
{
    CVec3 m_acVectors[3]; // 18002..18004
    std::string m_strName; // 18005
};

struct CCollisionObject
{
    int m_nType = 0; // 0 sphere, 1 capsule, 2 box
    CVec3 m_cPosition;
    CVec3 m_cDimensions;
};

struct CFrondTexture
{
    std::string m_strName;       // 14002
    float m_fAspect = 0.5f;      // 14003
    float m_fSizeScale = 1.0f;   // 14004
    float m_fMinAngle = 0.0f;    // 14005
    float m_fMaxAngle = 0.0f;    // 14006
};

// Values of the frond section, read into the frond engine.
struct SFrondValues
{
    int m_nLevel = 1;          // 13002
    int m_nType = 1;           // 13003
    int m_nBlades = 2;         // 13004
    CBezierSpline m_cProfile;  // 13005
    int m_nProfilePoints = 4;  // 13006
    bool m_bEnabled = false;   // 13007
    std::vector<CFrondTexture> m_vTextures; // 13008
    int m_nLodLevels = 4;      // 13009
    float m_fLargestFraction = 1.0f;  // 13010
    float m_fSmallestFraction = 0.0f; // 13011
    float m_fImportanceRandomness = 0.0f; // 13012
    float m_fAlwaysKeptFraction = 0.05f;  // 13013
    int m_nMinSections = 2;    // 14007
    int m_nMinProfileHalf = 1; // 14008
    SFrondValues();
};

// Default frond profile curve text.
extern const char* const c_szDefaultFrondProfile;

// Everything one model file describes, with the defaults of a file that omits it.
struct STreeModel
{
    CTreeInfo m_cTreeInfo;
    CLightingInfo m_cLighting;
    SFrondValues m_sFronds;
    std::optional<CCompositeCoords> m_oComposite;
    std::optional<CProjectionInfo> m_oProjection;
    std::optional<std::vector<CCollisionObject>> m_oCollision;
    std::vector<std::string> m_vUserText;
    // Values the tree object holds itself.
    int m_nLodMode = 1;                       // 9002
    float m_fTransitionStart = 0.07f;         // 9003
    float m_fTransitionLength = 0.7f;         // 9004
    float m_fLeafLodSizeFactor = 0.5f;        // 9009
    float m_fBillboardTransitionWidth = 0.0f; // 16014
    bool m_bHorizontalBillboard = false;      // 10006, 20003
    bool m_b360Billboards = false;            // 10007, 20004
    unsigned m_uiSrandSeed = 1;               // 16013
    float m_fRockScale = 1.0f;                // 21000
    float m_fRustleScale = 1.0f;              // 21001
    std::optional<bool> m_oWindWeightFlag;    // 22000 (process-wide; absent leaves it)
};

// Parses a whole file into rModel (values read before an error stay in place).
// bFlipTexCoords negates t of billboard coordinates as they are read.
void ReadTreeModel(TreeFileReader& cReader, STreeModel& rModel, bool bFlipTexCoords);

// The name after the last '/' or '\\'.
std::string StripDirectory(const std::string& strPath);
